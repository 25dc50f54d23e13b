/*
 * Checks StreamBuffer from the outside: tests queue sources, lock and release chunks, and compare
 * the entry states, byte counts and order of device reads with worked-out values. A fresh Manager
 * and a fake device serve each test, and the device's reads can be stopped at a semaphore, so a
 * test can act while a read is in flight. The gate tests follow one pattern: set the number of
 * holds, queue a source, wait until the read has entered, act, then post the gate. The memory area
 * belongs to the test, so the buffer is destroyed before the area goes out of scope.
 */
#include "services/fs/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/fs/fs_report.h"
#include "services/fs/fs_testutil.h"

namespace qn::core::filesystem {
namespace {

using testing::TempDir;

// Files named "tag:/N" of `fileSize` bytes whose byte at offset p is p & 0xFF.
// Reads can be held at a gate; the device records which file each read was
// for and where it started.
class TagDevice : public Device {
 public:
  TagDevice() { AddMountName("tag:"); }
  // The offset 5 skips "tag:/", so "tag:/12" gives tag 12. Handles are held by pointer so that
  // their addresses stay valid when the vector grows.
  void* Open(const char* path, uint32_t, File**) override {
    handles.push_back(std::make_unique<Handle>());
    handles.back()->tag = std::atoi(path + 5);
    return handles.back().get();
  }
  void Close(void*) override {}
  uint64_t Read(void* handle, void* buffer, uint64_t count, Device*, void*) override {
    auto* h = static_cast<Handle*>(handle);
    {
      std::lock_guard<std::mutex> guard(lock);
      // Recorded before the position moves, so the entry holds where the read started, even for a
      // read that then waits or returns nothing.
      reads.push_back({h->tag, h->position});
    }
    entered.Post(1);
    bool hold;
    {
      std::lock_guard<std::mutex> guard(lock);
      hold = holds > 0;
      // A hold is used up when a read takes it, not when the gate opens, so each hold needs its
      // own post on `gate`.
      if (hold) --holds;
    }
    // Waits without the lock, so a test can inspect `reads` while the worker is stopped here.
    if (hold) gate.Wait(kWaitForever);
    // Testing the position first keeps the unsigned subtraction from wrapping past the end. With
    // 5000 bytes, a read of 8192 from offset 8 returns 4992.
    const uint64_t n = h->position < fileSize ? std::min(count, fileSize - h->position) : 0;
    for (uint64_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(h->position + i);
    h->position += n;
    return n;
  }
  uint64_t Seek(void* handle, uint64_t offset, int, Device*, void*) override {
    return static_cast<Handle*>(handle)->position = offset;
  }
  uint64_t GetSize(void*) override { return fileSize; }

  struct Handle {
    int tag = 0;
    uint64_t position = 0;
  };
  struct ReadRecord {
    int tag;
    uint64_t offset;
  };
  std::mutex lock;
  std::vector<std::unique_ptr<Handle>> handles;
  std::vector<ReadRecord> reads;
  Semaphore entered{0};
  Semaphore gate{0};
  int holds = 0;
  uint64_t fileSize = 5000;
};

class StreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = Manager::Init(ManagerParameters());
    queue = manager->AddDevice(&device, 0);
  }
  // Closes files before the device they live on is removed, and the device before the manager
  // goes. Each close is waited for because its request lives on this loop's stack.
  void TearDown() override {
    for (File* f : files) {
      Request request;
      manager->Close(&request, f, nullptr, nullptr, 0);
      manager->Wait(kWaitForever, &request);
    }
    manager->RemoveDevice(queue);
    Manager::Destroy();
  }
  // Keeps every file it obtains for TearDown to close, so tests must not close one themselves.
  File* OpenFile(const std::string& path) {
    Request request;
    manager->Open(path.c_str(), 0, nullptr, 0, nullptr, &request);
    File* file = manager->GetFile(&request);
    if (file != nullptr) files.push_back(file);
    return file;
  }
  // Polls for a state reached on the worker; bounded.
  template <typename F>
  bool Eventually(F done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      ThreadSleep(1);
    }
    return done();
  }

  Manager* manager = nullptr;
  TagDevice device;
  DeviceQueue* queue = nullptr;
  std::vector<File*> files;
};

TEST_F(StreamBufferTest, SettingsFromTheAreaSize) {
  std::vector<uint8_t> area(600 * 1024);
  StreamBufferReader* reader = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 0);
  // 614400 / 6 is 102400, already 50 * 2048, so no rounding shows. The expected default mark is
  // twice that, a third of the area.
  EXPECT_EQ(StreamBuffer::GetReadSize(reader), 102400u);
  EXPECT_EQ(StreamBuffer::GetLowWater(reader), 204800);
  // An area with nothing queued holds 0 bytes, yet it must not count as below the mark.
  EXPECT_FALSE(StreamBuffer::IsBelowLowWater(reader));
  StreamBuffer::Destroy(reader);
}

TEST_F(StreamBufferTest, DefaultParserCutsWholeChunksFromTheStartOffset) {
  std::vector<uint8_t> area(64 * 1024);
  StreamBufferReader* reader = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 8192);
  File* file = OpenFile("tag:/1");
  ASSERT_NE(file, nullptr);
  const uint32_t id = StreamBuffer::QueueFile(reader, file, 10, nullptr, nullptr);
  ASSERT_NE(id, 0u);
  // An entry is finished once its source is fully parsed, even though its chunks are still unread;
  // that is why it is still the current entry below.
  ASSERT_TRUE(Eventually([&] { return StreamBuffer::GetEntryState(reader, id) == kEntryFinished; }));
  EXPECT_EQ(device.reads.front().offset, 8u) << "reads start on a multiple of 4";
  EXPECT_EQ(StreamBuffer::GetCurrentEntry(reader), id);
  std::vector<uint32_t> lengths;
  while (StreamBufferChunk* chunk = StreamBuffer::LockChunk(reader)) {
    lengths.push_back(chunk->length);
    EXPECT_EQ(chunk->entryId, id);
    if (lengths.size() == 1) {
      EXPECT_EQ(chunk->data[0], 10) << "the first chunk starts exactly at the start offset";
    }
    StreamBuffer::ReleaseChunk(reader, chunk);
  }
  // 4990 bytes from offset 10: two whole chunks, the last 894 bytes dropped.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{2048, 2048}));
  EXPECT_EQ(StreamBuffer::GetBufferedBytes(reader), 0);
  // Once the last chunk of the finished source is released, no entry is current.
  EXPECT_EQ(StreamBuffer::GetCurrentEntry(reader), 0u);
  StreamBuffer::Destroy(reader);
}

TEST_F(StreamBufferTest, SixSourcesAtMostAndCancelling) {
  std::vector<uint8_t> area(64 * 1024);
  StreamBufferReader* reader = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 4096);
  device.fileSize = 4096 * 4;
  device.holds = 2;            // the first two reads wait at the gate
  std::vector<File*> sources;  // opened first: the opens run on the worker the gate holds
  for (int i = 0; i < 7; ++i) sources.push_back(OpenFile("tag:/" + std::to_string(i)));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(StreamBuffer::QueueFile(reader, sources[static_cast<size_t>(i)], 0, nullptr, nullptr));
    ASSERT_NE(ids.back(), 0u);
  }
  EXPECT_EQ(StreamBuffer::QueueFile(reader, sources[6], 0, nullptr, nullptr), 0u);
  uint8_t block[16] = {};
  // Memory blocks count against the same limit of six as files.
  EXPECT_EQ(StreamBuffer::QueueMemory(reader, block, sizeof(block), nullptr, nullptr), 0u);

  StreamBuffer::Cancel(reader, ids[3]);  // still queued: freed at once
  EXPECT_EQ(StreamBuffer::GetEntryState(reader, ids[3]), kEntryFree);
  EXPECT_NE(StreamBuffer::QueueMemory(reader, block, sizeof(block), nullptr, nullptr), 0u) << "entry reused";
  // The entry now serves the memory source, so the old id must no longer reach it.
  StreamBuffer::Cancel(reader, ids[3]);  // stale: ignored

  device.entered.Wait(kWaitForever);
  EXPECT_EQ(StreamBuffer::GetEntryState(reader, ids[0]), kEntryActive);
  // Lets the first 4096 bytes through, which the default parser cuts into two chunks of 2048.
  device.gate.Post(1);
  device.entered.Wait(kWaitForever);  // the second read is held: two chunks are ready
  ASSERT_EQ(reader->pendingBytes, 4096);
  StreamBufferChunk* locked = StreamBuffer::LockChunk(reader);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->entryId, ids[0]);
  StreamBuffer::Cancel(reader, ids[0]);
  EXPECT_EQ(StreamBuffer::GetEntryState(reader, ids[0]), kEntryCancelled);
  EXPECT_EQ(locked->state, kChunkLocked) << "a locked chunk stays with its reader";
  EXPECT_EQ(reader->pendingBytes, 0) << "the ready chunk was released";
  EXPECT_EQ(StreamBuffer::LockChunk(reader), nullptr);
  // The locked chunk still occupies its 2048 bytes of the area, although it no longer counts as
  // pending for the reader. Only its release brings the total to 0.
  EXPECT_EQ(StreamBuffer::GetBufferedBytes(reader), 2048);
  StreamBuffer::ReleaseChunk(reader, locked);
  EXPECT_EQ(StreamBuffer::GetBufferedBytes(reader), 0);
  // Must come before Destroy, which waits for the read in flight; with the gate shut it would
  // never return.
  device.gate.Post(1);
  StreamBuffer::Destroy(reader);
}

TEST_F(StreamBufferTest, FallingBelowTheMarkRaisesTheQueuedRead) {
  std::vector<uint8_t> area(64 * 1024);
  StreamBufferReader* reader = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 4096);
  // The mark equals one read, so a single read fills the buffer exactly to it and releasing one
  // chunk of 2048 drops below.
  StreamBuffer::SetLowWater(reader, 4096);
  device.fileSize = 4096 * 3;
  File* stream = OpenFile("tag:/1");
  File* other = OpenFile("tag:/2");
  File* third = OpenFile("tag:/3");
  std::vector<uint8_t> scratch(16);
  Request competitor, later;

  device.holds = 2;  // the stream's first read and the competitor's
  ASSERT_NE(StreamBuffer::QueueFile(reader, stream, 0, nullptr, nullptr), 0u);
  device.entered.Wait(kWaitForever);
  // Priority 999 sits between the stream's two levels: it beats a low-priority stream read at
  // -1000 and loses to a raised one at 1000.
  manager->Read(&competitor, other, scratch.data(), 0, 4, nullptr, nullptr, StreamBuffer::kHighPriority - 1);
  manager->Read(&later, third, scratch.data() + 8, 0, 4, nullptr, nullptr, StreamBuffer::kHighPriority - 1);
  device.gate.Post(1);                // the first read ends; the second is queued behind the others
  device.entered.Wait(kWaitForever);  // the competitor holds the worker now
  ASSERT_EQ(StreamBuffer::GetBufferedBytes(reader), 4096);
  // The comparison is strict: 4096 bytes at a mark of 4096 are still enough.
  EXPECT_FALSE(StreamBuffer::IsBelowLowWater(reader));
  StreamBufferChunk* chunk = StreamBuffer::LockChunk(reader);
  ASSERT_NE(chunk, nullptr);
  StreamBuffer::ReleaseChunk(reader, chunk);
  EXPECT_TRUE(StreamBuffer::IsBelowLowWater(reader));
  device.gate.Post(1);
  // `later` is the last of the two requests to run, so both are done with `scratch` and their
  // request objects after this.
  manager->Wait(kWaitForever, &later);
  std::vector<int> tags;
  {
    std::lock_guard<std::mutex> guard(device.lock);
    for (const auto& r : device.reads) tags.push_back(r.tag);
  }
  ASSERT_GE(tags.size(), 4u);
  // The stream's second read goes out low, so the competitor (2) runs first. The release raises
  // that read, which passes file 3. It brings the buffer to 2048 + 4096 = 6144, above the mark, so
  // the stream's third read is low again and file 3 comes next.
  EXPECT_EQ(std::vector<int>(tags.begin(), tags.begin() + 4), (std::vector<int>{1, 2, 1, 3}))
      << "the raised stream read overtakes the equal-priority request queued before it";
  StreamBuffer::Destroy(reader);
}

// Records: byte 0 the length (4..255), byte 1 the reader, then bytes that
// continue a per-record counter. Parsed by a registration per reader.
std::vector<uint8_t> MakeRecords(size_t count, std::vector<std::vector<uint8_t>>* perReader) {
  std::vector<uint8_t> bytes;
  perReader->assign(4, {});
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t length = static_cast<uint8_t>(4 + (x >> 16) % 252);
    const uint8_t readerIndex = static_cast<uint8_t>(1 + (x >> 8) % 3);
    // An index rather than an iterator, because the pushes below may reallocate the vector.
    const size_t at = bytes.size();
    bytes.push_back(length);
    bytes.push_back(readerIndex);
    for (int k = 2; k < length; ++k) bytes.push_back(static_cast<uint8_t>(i + static_cast<size_t>(k)));
    auto& mine = (*perReader)[readerIndex];
    mine.insert(mine.end(), bytes.begin() + static_cast<long>(at), bytes.end());
  }
  return bytes;
}

// Answers 0 both for a record that is not complete yet and for one meant for another reader. For a
// record starting {200, 2}, all registrations answer 0 at 150 bytes; at 200 bytes only the one
// with word1 = 2 accepts it. The size test comes first so that data[1] is not read beyond the
// offered bytes.
int32_t RecordParser(const uint8_t* data, uint32_t available, uint32_t, void*, uintptr_t word1, uintptr_t,
                     uint32_t* length) {
  if (available < 2 || available < data[0] || data[1] != word1) return 0;
  *length = data[0];
  return 1;
}

TEST_F(StreamBufferTest, RecordsSurviveManyLapsOfTheRing) {
  TempDir dir;
  std::vector<std::vector<uint8_t>> expected;
  const std::vector<uint8_t> records = MakeRecords(3000, &expected);  // about 390 KB
  dir.Write("records.bin", records);
  for (const bool fromMemory : {false, true}) {
    SCOPED_TRACE(fromMemory ? "memory source" : "file source");
    // The odd size, 24581 bytes, is no multiple of the read size, and the records pass through it
    // about sixteen times.
    std::vector<uint8_t> area(24 * 1024 + 5);
    StreamBufferReader* readers[4] = {};
    readers[1] = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 2048);
    readers[2] = StreamBuffer::AddReader(readers[1]);
    readers[3] = StreamBuffer::AddReader(readers[1]);
    // Registration i hands its number to the parser as word1 and sends what it accepts to reader
    // i.
    for (int i = 1; i <= 3; ++i) StreamBuffer::AddParser(readers[1], static_cast<uintptr_t>(i), 0, i);
    uint32_t id;
    if (fromMemory) {
      id = StreamBuffer::QueueMemory(readers[1], records.data(), records.size(), RecordParser, nullptr);
    } else {
      File* file = OpenFile(dir.GamePath("records.bin"));
      ASSERT_NE(file, nullptr);
      id = StreamBuffer::QueueFile(readers[1], file, 0, RecordParser, nullptr);
    }
    ASSERT_NE(id, 0u);
    std::vector<std::vector<uint8_t>> got(4);
    size_t total = 0;
    // Every reader is drained on each pass, since an unreleased chunk keeps its part of the ring
    // occupied. `idle` counts only passes that found nothing and ends the loop if the stream
    // stalls.
    for (int idle = 0; total < records.size() && idle < 5000;) {
      bool any = false;
      for (int i = 1; i <= 3; ++i) {
        if (StreamBufferChunk* chunk = StreamBuffer::LockChunk(readers[i])) {
          // Copied before the release, after which the space may be overwritten.
          got[i].insert(got[i].end(), chunk->data, chunk->data + chunk->length);
          total += chunk->length;
          StreamBuffer::ReleaseChunk(readers[i], chunk);
          any = true;
        }
      }
      if (!any) {
        ++idle;
        ThreadSleep(1);
      }
    }
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(got[i] == expected[i]) << "reader " << i;
    EXPECT_TRUE(Eventually([&] { return StreamBuffer::GetEntryState(readers[1], id) == kEntryFinished; }));
    StreamBuffer::Destroy(readers[1]);
  }
}

std::vector<std::string> gReports;
// The sink is a plain function without a context argument, so the captured lines go to a global.
void CaptureReport(const char* line) { gReports.emplace_back(line); }

TEST_F(StreamBufferTest, AParserThatNeedsMoreThanTheAreaIsCancelled) {
  gReports.clear();
  SetReportSink(CaptureReport);
  std::vector<uint8_t> area(8 * 1024);
  StreamBufferReader* reader = StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 2048);
  std::vector<uint8_t> big(64 * 1024, 7);
  auto never = [](const uint8_t*, uint32_t, uint32_t, void*, uintptr_t, uintptr_t, uint32_t*) -> int32_t {
    return 0;
  };
  const uint32_t stuck = StreamBuffer::QueueMemory(reader, big.data(), big.size(), never, nullptr);
  std::vector<uint8_t> small(4096, 1);
  const uint32_t fine = StreamBuffer::QueueMemory(reader, small.data(), small.size(), nullptr, nullptr);
  // No polling is needed: memory sources are parsed on the queuing thread, so both have settled by
  // now.
  const int32_t stuckState = StreamBuffer::GetEntryState(reader, stuck);
  // Either state is accepted, because a cancelled entry that holds no chunks may already have been
  // freed.
  EXPECT_TRUE(stuckState == kEntryCancelled || stuckState == kEntryFree) << stuckState;
  EXPECT_EQ(StreamBuffer::GetEntryState(reader, fine), kEntryFinished);
  EXPECT_EQ(gReports.size(), 1u);
  int chunks = 0;
  while (StreamBufferChunk* chunk = StreamBuffer::LockChunk(reader)) {
    EXPECT_EQ(chunk->entryId, fine);
    StreamBuffer::ReleaseChunk(reader, chunk);
    ++chunks;
  }
  // 4096 bytes make two default chunks of 2048, both from the second source; the cancelled one
  // leaves none behind.
  EXPECT_EQ(chunks, 2);
  StreamBuffer::Destroy(reader);
  SetReportSink(nullptr);
}

}  // namespace
}  // namespace qn::core::filesystem
