// Screen capture: the last presented back buffer copied into a system-memory
// surface (made on the first capture, kept by the device until its next
// reset) and handed out as an uncompressed 32-bit TGA image: an 18-byte
// header, then the rows from the bottom of the screen to the top, each pixel
// as the device stores it (blue, green, red, alpha).
//
// Both forms answer false when anything fails (no device, the surface, the
// copy, the lock, the writer or the file), and a file is written beside its
// final name and renamed over it, so a failure never leaves a partial
// picture. Main thread only.
#ifndef ZANVIL_SHADERCORE_CAPTURE_SCREEN_CAPTURE_H_
#define ZANVIL_SHADERCORE_CAPTURE_SCREEN_CAPTURE_H_

#include <cstdint>

namespace ShaderCore {

constexpr std::uint32_t kTgaHeaderBytes = 18;

// Called with the header, then once per row (width x 4 bytes), bottom row
// first; answering false stops the capture.
using CaptureWriteFunction = bool (*)(const void* data, std::uint32_t length, void* context);

bool CaptureScreen(CaptureWriteFunction write, void* context);
bool SaveScreenshot(const char* path);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_CAPTURE_SCREEN_CAPTURE_H_
