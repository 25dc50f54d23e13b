/*
 * Gives each start-up test a runtime folder of its own, with process-wide state reset, and a way
 * to end the run. SetUp resets the windowing, clock, device, audio and main-loop state, enters the
 * folder and writes a small data.big there; a test may write the archive again with another
 * config. During the run, LateUpdate watches the startup trace and the streaming state and posts
 * the quit message. TearDown unhooks what points into the fixture and deletes the folder last.
 */
#include "boot/startup/startup_testutil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "boot/startup/entry.h"
#include "boot/startup/framework_init.h"
#include "boot/startup/main_loop.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "frontend/quit/quit_application.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/window.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/stream_reader.h"
#include "shadercore/device/device.h"
#include "tools/bigpack/big_writer.h"
#include "tools/demo_data/tx_writer.h"
#include "tools/streamfile/stream_writer.h"

// Rescans the whole trace on each update, comparing step names by content. The count goes up
// before the test, so with a minimum of 20 the 20th update is the first that can quit.
ModuleResult QuitWhenStreamsSettle::LateUpdate(const int32_t*) {
  int count = 0;
  const char* const* steps = GetStartupTrace(&count);
  bool textsIn = false;
  for (int i = 0; i < count; ++i) textsIn = textsIn || std::string(steps[i]) == "localised strings";
  ++updates_;
  if (!settled && textsIn && updates_ >= min_updates_ && SAS::Stream::IsIdle() && !SAS::IsStreamingActive()) {
    // Latched, so this branch posts quit once; it stays false when the run ends only by reaching
    // the maximum, which lets a test tell the two endings apart.
    settled = true;
    platform::win::PostQuit(0);
  } else if (updates_ == max_updates_) {
    platform::win::PostQuit(0);
  }
  return ModuleResult::Done;
}

void StartupTest::SetUp() {
  dir_ = platform::win::test::UsePrivateRuntimeFolder("startup-test");
  ASSERT_FALSE(dir_.empty());
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir_ + "/machine").c_str(), 1);
  unsetenv("ZANVIL_QUIT_AFTER_MS");
  platform::win::test::ResetWindowing();
  platform::win::test::ResetKeyboard();
  platform::win::test::UseFakeClock(5000);
  ShaderCore::test::Reset();
  AudioManager::Init();
  AudioManager::ClearTranscript();
  ResetMainLoopStateForTesting();
  FeQuitApplication::Close();
  InstallInputLink(&input_);
  TimeManager::SetMsSource(&platform::win::TimerMs);
  // A "localised strings" step left from an earlier run would make LateUpdate take the texts as
  // already in.
  ClearStartupTrace();
  // The streaming modules take part in every run, as in the game.
  SAS::GetSASModule();
  SAS::GetGKStreamManager();
  previousDir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  WriteDataArchive(kGameConfigBytes);
}

void StartupTest::WriteDataArchive(std::uint64_t configBytes, bool withConfig) {
  const uint32_t tx = HashNameNoCase("TX");
  const uint32_t sku = HashNameNoCase("SKU");
  auto table = [tx](const char* name, std::vector<std::pair<std::string, std::u16string>> entries) {
    return streamfile::Asset{name, tx, demo_data::BuildStringTable(entries)};
  };
  std::vector<bigpack::Member> members;
  if (withConfig) members.push_back({"Game.cfg", std::vector<std::uint8_t>(configBytes, '#')});
  members.push_back(
      {"Game.str", streamfile::BuildStreamFile(
                       {table("Game\\game.tx", {{"TITLE", u"Zanvil"}, {"GREETING", u"Hello"}}),
                        {"zanvil.sku", sku, demo_data::BuildSkuText("K", "C", {"EN-GB", "FR-FR"})}})});
  // GREETING differs in each of the three tables, so the text a test reads shows which one
  // supplied it.
  members.push_back({"Game/Localised/EN-GB.str",
                     streamfile::BuildStreamFile({table("EN-GB.tx", {{"GREETING", u"Hello there"}})})});
  members.push_back({"Game/Localised/FR-FR.str",
                     streamfile::BuildStreamFile({table("FR-FR.tx", {{"GREETING", u"Bonjour"}})})});
  // The companions of either render path, empty.
  const std::vector<std::uint8_t> companion = streamfile::BuildStreamFile({});
  // Three streams with two companions each add six members, ten in all with the config; "Game.str"
  // gets "Game.str.ffs" and "Game.str.shd".
  for (const char* stream : {"Game.str", "Game/Localised/EN-GB.str", "Game/Localised/FR-FR.str"}) {
    members.push_back({std::string(stream) + ".ffs", companion});
    members.push_back({std::string(stream) + ".shd", companion});
  }
  std::vector<std::uint8_t> bytes = bigpack::BuildArchive(members, bigpack::Options());
  std::ofstream out(dir_ + "/data.big", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void StartupTest::TearDown() {
  std::filesystem::current_path(previousDir_);
  // The link points at input_, which dies with the fixture.
  InstallInputLink(nullptr);
  TimeManager::Destroy();
  TimeManager::SetMsSource(nullptr);
  SetProcessEndFunction(nullptr);
  platform::win::test::ResetWindowing();
  platform::win::test::UseRealClock();
  AudioManager::Term();
  platform::win::test::RemovePrivateFolder(dir_);
}
