/*
 * Tests the file cache with real HTTP transfers from an nginx server, and its memory with a real
 * memory partition. The fixture gathers every completion in one vector and drives Poll with a
 * clock of its own, so the repeat delay need not pass in real time. A test asks for files, settles
 * until the expected number of results has come, and then checks results, use order and Find.
 * Tests that need nginx are skipped where it is not installed; the partition test needs no server.
 */
#include "online/module/file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/memory/memory_map.h"
#include "net/conn/net_conn.h"
#include "net/http/testing/http_test_peers.h"

namespace {

std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 22; ++i) files["t" + std::to_string(i) + ".jpg"] = "picture " + std::to_string(i);
  // Exactly 40964 bytes fill a buffer to the last byte, so this is the smallest file that must
  // fail.
  files["full.jpg"] = std::string(OnlineLockerFileCache::kFileRoom, 'f');  // no room for the zero byte
  return files;
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    ASSERT_EQ(NetConnConnect(0, "", 0), 0);
    cache_ = std::make_unique<OnlineLockerFileCache>();
    ASSERT_TRUE(cache_->Alloc());
    cache_->completion.context = &results_;
    cache_->completion.fn = [](void* c, const HttpTransferResult& r) {
      static_cast<std::vector<HttpTransferResult>*>(c)->push_back(r);
    };
  }
  void TearDown() override {
    // The cache goes before the network shuts down, because destroying it may abort transfers that
    // still run.
    cache_.reset();
    NetConnShutdown();
  }
  std::string Url(int i) const { return nginx_.Url("/t" + std::to_string(i) + ".jpg"); }
  // Polls on a clock that advances 16 ms a frame until `count` results came.
  void Settle(size_t count) {
    // Gives up after 5000 frames, 80 seconds on the test's clock, without failing, so callers
    // check the number of results themselves. The short sleep gives the server real time to
    // answer.
    for (int i = 0; i < 5000 && results_.size() < count; ++i) {
      now_ += 16;
      cache_->Poll(now_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  uint32_t Fetch(int i) {
    const uint32_t h = cache_->Request(Url(i).c_str());
    // Suits only files that are not ready yet: a ready one is told inside Request, before the size
    // is read, and Settle would wait for a further result until it gave up.
    Settle(results_.size() + 1);
    return h;
  }

  http_testkit::Nginx nginx_{Files()};
  std::unique_ptr<OnlineLockerFileCache> cache_;
  std::vector<HttpTransferResult> results_;
  int64_t now_ = 100000;
};

TEST_F(FileCacheTest, ReadyFilesComeBackAtOnceAndCaseDoesNotMatter) {
  if (nginx_.missing()) GTEST_SKIP() << "nginx is not installed";
  const uint32_t a = Fetch(0);
  const uint32_t b = Fetch(1);
  ASSERT_EQ(results_.size(), 2u);
  ASSERT_TRUE(results_[0].succeeded);
  auto file = cache_->Find(a);
  ASSERT_NE(file.first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.first), file.second), "picture 0");
  std::string shouting = Url(0);
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(cache_->Request(shouting.c_str()), a);  // ready: told at once, moved last
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_TRUE(results_[2].succeeded);
  EXPECT_EQ(cache_->hashAt(0), b);
  EXPECT_EQ(cache_->hashAt(1), a);
  EXPECT_EQ(cache_->entryCount(), 2);
}

TEST_F(FileCacheTest, RoomComesOnlyFromReleasedFiles) {
  if (nginx_.missing()) GTEST_SKIP() << "nginx is not installed";
  std::vector<uint32_t> hashes;
  for (int i = 0; i < OnlineLockerFileCache::kEntries; ++i) hashes.push_back(Fetch(i));
  ASSERT_EQ(cache_->entryCount(), 20);
  EXPECT_EQ(cache_->Request(Url(20).c_str()), 0u);  // none released: refused, nothing moves
  EXPECT_EQ(cache_->hashAt(0), hashes[0]);
  // The third file's release is what lets the next request in: its buffer is reused, while the
  // older but unreleased second file stays.
  cache_->Release(hashes[2]);
  EXPECT_NE(Fetch(20), 0u);
  EXPECT_EQ(cache_->Find(hashes[2]).first, nullptr);
  EXPECT_NE(cache_->Find(hashes[1]).first, nullptr);
  EXPECT_EQ(cache_->entryCount(), 20);
}

TEST_F(FileCacheTest, ReleasingAQueuedFileHoldsItsSlotBack) {
  if (nginx_.missing()) GTEST_SKIP() << "nginx is not installed";
  // Five downloads from a server that never answers keep their slots busy.
  http_testkit::ScriptedPeer silent([](int) {});
  // Five of the six slots are taken here, so the next request gets the last one and its release
  // leaves none free.
  for (int i = 0; i < OnlineLockerFileCache::kDownloads - 1; ++i)
    ASSERT_NE(cache_->Request(silent.Url("/s" + std::to_string(i)).c_str()), 0u);
  const uint32_t queued = cache_->Request(Url(5).c_str());
  cache_->Release(queued);
  EXPECT_EQ(cache_->entryCount(), 5);
  EXPECT_EQ(cache_->Request(Url(10).c_str()), 0u);  // the released slot is not free yet
  now_ += 16;
  cache_->Poll(now_);
  const int64_t released = now_;
  const uint32_t again = cache_->Request(Url(11).c_str());
  ASSERT_NE(again, 0u);
  // The slot was stamped at 100016, so with the default delay of 1000 the frame at 101008 is too
  // early and the one at 101024 starts the download.
  Settle(1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].transferId, again);
  EXPECT_GT(now_, released + 1000);  // it waited the repeat delay
  EXPECT_NE(cache_->Find(again).first, nullptr);
  cache_.reset();
  silent.Join();
}

TEST_F(FileCacheTest, AFileWithoutRoomForItsEndFails) {
  if (nginx_.missing()) GTEST_SKIP() << "nginx is not installed";
  const uint32_t h = cache_->Request(nginx_.Url("/full.jpg").c_str());
  Settle(1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].succeeded);
  EXPECT_EQ(cache_->Find(h).first, nullptr);
  EXPECT_EQ(cache_->stateAt(0), OnlineLockerFileCache::kFailed);
}

// The buffers come from the partition the game gives the content store
// (the memory map's heap over real memory), and go back to it; a partition
// without the room refuses the cache rather than spilling onto the heap.
class PartitionHost : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t) override {
    blocks.push_back(std::make_unique<char[]>(size + 256));
    // Rounds up to a multiple of 128, 1000 becoming 1024 for example; at most 127 bytes are
    // skipped, which the 256 spare ones cover.
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 127) & ~uintptr_t{127});
  }
  void Free(void*, uint32_t) override {}
  void ReportError(const char*) override {}
  void ReportInfo(const char*) override {}
  std::vector<std::unique_ptr<char[]>> blocks;
};

TEST(FileCachePartition, BuffersComeFromThePartitionAndGoBack) {
  PartitionHost host;
  MemoryMap::SetHost(&host);
  MemoryMap map("TestMap");
  MemoryGroup group("TestGroup", 0);
  MemoryContainer container("TestContainer");
  map.AddGroup(&group);
  group.AddContainer(&container);
  // The cache needs 819280 bytes, so one partition of 1048576 has the room and one of 65536 does
  // not.
  MemoryPartition roomy(PartitionSpec{"PartitionZanvilLocker", PartitionKind::Heap, 16, 1048576}, false);
  MemoryPartition small(PartitionSpec{"Small", PartitionKind::Heap, 16, 65536}, false);
  container.AddPartition(&roomy);
  container.AddPartition(&small);
  MemoryMap::Register(&map);
  MemoryMap::Activate("TestMap");
  ASSERT_TRUE(MemoryMap::SwitchInContainer("TestContainer"));

  const uint32_t before = roomy.used_bytes();
  {
    OnlineLockerFileCache cache;
    ASSERT_TRUE(cache.Alloc(&roomy));
    EXPECT_GE(roomy.used_bytes() - before,
              static_cast<uint32_t>(OnlineLockerFileCache::kEntries) * OnlineLockerFileCache::kFileRoom);
  }
  EXPECT_EQ(roomy.used_bytes(), before);
  OnlineLockerFileCache refused;
  EXPECT_FALSE(refused.Alloc(&small));
  EXPECT_EQ(refused.Request("http://127.0.0.1/t.jpg"), 0u);

  // The refused cache is destroyed after this, but it holds no block and so has nothing to give
  // back to the partition.
  MemoryMap::Unregister(&map);
  MemoryMap::SetHost(nullptr);
}

}  // namespace
