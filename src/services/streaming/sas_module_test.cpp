/*
 * Runs the streaming module through the module registry over an archive built in a temporary
 * directory, with graphics faked. The fixture registers a handler that logs activations and
 * deactivations, so the tests read the order of events from one shared list. Each test makes
 * requests, turns whole frames until a condition holds, and then compares the log and the tables.
 * Setup order matters, because the slots must exist before files are loaded into them.
 */
#include "services/streaming/sas_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/slot_manager.h"
#include "services/streaming/stream_reader.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/bigpack/big_writer.h"
#include "tools/streamfile/stream_writer.h"

namespace SAS {
namespace {

using SAS::testing::StepUntil;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Claims each entry it is offered, and its Load and Unload succeed without work, so the log holds
// activations as + and deactivations as - followed by the raw bytes of the member. Because the
// payload of Alpha is the text Alpha, a log line names its resource.
class LogHandler : public TypeHandler {
 public:
  std::vector<std::string>* log;
  explicit LogHandler(std::vector<std::string>* l) : log(l) {}
  bool CanHandle(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Activate(void* d, uint32_t n, ResourceEntry*) override {
    log->push_back("+" + std::string(static_cast<char*>(d), n));
    return true;
  }
  bool Deactivate(void* d, uint32_t n, ResourceEntry*) override {
    log->push_back("-" + std::string(static_cast<char*>(d), n));
    return true;
  }
};

class LogListener : public ResourceListener {
 public:
  std::vector<std::string>* log;
  explicit LogListener(std::vector<std::string>* l) : log(l) {}
  void OnLoaded(void* d, uint32_t n, ResourceEntry*) override {
    log->push_back("heard " + std::string(static_cast<char*>(d), n));
  }
};

ResourceKey Key(const char* name, const char* type) {
  ResourceKey key;
  MakeResourceKey(&key, name, type);
  return key;
}

// The streaming module inside the module loop, over a generated archive.
class SASModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    ClearResourceTable();
    std::vector<bigpack::Member> members;
    for (const char* n : {"Alpha", "Beta", "Gamma"}) {
      members.push_back({std::string("BigFile/") + n + ".DaRe", Bytes(n)});
    }
    members.push_back(
        {"Level.str", streamfile::BuildStreamFile({{"LevelRecord", kDaRe, Bytes("record")},
                                                   {"LevelTexture", 0x7AD1, Bytes("pixels")}})});
    members.push_back(
        {"Level.str.shd", streamfile::BuildStreamFile({{"LevelShader", kDaRe, Bytes("shader")}})});
    dir.Write("data.big", bigpack::BuildArchive(members, bigpack::Options()));
    FileSysStartup(dir.path().c_str());
    ASSERT_EQ(AddGameArchives(), 1);
    GetSASModule();
    ModuleRegistry::Instance().InitAll(nullptr);
    ModuleStartRunner start;
    ModuleRegistry::Instance().RunPhase(start);
    // One slot per group with all three buffer sizes set gives three groups and slots 0, 1 and 2,
    // for variants 0, 1 and 2.
    const SlotDescription rows[] = {{HashName("Chapter"), 600, 4096, 1, 512, 1024}};
    ASSERT_TRUE(GlobalSlotManager::Create(rows, 1));
    // Registered only after InitAll, since the module's Init calls ClearTypeHandlers and would
    // drop it.
    RegisterTypeHandler("DaRe", &handler);
  }
  void TearDown() override {
    GlobalSlotManager::Destroy();
    ModuleStopRunner stop;
    ModuleRegistry::Instance().RunPhase(stop);
    ModuleShutdownRunner shutdown;
    ModuleRegistry::Instance().RunPhase(shutdown);
    Pomkart::Reset();
    FileSysShutdown();
    ClearResourceTable();
    ClearTypeHandlers();
    ResetGraphicsHooks();
  }
  // One frame of the loop: update, late update, render.
  void Frame() {
    ModuleUpdateRunner update;
    ModuleRegistry::Instance().RunPhase(update);
    ModuleLateUpdateRunner late;
    ModuleRegistry::Instance().RunPhase(late);
    ModuleRenderFrameRunner render;
    ModuleRegistry::Instance().RunPhase(render);
    ++SAS::testing::gFakeFrame;
  }
  bool RunUntil(const std::function<bool()>& done) {
    return StepUntil([this] { Frame(); }, done);
  }

  const uint32_t kDaRe = StringHashUntil("DaRe", 0);
  SAS::testing::TempDir dir;
  SAS::testing::CountingAllocator partition;
  std::vector<std::string> log;
  LogHandler handler{&log};
};

TEST_F(SASModuleTest, LooseResourcesArriveInArchiveOrderAndAreReleased) {
  ResourceKey gamma = Key("Gamma", "DaRe"), alpha = Key("Alpha", "DaRe"), beta = Key("Beta", "DaRe");
  LogListener listener(&log);
  AttachResourceListener(GetResourceManager(), &beta, &listener);
  // Beta is asked for before Alpha but is expected after it, because waiting requests follow the
  // archive's order and not the order of asking.
  for (ResourceKey* k : {&gamma, &beta, &alpha}) Pomkart::RequestResource(k, &partition);
  ASSERT_TRUE(RunUntil([] { return !Pomkart::IsLoading(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"+Gamma", "+Alpha", "+Beta", "heard Beta"}))
      << "the first request was in flight before the others came";
  EXPECT_TRUE(GetSASModule().GetPhaseRecord(ModulePhase::Update).next == nullptr);

  log.clear();
  for (ResourceKey* k : {&gamma, &beta, &alpha}) Pomkart::ReleaseResource(k, &partition);
  Frame();
  // The partition's live count returning to 0 shows that what was taken for the three resources
  // has been given back.
  ASSERT_TRUE(RunUntil([this] { return partition.live() == 0; }));
  // Only the number of deactivations is checked here, not their order.
  EXPECT_EQ(log.size(), 3u);
  EXPECT_FALSE(IsResourceLoaded("Alpha", "DaRe"));
  EXPECT_FALSE(listener.IsLoaded());
  DetachResourceListener(GetResourceManager(), &listener);
}

TEST_F(SASModuleTest, StreamFilesLoadIntoSlotsAndEmptyInPhases) {
  ASSERT_TRUE(LoadSlotWithCompanion(0, "Level.str", nullptr));
  // Slot 0 is in group row 0, its pair is row 0 + 2, and that group's first slot is 2.
  EXPECT_EQ(GlobalSlotManager::PairedSlot(0), 2);
  ASSERT_TRUE(RunUntil([] { return GlobalSlotManager::GetSlot(0)->mState == kSlotLoaded; }));
  // The companion is requested first and at priority 601 against 600, and its shader is expected
  // to be activated before the record.
  EXPECT_EQ(log, (std::vector<std::string>{"+shader", "+record"}));
  ASSERT_TRUE(UnloadSlotWithCompanion(0));
  ASSERT_TRUE(RunUntil([] { return !IsStreamingActive() && !Stream::AnySlotEmptying(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"+shader", "+record", "-shader", "-record"}))
      << "the texture has no handler; removed in the late phase";
  EXPECT_EQ(ResourceEntriesInUse(), 0);
  EXPECT_EQ(Stream::GetSlotRecord(0)->state, kRecordEmpty);
}

TEST_F(SASModuleTest, EmptyingFinishesWithNoRequestQueued) {
  ASSERT_TRUE(LoadSlot("Level.str", nullptr, 0, 600));
  // Waiting for the active flag to drop as well makes sure LateUpdate has left the queue branch,
  // so the emptying begun below is carried on by Stream::StepEmptying.
  ASSERT_TRUE(
      RunUntil([] { return GlobalSlotManager::GetSlot(0)->mState == kSlotLoaded && !IsStreamingActive(); }));
  ASSERT_TRUE(Stream::BeginEmptying(0));  // as the level flow does, outside the queue
  ASSERT_TRUE(RunUntil([] { return !Stream::AnySlotEmptying(); }));
  EXPECT_EQ(ResourceEntriesInUse(), 0);
}

}  // namespace
}  // namespace SAS
