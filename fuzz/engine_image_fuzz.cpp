// Fuzz entry point: an engine image file through the reader, then every byte
// of every level and palette the index names is read, and each
// block-compressed first level is decoded, so that a level or palette the
// reader lets through outside the data shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "platform/d3d9/device.h"
#include "shadercore/textures/engine_image.h"
#include "shadercore/textures/texture_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static ShaderCore::EngineImage index;
  if (!ShaderCore::ReadEngineImage(&index, data, size)) return 0;
  unsigned sum = 0;
  for (int i = 0; i < index.imageCount; ++i) {
    const ShaderCore::EngineImageRecord& r = index.images[i];
    for (std::uint32_t j = 0; j < r.levelCount; ++j) {
      std::uint32_t bytes = ShaderCore::EngineImageLevelSize(r.block, static_cast<int>(j));
      for (std::uint32_t k = 0; k < bytes; ++k) sum += r.levels[j][k];
    }
    if (r.paletteEntries != nullptr) {
      std::uint32_t format = ShaderCore::EngineImageFormat(r.paletteEntries - 16);
      std::uint32_t bytes = ShaderCore::EngineImagePaletteBytes(format);
      for (std::uint32_t k = 0; k < bytes; ++k) sum += r.paletteEntries[k];
    }
    std::uint32_t format = ShaderCore::EngineImageFormat(r.block);
    std::uint32_t code = ShaderCore::DeviceCodeOfFormat(format);
    std::uint32_t w = ShaderCore::EngineImageWidth(r.block), h = ShaderCore::EngineImageHeight(r.block);
    if ((format == 12 || format == 14 || format == 15) && w <= 256 && h <= 256 && w > 0 && h > 0) {
      std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
      ShaderCore::DecodeCompressedLevelTo(code, r.levels[0], platform::d3d9::kFormatA8R8G8B8, out.data(),
                                          std::size_t{w} * 4, w, h);
      sum += out[0];
    }
  }
  return static_cast<int>(sum & 0);
}
