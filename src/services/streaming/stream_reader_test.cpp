/*
 * Loads small stream files through `Stream` and checks the slots, the resource table and the
 * callbacks. The fixture writes loose files and one archive into a temporary folder, starts the
 * file system there and sets up three slots of 512, 64 and 1024 bytes. Tests start a load, then
 * drive `Stream::Step` until the reader reaches the state they want. The callbacks and `SlotNoter`
 * append to one shared list, `gEvents`, so a single comparison checks both what happened and in
 * what order.
 */
#include "services/streaming/stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/fs_report.h"
#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/stream_chunks.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/bigpack/big_writer.h"
#include "tools/streamfile/stream_writer.h"

namespace SAS {
namespace {

using SAS::testing::StepUntil;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool Registered(const char* name, uint32_t code) {
  ResourceKey key;
  key.name = name;
  key.nameHash = streamfile::AssetNameHash(name);
  key.typeHash = code;
  ResourceEntry* e = FindResource(GetResourceManager(), &key);
  return e != nullptr && e->data != nullptr;
}

std::vector<std::string> gEvents;
// Asset type codes are the hashes of type names.
const uint32_t kLevelCode = StringHashUntil("LVL", 0);

// Notes the slot that was published while each asset arrived.
class SlotNoter : public TypeHandler {
 public:
  bool CanHandle(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, ResourceEntry*) override { return true; }
  // Reached for Level but not for Rock, since "LVL" is the one type the fixture registers; a load
  // of both therefore adds a single "asset@" line.
  bool Activate(void*, uint32_t, ResourceEntry*) override {
    gEvents.push_back("asset@" + std::to_string(GetCurrentDelivery()));
    return true;
  }
  bool Deactivate(void*, uint32_t, ResourceEntry*) override { return true; }
};

class StreamReaderTest : public ::testing::Test {
 protected:
  // Order matters: the files must be on disk before the archives are looked for, the archive must
  // be added before a packed path can open, and the slots need their sizes before
  // `AllocateBuffers`.
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    ClearResourceTable();
    ClearTypeHandlers();
    gEvents.clear();
    dir.Write("good.str", streamfile::BuildStreamFile(
                              {{"Level", kLevelCode, Bytes("level")}, {"Rock", 0x7AD1, Bytes("tex")}}));
    std::vector<uint8_t> bad = streamfile::BuildStreamFile({{"Bad", 0x10, Bytes("x")}});
    streamfile::SetWord(&bad, streamfile::kFirstAssetChunk + 4, 0);  // a chunk of size 0
    dir.Write("bad.str", bad);
    // A payload of 100 bytes cannot fit the 64 bytes of slot 1, which gives the too-large case;
    // packedbig.str is the same content inside the archive.
    dir.Write("big.str", streamfile::BuildStreamFile({{"Huge", 0x10, std::vector<uint8_t>(100)}}));
    // Archive members: their device handles are heap blocks, so a member
    // left open shows as a leak.
    dir.Write(
        "data.big",
        bigpack::BuildArchive(
            {{"packed.str", streamfile::BuildStreamFile(
                                {{"Level", kLevelCode, Bytes("lvl")}, {"Rock", 0x7AD1, Bytes("tex")}})},
             {"packedbig.str", streamfile::BuildStreamFile({{"Huge", 0x10, std::vector<uint8_t>(100)}})}},
            bigpack::Options()));
    FileSysStartup(dir.path().c_str());
    ASSERT_EQ(AddGameArchives(), 1);
    Stream::Init();
    Stream::SetSlotCount(3);
    Stream::SetUpSlot(0, 512, nullptr);
    Stream::SetUpSlot(1, 64, nullptr);
    Stream::SetUpSlot(2, 1024, nullptr);
    ASSERT_TRUE(Stream::AllocateBuffers());
    Stream::SetLoadedCallback([](int32_t s) { gEvents.push_back("loaded " + std::to_string(s)); });
    Stream::SetBeforeEmptyingCallback([](int32_t s) { gEvents.push_back("before " + std::to_string(s)); });
    Stream::SetAfterEmptyingCallback([](int32_t s) { gEvents.push_back("after " + std::to_string(s)); });
    Stream::SetEmptiedCallback([](int32_t s) { gEvents.push_back("emptied " + std::to_string(s)); });
    RegisterTypeHandler("LVL", &noter);
  }
  // `Stream` shuts down while the file system is still up, because a test may leave a file open.
  // The handlers are cleared before `noter`, a member of the fixture, is destroyed, and the
  // callbacks are set to null since they are not tied to the fixture's life.
  void TearDown() override {
    SetRegistrationClock(nullptr);
    Stream::Shutdown();
    FileSysShutdown();
    ClearResourceTable();
    ClearTypeHandlers();
    ResetGraphicsHooks();
    for (auto setter : {Stream::SetLoadedCallback, Stream::SetBeforeEmptyingCallback,
                        Stream::SetAfterEmptyingCallback, Stream::SetEmptiedCallback}) {
      setter(nullptr);
    }
  }
  // True means the reader went idle, not that the file was loaded: a refused file also ends idle.
  // False means `StartLoad` declined or the rounds ran out. Tests therefore check the slot's
  // record afterwards.
  bool Load(int32_t slot, const char* path) {
    Stream::SetCurrentSlot(slot);
    Stream::SetLoadingSlot(slot);
    if (!Stream::StartLoad(path)) return false;
    return StepUntil([] { Stream::Step(); }, [] { return Stream::IsIdle(); });
  }

  SAS::testing::TempDir dir;
  SlotNoter noter;
};

TEST_F(StreamReaderTest, LoadsWholeFilesAndEmptiesInTwoPhases) {
  ASSERT_TRUE(Load(2, "good.str"));
  StreamSlotRecord* record = Stream::GetSlotRecord(2);
  EXPECT_EQ(record->state, kRecordLoaded);
  EXPECT_EQ(record->registration, 1);
  // Spare room begins at the file's size rounded up to 16: a size of 100 would give (100 + 15) &
  // ~15 = 112.
  EXPECT_EQ(record->spareStart, record->buffer + ((record->size + 15) & ~15u));
  EXPECT_TRUE(Registered("Level", kLevelCode));
  EXPECT_TRUE(Registered("Rock", 0x7AD1));
  EXPECT_FALSE(Load(2, "good.str")) << "a loaded slot must be emptied first";
  EXPECT_EQ(FindStreamByAddress(record->buffer), 2);
  // The slot's range is half open: its 1024 bytes end just before this address.
  EXPECT_EQ(FindStreamByAddress(record->buffer + 1024), -1);
  EXPECT_EQ(FindStreamByAddress(&gEvents), -1);

  gEvents.clear();
  SAS::testing::gFakeFrame = 10;
  ASSERT_TRUE(Stream::BeginEmptying(2));
  EXPECT_FALSE(Stream::BeginEmptying(2)) << "already emptying";
  // First phase: Level leaves the table at once, while Rock stays until two frames have passed
  // (begun at 10, still held at 11, let go from 12 on).
  EXPECT_FALSE(Registered("Level", kLevelCode));
  EXPECT_TRUE(Registered("Rock", 0x7AD1));
  SAS::testing::gFakeFrame = 11;
  Stream::StepEmptying();
  EXPECT_EQ(Stream::GetEmptyingPhase(2), 4) << "one frame is not enough";
  SAS::testing::gFakeFrame = 12;
  for (int i = 0; i < 4; ++i) Stream::StepEmptying();
  EXPECT_TRUE(Stream::IsSlotEmptied(2));
  EXPECT_FALSE(Stream::AnySlotEmptying());
  EXPECT_FALSE(Registered("Rock", 0x7AD1));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"before 2", "after 2", "emptied 2"}));
  EXPECT_EQ(record->state, kRecordEmpty);
  EXPECT_EQ(ResourceEntriesInUse(), 0);
  EXPECT_TRUE(Load(2, "good.str")) << "an emptied slot loads again";
}

std::vector<std::string> gAlerts;
void CaptureAlert(const char* line) { gAlerts.emplace_back(line); }

// Three ways to fail: no such file, a payload larger than the slot, and a broken chunk. In each
// the reader still goes idle, one alert line is written and the slot stays empty.
TEST_F(StreamReaderTest, FailedLoadsLeaveTheSlotEmptyAndStillFinish) {
  struct Case {
    const char* path;
    int32_t slot;
    const char* why;  // in the player's line
  } cases[] = {
      {"missing.str", 0, "cannot be opened"}, {"big.str", 1, "do not fit its slot"}, {"bad.str", 0, ""}};
  qn::core::filesystem::SetAlertSink(CaptureAlert);
  for (const Case& c : cases) {
    gEvents.clear();
    gAlerts.clear();
    ASSERT_TRUE(Load(c.slot, c.path)) << c.path;
    ASSERT_EQ(gAlerts.size(), 1u) << c.path;
    // `rfind` with start 0 can match only at the beginning, so a result of 0 means the line starts
    // with this prefix.
    EXPECT_EQ(gAlerts[0].rfind(std::string("stream file ") + c.path + " refused: ", 0), 0u) << gAlerts[0];
    EXPECT_NE(gAlerts[0].find(c.why), std::string::npos) << gAlerts[0];
    EXPECT_NE(gAlerts[0].find("; its contents are not loaded"), std::string::npos) << gAlerts[0];
    const StreamSlotRecord* record = Stream::GetSlotRecord(c.slot);
    EXPECT_EQ(record->state, kRecordEmpty) << c.path;
    EXPECT_EQ(record->registration, 0) << c.path;
    EXPECT_EQ(ResourceEntriesInUse(), 0) << c.path;
    // The loaded callback runs for a file that was opened and then refused, but not for one that
    // could not be opened. It is no proof of success; the record's state is.
    const bool missing = std::string(c.path) == "missing.str";
    EXPECT_EQ(gEvents, missing ? std::vector<std::string>{}
                               : std::vector<std::string>{"loaded " + std::to_string(c.slot)})
        << c.path;
  }
  qn::core::filesystem::SetAlertSink(nullptr);
  // Nothing registered: emptying completes at once without a walk.
  gEvents.clear();
  EXPECT_TRUE(Stream::BeginEmptying(0));
  EXPECT_TRUE(Stream::IsSlotEmptied(0));
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(StreamReaderTest, AssetsArriveUnderTheSlotNumberAndWaitForBindings) {
  SAS::testing::gFakeBindingsPending = true;
  Stream::SetCurrentSlot(2);
  Stream::SetLoadingSlot(2);
  ASSERT_TRUE(Stream::StartLoad("good.str"));
  ASSERT_TRUE(StepUntil([] { Stream::Step(); }, [] { return Stream::GetState() == kStreamFinishing; }));
  EXPECT_EQ(Stream::GetSlotRecord(2)->state, kRecordLoaded);
  Stream::Step();
  EXPECT_EQ(Stream::GetState(), kStreamFinishing) << "bindings pending: the loaded callback waits";
  SAS::testing::gFakeBindingsPending = false;
  Stream::Step();
  EXPECT_TRUE(Stream::IsIdle());
  EXPECT_EQ(gEvents, (std::vector<std::string>{"asset@2", "loaded 2"}));
}

// Advances by 4000 on each read while a case has the clock installed, and is not reset between
// cases.
uint64_t gFakeMicros = 0;

// Quitting mid-load, at each point a file request can be left in: shutting
// down closes a file still open (but never twice), takes the assets already
// delivered back out of the table and leaves a reader that loads again.
TEST_F(StreamReaderTest, ShutdownInTheMiddleOfALoadReleasesEverything) {
  struct Case {
    const char* name;
    const char* path;
    int32_t slot;
    int32_t stopAt;  // kStreamIdle: right after the open was issued
    bool slowRegistration;
    bool bindingsPending;
  } cases[] = {
      {"open issued", "packed.str", 2, kStreamIdle, false, false},
      {"reading", "packed.str", 2, kStreamReading, false, false},
      {"half registered", "packed.str", 2, kStreamRegistering, true, false},
      {"closing a file too large", "packedbig.str", 1, kStreamClosing, false, false},
      {"loaded, waiting for bindings", "packed.str", 2, kStreamFinishing, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gEvents.clear();
    SAS::testing::gFakeBindingsPending = c.bindingsPending;
    // Each look at the clock is past the budget: one asset per step.
    SetRegistrationClock(c.slowRegistration ? +[] { return gFakeMicros += 4000; } : nullptr);
    Stream::SetCurrentSlot(c.slot);
    Stream::SetLoadingSlot(c.slot);
    ASSERT_TRUE(Stream::StartLoad(c.path));
    // kStreamIdle marks the case that shuts down without a single step after `StartLoad`.
    if (c.stopAt != kStreamIdle) {
      ASSERT_TRUE(StepUntil([] { Stream::Step(); }, [&c] { return Stream::GetState() == c.stopAt; }));
    }
    Stream::Shutdown();
    EXPECT_TRUE(Stream::IsIdle());
    EXPECT_EQ(Stream::SlotCount(), 0);
    EXPECT_EQ(ResourceEntriesInUse(), 0) << "nothing may point into the freed block";
    // Holds even for the case stopped at kStreamFinishing, where only the callback was still
    // outstanding.
    for (const std::string& e : gEvents) EXPECT_EQ(e.rfind("loaded", 0), std::string::npos) << e;

    // The case's conditions are undone first; with bindings still pending the second load would
    // stay in kStreamFinishing and `Load` would run out of rounds.
    SetRegistrationClock(nullptr);
    SAS::testing::gFakeBindingsPending = false;
    // `Shutdown` dropped the slots, so sizes and buffers have to be set up again before loading.
    Stream::SetSlotCount(3);
    Stream::SetUpSlot(0, 512, nullptr);
    Stream::SetUpSlot(1, 64, nullptr);
    Stream::SetUpSlot(2, 1024, nullptr);
    ASSERT_TRUE(Stream::AllocateBuffers());
    ASSERT_TRUE(Load(2, "packed.str"));
    EXPECT_EQ(Stream::GetSlotRecord(2)->state, kRecordLoaded);
    EXPECT_TRUE(Registered("Rock", 0x7AD1));
    ASSERT_TRUE(Stream::BeginEmptying(2));
    // Relative, because the fake frame carries over between cases and two frames must pass after
    // `BeginEmptying`. Slot 2 has to end up empty, or the next case could not start its load
    // there.
    SAS::testing::gFakeFrame += 2;
    for (int i = 0; i < 4; ++i) Stream::StepEmptying();
    ASSERT_TRUE(Stream::IsSlotEmptied(2));
  }
}

}  // namespace
}  // namespace SAS
