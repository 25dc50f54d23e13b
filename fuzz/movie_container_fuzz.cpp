// Feeds arbitrary bytes to the three container parsers, once whole and once in
// pieces, and traps when the parsers consume past the buffer, loop without
// progress, or give different results for the two splits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "media/movie/container/movie_container.h"

namespace {
using namespace qn::movie;

struct Outcome {
  std::vector<uint64_t> events;
  uint64_t position = 0;
};

Outcome Run(ParseFunction parse, const uint8_t* data, size_t size, size_t step) {
  Outcome out;
  MovieStreamInfo info;
  InitMovieStreamInfo(&info);
  DemuxState demux;
  demux.info = &info;
  demux.end_position = size;
  demux.max_chunk_bytes = 1u << 16;
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  chunk.extra_tag = "XTRA";
  size_t start = 0;
  size_t buffered = step ? (step < size ? step : size) : size;
  for (size_t guard = 0; guard < 4 * size + 64; ++guard) {
    uint32_t used = 0;
    const int32_t kind = chunk.kind;
    const ParseResult r =
        parse(data + start, static_cast<uint32_t>(buffered - start), nullptr, &demux, nullptr, &chunk, &used);
    if (r == ParseResult::NeedMoreData) {
      if (used != 0) __builtin_trap();
      if (buffered == size) return out;
      buffered = step ? (buffered + step < size ? buffered + step : size) : size;
      continue;
    }
    if (used > buffered - start) __builtin_trap();
    out.events.push_back(static_cast<uint64_t>(kind) << 32 | used);
    start += used;
    out.position = demux.position;
    if (r == ParseResult::EndOfStream) return out;
  }
  __builtin_trap();  // no progress
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 2) return 0;
  static const ParseFunction kParsers[3] = {ParseAviChunk, ParseChunkedMovieChunk, ParseFlvChunk};
  const ParseFunction parse = kParsers[data[0] % 3];
  const size_t step = 1 + data[1] % 37;
  // The copy gives ASan exact bounds.
  const std::vector<uint8_t> bytes(data + 2, data + size);
  const Outcome whole = Run(parse, bytes.data(), bytes.size(), 0);
  const Outcome split = Run(parse, bytes.data(), bytes.size(), step);
  if (whole.events != split.events || whole.position != split.position) __builtin_trap();
  return 0;
}
