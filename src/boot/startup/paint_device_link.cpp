#include "boot/startup/paint_device_link.h"

#include <cstring>

#include "paint/manager/paint_device.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"

namespace {

namespace d3d = platform::d3d9;

class ShaderCorePaintDevice final : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char* name, int width, int height) override {
    return ShaderCore::CreateRenderTarget(name, 0, 0, width, height, 0, 0, d3d::kFormatA8R8G8B8, 0, 0, 0);
  }
  int CurrentRenderTarget() override { return current_; }
  void SetRenderTarget(int slot) override {
    ShaderCore::SetRenderTarget(slot);
    current_ = slot;
  }
  bool ReadBack(int, uint8_t* out, int width, int height) override {
    d3d::Device* device = ShaderCore::GetD3DDevice();
    if (device == nullptr || width <= 0 || height <= 0) return false;
    if (texture_ == nullptr &&
        device->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1, 0,
                              d3d::kFormatA8R8G8B8, d3d::kPoolSystemMem, &texture_) != d3d::kOk) {
      texture_ = nullptr;
      return false;
    }
    d3d::Surface* surface = nullptr;
    if (texture_->GetSurfaceLevel(0, &surface) != d3d::kOk || surface == nullptr) return false;
    d3d::LockedRect rect;
    bool copied = false;
    if (surface->LockRect(&rect, 0) == d3d::kOk) {
      const size_t row = static_cast<size_t>(width) * 4;
      if (rect.bits != nullptr && rect.pitch >= static_cast<int32_t>(row)) {
        for (int y = 0; y < height; ++y)
          std::memcpy(out + row * y,
                      static_cast<const uint8_t*>(rect.bits) + static_cast<size_t>(rect.pitch) * y, row);
        copied = true;
      }
      surface->UnlockRect();
    }
    surface->Release();
    readBacks_ += copied;
    return copied;
  }
  void Draw(PaintManager::BackdropQuad, uint32_t) override { ++quads_; }
  void BindTarget(int) override {}

  void Release() {
    if (texture_ != nullptr) texture_->Release();
    texture_ = nullptr;
  }
  uint64_t readBacks() const { return readBacks_; }
  uint64_t quads() const { return quads_; }

 private:
  int current_ = 0;
  d3d::Texture* texture_ = nullptr;
  uint64_t readBacks_ = 0;
  uint64_t quads_ = 0;
};

ShaderCorePaintDevice g_device;

}  // namespace

void InstallPaintDeviceLink() { PaintManager::SetPaintDevice(&g_device); }

void RemovePaintDeviceLink() {
  if (&PaintManager::GetPaintDevice() == &g_device) PaintManager::SetPaintDevice(nullptr);
  g_device.Release();
}

uint64_t PaintReadBacks() { return g_device.readBacks(); }
uint64_t PaintQuadsDrawn() { return g_device.quads(); }
