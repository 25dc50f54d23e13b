// Feeds arbitrary bytes to the three container parsers, once whole and once in
// pieces, and traps when the parsers consume past the buffer, loop without
// progress, or give different results for the two splits. The same bytes
// then go through the streaming reader as a file that answers reads in
// pieces: it must end, and hand out the same payloads as the whole run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "media/movie/container/movie_container.h"
#include "media/movie/container/movie_stream_reader.h"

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

class PieceFile final : public MovieFile {
 public:
  PieceFile(const std::vector<uint8_t>& bytes, uint32_t step) : bytes_(bytes), step_(step) {}
  uint64_t Size() const override { return bytes_.size(); }
  int64_t Read(uint64_t offset, uint8_t* out, uint32_t bytes) override {
    if (offset > bytes_.size()) __builtin_trap();
    const size_t n = std::min<size_t>({bytes, step_, bytes_.size() - offset});
    std::copy(bytes_.begin() + static_cast<ptrdiff_t>(offset),
              bytes_.begin() + static_cast<ptrdiff_t>(offset + n), out);
    return static_cast<int64_t>(n);
  }

 private:
  const std::vector<uint8_t>& bytes_;
  uint32_t step_;
};

std::vector<uint64_t> Payloads(const Outcome& whole) {
  std::vector<uint64_t> out;
  for (uint64_t e : whole.events)
    if ((e >> 32) != kChunkNone && (e & 0xFFFFFFFFu) != 0) out.push_back(e);
  return out;
}

void Stream(ParseFunction parse, const std::vector<uint8_t>& bytes, uint32_t step, const Outcome& whole) {
  PieceFile file(bytes, step);
  MovieStreamInfo info;
  InitMovieStreamInfo(&info);
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  chunk.extra_tag = "XTRA";
  MovieStreamReader reader(&file, 0, 0, parse, chunk, &info, 1u << 16);
  std::vector<uint64_t> got;
  MovieChunk c;
  for (size_t guard = 0;; ++guard) {
    if (guard > bytes.size() + 16) __builtin_trap();  // no progress
    const StreamStatus status = reader.Next(&c);
    if (status != StreamStatus::kChunk) break;
    if (c.bytes.empty() || c.bytes.size() > (1u << 16)) __builtin_trap();
    got.push_back(static_cast<uint64_t>(c.kind) << 32 | c.bytes.size());
  }
  if (reader.Position() > bytes.size()) __builtin_trap();
  // A window smaller than the input may see less at once than the whole run.
  if (bytes.size() <= (1u << 16) && got != Payloads(whole)) __builtin_trap();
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
  Stream(parse, bytes, static_cast<uint32_t>(step), whole);
  return 0;
}
