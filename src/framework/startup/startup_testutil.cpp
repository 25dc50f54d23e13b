/*
 * Gives each start-up test a clean process state: a private directory, a fake clock, reset
 * platform modules and a small data archive. SetUp installs all of this and TearDown undoes it, so
 * that global pointers and the working directory do not leak into the next test.
 */
#include "framework/startup/startup_testutil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "framework/startup/entry.h"
#include "framework/startup/framework_init.h"
#include "framework/startup/main_loop.h"
#include "framework/time/time_manager.h"
#include "frontend/quit/quit_application.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/window.h"
#include "shadercore/device/device.h"
#include "tools/bigpack/big_writer.h"
#include "tools/demo_data/tx_writer.h"

void StartupTest::SetUp() {
  char tmpl[] = "/tmp/zanvil-startup-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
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
  // Installed before the code under test runs, because RuntimeInit puts in its own deviceless link
  // only when none is present.
  InstallInputLink(&input_);
  TimeManager::SetMsSource(&platform::win::TimerMs);
  ClearStartupTrace();
  // Remembered so that TearDown can return; the tests run inside the directory that holds
  // data.big.
  previousDir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_);
  WriteDataArchive(kGameConfigBytes);
}

// Builds data.big in the test directory, replacing an earlier one, so a test can call it again
// with another config size or with no config at all. The language tables hold only GREETING, while
// TITLE exists only in the global table.
void StartupTest::WriteDataArchive(std::uint64_t configBytes, bool withConfig) {
  std::vector<bigpack::Member> members;
  if (withConfig) members.push_back({"Game.cfg", std::vector<std::uint8_t>(configBytes, '#')});
  members.push_back(
      {"BigFile/game.TX", demo_data::BuildStringTable({{"TITLE", u"Zanvil"}, {"GREETING", u"Hello"}})});
  members.push_back({"BigFile/EN-GB.TX", demo_data::BuildStringTable({{"GREETING", u"Hello there"}})});
  members.push_back({"BigFile/FR-FR.TX", demo_data::BuildStringTable({{"GREETING", u"Bonjour"}})});
  members.push_back({"BigFile/zanvil.SKU", demo_data::BuildSkuText("K", "C", {"EN-GB", "FR-FR"})});
  std::vector<std::uint8_t> bytes = bigpack::BuildArchive(members, bigpack::Options());
  std::ofstream out(dir_ + "/data.big", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void StartupTest::TearDown() {
  // Leaves the directory before it is deleted below.
  std::filesystem::current_path(previousDir_);
  // The link points at a member of this fixture and would dangle once the test object is gone.
  InstallInputLink(nullptr);
  TimeManager::Destroy();
  TimeManager::SetMsSource(nullptr);
  SetProcessEndFunction(nullptr);
  platform::win::test::ResetWindowing();
  platform::win::test::UseRealClock();
  AudioManager::Term();
  // Comes last, after the modules that were set up on this directory have been reset.
  std::string cmd = "rm -rf '" + dir_ + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}
