// Block source of the movie decoders: the least the decoders need of the
// player's stream buffer (queued entries with ids, whose payload blocks are
// locked one at a time and released after use), and MemoryStreamBuffer, an
// in-memory queue that serves tests, tools and benchmarks until the file
// system's stream buffer lands.
//
// Threading: MemoryStreamBuffer takes its own lock for every operation.
// Bad input: LockData without a block returns null; releasing a block that is
// not the locked one is ignored.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qn::movie {

struct StreamBlock {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

class StreamBuffer {
 public:
  virtual ~StreamBuffer() = default;
  // Id of the queued entry that holds the next block; 0 when nothing is buffered.
  virtual uint32_t NextEntryId() = 0;
  virtual StreamBlock* LockData() = 0;
  virtual void ReleaseData(StreamBlock* block) = 0;
};

class MemoryStreamBuffer final : public StreamBuffer {
 public:
  void Push(uint32_t entry_id, std::vector<uint8_t> bytes);
  uint32_t NextEntryId() override;
  StreamBlock* LockData() override;
  void ReleaseData(StreamBlock* block) override;
  size_t Queued();

 private:
  struct Entry {
    uint32_t id;
    std::vector<uint8_t> bytes;
    StreamBlock block;
  };
  std::mutex mutex_;
  std::deque<Entry> queue_;
  bool locked_ = false;
};

}  // namespace qn::movie
