// JPEG streams as saves and shared creations carry them: the header read,
// then the stream decoded into a plane of the size it claims (bounded).
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "gameplay/levelstore/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  JpegStreamInfo info;
  if (!JpegReadInfo(data, size, &info)) return 0;
  const size_t bytes = static_cast<size_t>(info.width) * info.height * info.components;
  if (bytes == 0 || bytes > (size_t{1} << 22)) return 0;
  std::vector<uint8_t> plane(bytes);
  JpegDecode(data, size, info, plane.data());
  return 0;
}
