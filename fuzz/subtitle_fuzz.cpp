// Subtitle chunks of any size and content, decoded over a run of frames; the
// texts must stay zero-terminated inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/movie/subtitle/subtitle_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::movie;
  MemoryStreamBuffer buffer;
  std::vector<uint8_t> chunk;
  for (size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xB1 && data[i + 1] == 0x0C) {
      buffer.Push(1, chunk);
      chunk.clear();
      ++i;
      continue;
    }
    chunk.push_back(data[i]);
  }
  buffer.Push(1, chunk);
  SubtitleDecoder decoder;
  decoder.SetStream(&buffer);
  SubtitleInfo info;
  for (int32_t frame = -2; frame < 40; ++frame) {
    decoder.Decode(frame * 7, &info);
    if (info.text16) {
      if (info.length_bytes < 2 || info.length_bytes > 1024) __builtin_trap();
      if (std::strlen(info.text8) > 513) __builtin_trap();
    }
  }
  return 0;
}
