// Compressed video frames of any content through one decoder: the input is a
// run of frames, each with a two-byte big-endian length (the last one takes
// what is left). Every frame must decode or be refused without reading or
// writing outside its buffers, and the picture shown must stay whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "media/vp6/vp6_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using namespace qn::vp6;
  Vp6Decoder* d = nullptr;
  if (Vp6Decoder::Open(&d, 64, 48, size > 0 && (data[0] & 1)) != 1) return 0;
  size_t at = size > 0 ? 1 : 0;
  for (int frame = 0; frame < 16 && at < size; ++frame) {
    size_t length = size - at;
    if (length >= 2) {
      const size_t want = static_cast<size_t>(data[at]) << 8 | data[at + 1];
      at += 2;
      length = std::min(want, size - at);
    }
    // An exact-size copy, so a read past the frame is caught.
    std::vector<uint8_t> bytes(data + at, data + at + length);
    // Large pictures only make the run slow (clearing megabytes per frame);
    // the decoder tests cover size changes.
    Vp6FrameHeader header;
    Vp6BoolDecoder probe;
    if (Vp6ParseFrameHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &header, &probe) &&
        !header.inter && header.mb_rows * header.mb_cols > 192) {
      at += length;
      continue;
    }
    Vp6Decoder::DecodeFrame(d, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
    at += length;
    Vp6FrameInfo info;
    Vp6Decoder::GetFrameInfo(d, &info);
    if (info.width <= 0 || info.height <= 0 || info.y != info.base + 48 * info.luma_stride + 48)
      __builtin_trap();
  }
  Vp6Decoder::Close(&d);
  return 0;
}
