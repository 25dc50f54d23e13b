// Block source of the movie decoders: the least the decoders need of the
// player's stream buffers (queued entries with ids, whose payload blocks are
// locked in order and released after use). CoreStreamBuffer serves the blocks
// of one reader of the file system's stream buffer, which is how the player
// feeds its decoders; MemoryStreamBuffer is an in-memory queue for tests,
// tools and benchmarks that need no file system.
//
// Threading: both take a lock for every operation (the file system's buffer
// its own), so the decode thread may read while the buffer fills.
// Bad input: LockData without a block returns null; releasing a block that is
// not a locked one is ignored.
#ifndef ZANVIL_MEDIA_MOVIE_STREAM_STREAM_BUFFER_H_
#define ZANVIL_MEDIA_MOVIE_STREAM_STREAM_BUFFER_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "services/fs/stream_buffer.h"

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

// The blocks routed to one reader of a file-system stream buffer; the
// entry ids are those its Queue calls answered. The reader must outlive
// this object.
class CoreStreamBuffer final : public StreamBuffer {
 public:
  static constexpr int kMaxLocked = 4;

  explicit CoreStreamBuffer(core::filesystem::StreamBufferReader* reader) : reader_(reader) {}
  uint32_t NextEntryId() override;
  // Null as well while kMaxLocked blocks are locked.
  StreamBlock* LockData() override;
  void ReleaseData(StreamBlock* block) override;

 private:
  struct Locked {
    StreamBlock block;
    core::filesystem::StreamBufferChunk* chunk = nullptr;
  };
  core::filesystem::StreamBufferReader* reader_;
  std::mutex mutex_;
  Locked locked_[kMaxLocked];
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

#endif  // ZANVIL_MEDIA_MOVIE_STREAM_STREAM_BUFFER_H_
