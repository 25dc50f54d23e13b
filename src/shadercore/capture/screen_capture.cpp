/*
 * Copies the back buffer into a lockable system-memory surface and streams it as a TGA image, to a
 * caller's function or to a file. Both entry points go through one helper that obtains the
 * surfaces, locks the copy and hands size, bits and pitch to a callable, whose answer becomes the
 * result. The copy surface stays with the device module between calls, so a repeated capture at
 * the same size reuses it.
 */
#include "shadercore/capture/screen_capture.h"

#include <cstdio>
#include <string>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

namespace {

// Runs `emit` over the locked copy of the back buffer; false when any step
// before it fails or `emit` does.
template <class Emit>
bool WithCapturedBackBuffer(Emit emit) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return false;
  d3d9::SwapChain* chain = nullptr;
  if (device->GetSwapChain(0, &chain) != d3d9::kOk) return false;
  d3d9::Surface* back = nullptr;
  const bool have_back = chain->GetBackBuffer(0, d3d9::kBackBufferMono, &back) == d3d9::kOk;
  bool ok = false;
  if (have_back) {
    const d3d9::SurfaceDesc desc = back->GetDesc();
    d3d9::Surface* capture = CaptureSurface();
    if (capture != nullptr) {
      const d3d9::SurfaceDesc have = capture->GetDesc();
      // GetRenderTargetData needs both surfaces to have the same size, so a copy kept from another
      // size is dropped here and made anew below.
      if (have.width != desc.width || have.height != desc.height) {
        SetCaptureSurface(nullptr);
        capture = nullptr;
      }
    }
    if (capture == nullptr &&
        device->CreateOffscreenPlainSurface(desc.width, desc.height, d3d9::kFormatA8R8G8B8,
                                            d3d9::kPoolSystemMem, &capture) == d3d9::kOk) {
      // The device record owns the reference from here on, which is why this function does not
      // release the surface.
      SetCaptureSurface(capture);
    }
    // A TGA header holds 16-bit sizes, and the copy needs the same format.
    d3d9::LockedRect locked;
    if (capture != nullptr && desc.width <= 0xFFFF && desc.height <= 0xFFFF &&
        device->GetRenderTargetData(back, capture) == d3d9::kOk &&
        capture->LockRect(&locked, d3d9::kLockReadOnly) == d3d9::kOk) {
      ok = emit(desc.width, desc.height, static_cast<const std::uint8_t*>(locked.bits), locked.pitch);
      capture->UnlockRect();
    }
    // GetBackBuffer added a reference; if it were kept, a later device Reset would fail.
    back->Release();
  }
  chain->Release();
  return ok;
}

// Type 2 is uncompressed true colour, and sizes are stored low byte first: a width of 640 (0x0280)
// becomes 0x80, 0x02. The last byte stays 0, which puts the origin at the bottom left, so the rows
// must follow bottom up.
void TgaHeader(std::uint32_t width, std::uint32_t height, std::uint8_t header[kTgaHeaderBytes]) {
  for (std::uint32_t i = 0; i < kTgaHeaderBytes; ++i) header[i] = 0;
  header[2] = 2;
  header[12] = static_cast<std::uint8_t>(width);
  header[13] = static_cast<std::uint8_t>(width >> 8);
  header[14] = static_cast<std::uint8_t>(height);
  header[15] = static_cast<std::uint8_t>(height >> 8);
  header[16] = 32;
}

template <class Write>
bool EmitTga(std::uint32_t width, std::uint32_t height, const std::uint8_t* bits, std::int32_t pitch,
             Write write) {
  std::uint8_t header[kTgaHeaderBytes];
  TgaHeader(width, height, header);
  if (!write(header, kTgaHeaderBytes)) return false;
  // The test comes before the decrement, so a height of 480 gives rows 479 down to 0 without the
  // unsigned counter wrapping. Writing row by row leaves out padding when the pitch exceeds width
  // x 4.
  for (std::uint32_t row = height; row-- > 0;) {
    if (!write(bits + static_cast<std::ptrdiff_t>(row) * pitch, width * 4)) return false;
  }
  return true;
}

}  // namespace

bool CaptureScreen(CaptureWriteFunction write, void* context) {
  if (write == nullptr) return false;
  return WithCapturedBackBuffer(
      [&](std::uint32_t w, std::uint32_t h, const std::uint8_t* bits, std::int32_t pitch) {
        return EmitTga(w, h, bits, pitch,
                       [&](const void* data, std::uint32_t length) { return write(data, length, context); });
      });
}

bool SaveScreenshot(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string final_path = path;
  const std::string temporary = final_path + ".part";
  bool opened = false;
  const bool ok = WithCapturedBackBuffer(
      [&](std::uint32_t w, std::uint32_t h, const std::uint8_t* bits, std::int32_t pitch) {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) return false;
        opened = true;
        bool written = EmitTga(w, h, bits, pitch, [&](const void* data, std::uint32_t length) {
          return std::fwrite(data, 1, length, file) == length;
        });
        // Closing flushes buffered data and can fail itself, so it counts; it stands first so that
        // the file is closed even after a failed write.
        written = std::fclose(file) == 0 && written;
        return written;
      });
  if (ok && std::rename(temporary.c_str(), final_path.c_str()) == 0) return true;
  // Removed only if this call opened it, so a failure before that point touches no file.
  if (opened) std::remove(temporary.c_str());
  return false;
}

}  // namespace ShaderCore
