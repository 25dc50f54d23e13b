// Shared by the movie fuzz entry points that feed a stream buffer: the input
// is cut into blocks at 0xB10C markers, each queued on stream 1 in order (the
// seed corpora are written that way).
#ifndef ZANVIL_FUZZ_MOVIE_STREAM_FUZZ_COMMON_H_
#define ZANVIL_FUZZ_MOVIE_STREAM_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/movie/stream/stream_buffer.h"

inline void QueueMarkedBlocks(qn::movie::MemoryStreamBuffer& buffer, const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  for (size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xB1 && data[i + 1] == 0x0C) {
      buffer.Push(1, block);
      block.clear();
      ++i;
      continue;
    }
    block.push_back(data[i]);
  }
  buffer.Push(1, block);
}

#endif  // ZANVIL_FUZZ_MOVIE_STREAM_FUZZ_COMMON_H_
