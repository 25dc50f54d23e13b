// Subtitle chunks of any size and content, decoded over a run of frames; the
// texts must stay zero-terminated inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/movie_stream_fuzz_common.h"
#include "media/movie/subtitle/subtitle_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace qn::movie;
  MemoryStreamBuffer buffer;
  QueueMarkedBlocks(buffer, data, size);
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
