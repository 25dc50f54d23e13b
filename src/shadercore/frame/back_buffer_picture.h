// The back buffer as a picture: read back as 8-bit blue, green, red, alpha
// rows (top row first) and written as a run-length encoded 32-bit TGA file
// that image viewers open. The file is written beside its final name and
// renamed over it, so a failure leaves no partial file. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_BACK_BUFFER_PICTURE_H_
#define ZANVIL_SHADERCORE_FRAME_BACK_BUFFER_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9 {
class Surface;
}  // namespace platform::d3d9

namespace ShaderCore {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width x height x 4
};

// False for surfaces of formats other than 32-bit and 16-bit colour.
bool ReadSurfacePicture(const platform::d3d9::Surface* surface, Picture* out);
// The swap chain's back buffer; false without a device.
bool ReadBackBufferPicture(Picture* out);
bool WriteTga(const std::string& path, const Picture& picture);
// Reads 24- and 32-bit TGA files, plain or run-length encoded, either
// origin; false for anything else or a short file.
bool ReadTga(const std::string& path, Picture* out);
bool SaveBackBufferPicture(const std::string& path);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_BACK_BUFFER_PICTURE_H_
