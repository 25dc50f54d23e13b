// A stream buffer keeps a caller-supplied memory area filled, ahead of use,
// with the bytes of a queue of up to 6 sources (an open file from a start
// offset to its end, or a block of memory). Parser functions cut the bytes
// into chunks, each for one reader; readers lock a chunk, use it in place and
// release it, and released space is reused as a ring. Reads run with low
// priority while enough data is buffered and with high priority once the
// buffered bytes fall below a low-water mark.
//
// Threads: every state change happens under the buffer's lock. File data
// arrives on the drive's worker; parsers run there (or on the thread that
// queued or released, for memory sources) outside the lock. Readers may lock
// and release chunks from their own threads.
//
// Bad input: a seventh source is refused (0); stale entry ids are ignored; a
// parser answer of 0 bytes or more than it was offered counts as "needs more";
// a source whose parser needs more bytes than the area can ever hold is
// cancelled with a report instead of stalling the stream.
#ifndef ZANVIL_SERVICES_FS_STREAM_BUFFER_H_
#define ZANVIL_SERVICES_FS_STREAM_BUFFER_H_

#include <cstdint>

#include "services/fs/file_system.h"

namespace qn::core::filesystem {

class StreamBuffer;

enum StreamEntryState : int32_t {
  kEntryFree = 0,
  kEntryQueued = 1,
  kEntryActive = 2,
  kEntryFinished = 3,
  kEntryCancelled = 4,
};

enum StreamChunkState : int32_t { kChunkReady = 0, kChunkLocked = 1, kChunkReleased = 2 };

struct StreamBufferChunk {
  uint32_t entryId = 0;
  uint32_t length = 0;
  uint8_t* data = nullptr;
  int32_t state = kChunkReady;
  int32_t readerIndex = 0;
};

struct StreamBufferReader {
  StreamBuffer* buffer = nullptr;
  int32_t index = 0;  // 1-based, in order of creation
  int32_t pendingBytes = 0;
};

// Answers non-zero when a chunk of *chunkLength bytes starts at `data`.
using StreamParser = int32_t (*)(const uint8_t* data, uint32_t available, uint32_t entryId,
                                 void* parserContext, uintptr_t word1, uintptr_t word2,
                                 uint32_t* chunkLength);

class StreamBuffer {
 public:
  static constexpr int32_t kLowPriority = -1000;
  static constexpr int32_t kHighPriority = 1000;
  static constexpr int kMaxSources = 6;

  // readSize 0: size / 6 rounded up to a multiple of 2048. Answers reader 1.
  static StreamBufferReader* Make(void* memory, uint32_t size, uint32_t readSize);
  static StreamBufferReader* AddReader(StreamBufferReader* reader);
  static void AddParser(StreamBufferReader* reader, uintptr_t word1, uintptr_t word2, int32_t readerIndex);
  static void SetLowWater(StreamBufferReader* reader, int32_t mark);
  static uint32_t QueueFile(StreamBufferReader* reader, File* file, uint64_t startOffset, StreamParser parser,
                            void* parserContext);
  static uint32_t QueueMemory(StreamBufferReader* reader, const void* memory, uint64_t size,
                              StreamParser parser, void* parserContext);
  static void Cancel(StreamBufferReader* reader, uint32_t entryId);
  static StreamBufferChunk* LockChunk(StreamBufferReader* reader);
  static void ReleaseChunk(StreamBufferReader* reader, StreamBufferChunk* chunk);
  static uint32_t GetCurrentEntry(StreamBufferReader* reader);
  static int32_t GetEntryState(StreamBufferReader* reader, uint32_t entryId);
  static void Flush(StreamBufferReader* reader);
  // Flushes, waits for a read in flight to come back, frees everything.
  static void Destroy(StreamBufferReader* reader);

  // Settings and counters, for the movie player's statistics and for tests.
  static uint32_t GetReadSize(StreamBufferReader* reader);
  static int32_t GetLowWater(StreamBufferReader* reader);
  static int32_t GetBufferedBytes(StreamBufferReader* reader);
  static bool IsBelowLowWater(StreamBufferReader* reader);
  static int32_t GetFillState(StreamBufferReader* reader);

  struct Impl;
};

}  // namespace qn::core::filesystem

#endif  // ZANVIL_SERVICES_FS_STREAM_BUFFER_H_
