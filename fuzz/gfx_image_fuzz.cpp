// The image path of the interface movies: arbitrary bytes behind a file the
// kit reads with a sequence of seeks, skips and reads taken from the first
// bytes, then decoded as a JPEG and, when that works, painted into a
// renderer texture. Nothing may read outside the block or the picture.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/gfx/scaleform_renderer.h"
#include "frontend/gfx/testing/recording_movie_backend.h"
#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "fuzz/fuzz_quiet.h"

namespace mk = platform::moviekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 8) return 0;
  // Eight operation bytes, then the file.
  FeImage file("fuzz", data + 8, static_cast<int32_t>(size - 8));
  uint8_t buffer[64];
  for (size_t i = 0; i < 8; ++i) {
    const int32_t amount = static_cast<int8_t>(data[i]) * 37;
    switch (data[i] & 3) {
      case 0:
        file.Read(buffer, amount > 64 ? 64 : amount);
        break;
      case 1:
        file.Skip(amount);
        break;
      default:
        file.Seek(amount, data[i] >> 6);
        break;
    }
    if (file.Tell() < 0 || file.Tell() > file.Length()) __builtin_trap();
  }
  std::vector<uint8_t> bytes;
  if (!mk::ReadWholeFile(&file, mk::kMaxMovieBytes, &bytes)) return 0;
  mk::Image image;
  std::string error;
  if (!mk::DecodeJpeg(bytes.data(), bytes.size(), &image, &error)) return 0;
  // A backend and renderer per input: the recording backend keeps what it
  // was given, which across inputs would grow without end.
  RecordingMovieBackend backend;
  ScaleformRenderer renderer(&backend);
  std::unique_ptr<mk::Texture> texture(renderer.CreateTexture());
  texture->InitFromImage(image);
  return 0;
}
