/*
 * Runs the loader against an archive built in a temporary directory, with a counting allocator as
 * the partition and a handler that logs what reaches it. The tests queue and release keys, then
 * step Update until the ring is empty. The log shows what was delivered or removed and in which
 * order, while the allocator shows how many blocks are still held.
 */
#include "services/streaming/pomkart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/testing/streaming_fixtures.h"
#include "tools/bigpack/big_writer.h"

namespace Pomkart {
namespace {

using SAS::testing::CountingAllocator;
using SAS::testing::StepUntil;

// Logs the names of activated and deactivated blocks, and what was
// published while each ran.
class LogHandler : public SAS::TypeHandler {
 public:
  // Each entry is a sign and the block's text: "+A" for an activated block A, "-A" for its
  // deactivation.
  std::vector<std::string> log;
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry*) override {
    EXPECT_EQ(SAS::GetCurrentDelivery(), reinterpret_cast<uintptr_t>(data));
    log.push_back("+" + std::string(static_cast<const char*>(data), size));
    return true;
  }
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry*) override {
    // Reads the block's bytes, so ProcessUnloads must tell the handlers before it frees the block.
    log.push_back("-" + std::string(static_cast<const char*>(data), size));
    return true;
  }
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The default type is the one the fixture registers its handler for.
SAS::ResourceKey Key(const char* name, const char* type = "T") {
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, name, type);
  return key;
}

class PomkartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAS::testing::InstallFakeGraphics();
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    // Members lie in the archive in the order A, B, C, D, E.
    std::vector<bigpack::Member> members;
    // Each member's content is its own letter, so a log entry names the file it came from.
    for (const char* n : {"A", "B", "C", "D", "E"})
      members.push_back({std::string("BigFile/") + n + ".T", Bytes(n)});
    // The two variants differ in content, so the delivered bytes tell which file was opened.
    members.push_back({"BigFile/Crate.COLHigh", Bytes("high")});
    members.push_back({"BigFile/Crate.COL", Bytes("low")});
    dir.Write("data.big", bigpack::BuildArchive(members, bigpack::Options()));
    SAS::FileSysStartup(dir.path().c_str());
    ASSERT_NE(SAS::AddArchive("data.big"), nullptr);
    // The loader is shared by the whole process, so anything an earlier test left behind is
    // dropped here.
    Reset();
    SAS::RegisterTypeHandler("T", &handler);
  }
  void TearDown() override {
    // Comes before the file system goes down, because Reset may have to wait there for a request
    // in flight.
    Reset();
    SAS::FileSysShutdown();
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    SAS::ResetGraphicsHooks();
  }
  bool Drain() {
    return StepUntil([] { Update(); }, [] { return !IsLoading(); });
  }

  SAS::testing::TempDir dir;
  CountingAllocator heap;
  LogHandler handler;
};

// C, A and B are queued behind D. A passes C, then B passes C but not A, and none of them passes
// D, although D lies after all three in the archive.
TEST_F(PomkartTest, ReadsInArchiveOrderBehindTheRequestInFlight) {
  SAS::ResourceKey d = Key("D"), c = Key("C"), a = Key("A"), b = Key("B");
  RequestResource(&d, &heap);
  Update();  // D is now opening
  for (SAS::ResourceKey* k : {&c, &a, &b}) RequestResource(k, &heap);
  // The request in flight counts as pending until its file is closed.
  EXPECT_EQ(PendingRequests(), 4);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(handler.log, (std::vector<std::string>{"+D", "+A", "+B", "+C"}));
  EXPECT_TRUE(SAS::IsResourceLoaded("A", "T"));
  EXPECT_EQ(heap.live(), 4u);
}

// Both releases note frame 0, and the three ProcessUnloads calls see ages 0, 1 and 2, so A goes in
// the third.
TEST_F(PomkartTest, ReleasedResourcesGoOnTheThirdFrameUnlessTakenBack) {
  SAS::ResourceKey a = Key("A"), b = Key("B");
  RequestResource(&a, &heap);
  RequestResource(&b, &heap);
  ASSERT_TRUE(Drain());
  ReleaseResource(&a, &heap);
  ReleaseResource(&b, &heap);
  ProcessUnloads();
  RequestResource(&b, &heap);  // taken back: its unload is cancelled
  ProcessUnloads();
  EXPECT_TRUE(SAS::IsResourceLoaded("A", "T"));
  ProcessUnloads();
  EXPECT_FALSE(SAS::IsResourceLoaded("A", "T"));
  EXPECT_TRUE(SAS::IsResourceLoaded("B", "T"));
  EXPECT_EQ(handler.log, (std::vector<std::string>{"+A", "+B", "-A"}));
  EXPECT_EQ(heap.live(), 1u);
  // B's cancelled record stayed in the ring and was discarded in the same call that removed A.
  EXPECT_EQ(PendingUnloads(), 0);
}

TEST_F(PomkartTest, ReleasingBeforeArrivalCancelsAndAskingAgainRevives) {
  SAS::ResourceKey a = Key("A"), b = Key("B"), c = Key("C");
  RequestResource(&a, &heap);
  // The block is allocated in the same step that issues the read, so one allocation means the read
  // is under way.
  ASSERT_TRUE(StepUntil([] { Update(); }, [&] { return heap.allocations == 1; }));  // A is reading
  RequestResource(&b, &heap);
  RequestResource(&c, &heap);
  ReleaseResource(&a, &heap);  // in flight: arrives and is freed at once
  ReleaseResource(&b, &heap);  // not started: dropped
  ReleaseResource(&c, &heap);
  RequestResource(&c, &heap);  // revived
  ASSERT_TRUE(Drain());
  // A was read, but Deliver freed it before the table or a handler saw it; B was dropped from the
  // start state without being opened.
  EXPECT_EQ(handler.log, (std::vector<std::string>{"+C"}));
  EXPECT_FALSE(SAS::IsResourceLoaded("A", "T"));
  EXPECT_EQ(heap.live(), 1u);
}

// Covers three ways to end without delivery: a file that does not exist, an allocator that
// refuses, and no partition at all. The last two open the file and go straight to closing it.
TEST_F(PomkartTest, FailedReadsDeliverNothingAndKeepNothing) {
  SAS::ResourceKey missing = Key("Missing"), a = Key("A");
  RequestResource(&missing, &heap);
  ASSERT_TRUE(Drain());
  heap.refuse = true;
  RequestResource(&a, &heap);
  ASSERT_TRUE(Drain());
  // The refused request has already left the ring, so this queues a new record instead of reviving
  // the old one.
  RequestResource(&a, nullptr);  // counted again, but no partition to read into
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(handler.log.empty());
  EXPECT_FALSE(SAS::IsResourceLoaded("A", "T"));
  EXPECT_EQ(heap.live(), 0u);
}

TEST_F(PomkartTest, FileNamesFollowTheQualityPath) {
  SAS::ResourceKey col = Key("Crate", "COL"), qv3 = Key("Crate", "qv3"), tga = Key("Crate", "TGA");
  SAS::testing::gFakeLowEnd = false;
  EXPECT_EQ(BuildFileName(&col), "BigFile/Crate.COLHigh");
  // The lower-case "qv3" matches too, and the file name takes the fixed upper-case spelling.
  EXPECT_EQ(BuildFileName(&qv3), "BigFile/Crate.QV3High");
  EXPECT_EQ(BuildFileName(&tga), "BigFile/Crate.TGA");
  SAS::testing::gFakeLowEnd = true;
  EXPECT_EQ(BuildFileName(&col), "BigFile/Crate.COL");

  LogHandler colHandler;
  SAS::RegisterTypeHandler("COL", &colHandler);
  SAS::testing::gFakeLowEnd = false;
  RequestResource(&col, &heap);
  ASSERT_TRUE(Drain());
  // The suffix goes into the file name alone. The key keeps the type "COL", so the handler
  // registered for "COL" receives the content of the COLHigh file.
  EXPECT_EQ(colHandler.log, (std::vector<std::string>{"+high"}));
}

TEST_F(PomkartTest, LevelArchivesAreTrackedUntilClosed) {
  // This member exists in the level archive alone, so its delivery shows that the opened archive
  // is searched.
  bigpack::Member m{"BigFile/L.T", Bytes("level")};
  dir.Write("level1.big", bigpack::BuildArchive({m}, bigpack::Options()));
  qn::core::BigArchive* level = OpenLevelArchive("level1.big");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(OpenLevelArchiveCount(), 1);
  SAS::ResourceKey l = Key("L");
  RequestResource(&l, &heap);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(handler.log, (std::vector<std::string>{"+level"}));
  CloseLevelArchive(level);
  EXPECT_EQ(OpenLevelArchiveCount(), 0);
  EXPECT_EQ(OpenLevelArchive("absent.big"), nullptr);
  // Clears the record that the failed open above took with a null archive.
  CloseLevelArchive(nullptr);
}

}  // namespace
}  // namespace Pomkart
