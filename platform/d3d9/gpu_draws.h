// A graphics card that serves the device's pixel work in place of the
// software rasteriser: draws, clears and surface copies go to it, and a
// surface it drew into is read back into the surface's memory only when
// something reads that memory (a lock, SyncToMemory). Everything else the
// device does (its checks, counts, resources and their memory) stays as it
// is, so the game sees the same device whichever draws its pixels.
#ifndef ZANVIL_PLATFORM_D3D9_GPU_DRAWS_H_
#define ZANVIL_PLATFORM_D3D9_GPU_DRAWS_H_

#include <cstdint>

#include "platform/d3d9/device.h"

namespace platform::d3d9 {

class GpuDraws {
 public:
  virtual ~GpuDraws() = default;
  // The bound state's triangles, as the device's draw calls pass them
  // (indices null: vertices start, start + 1, ...). False when the bound
  // state cannot draw.
  virtual bool Draw(std::uint32_t type, std::int32_t base_vertex, std::uint32_t start, std::uint32_t count,
                    const std::uint8_t* indices, std::uint32_t index_bytes, std::uint32_t index_limit) = 0;
  // A whole-target clear of the bound surfaces.
  virtual void Clear(std::uint32_t flags, std::uint32_t colour, float z, std::uint32_t stencil) = 0;
  virtual bool Copy(Surface* source, const Rect& source_rect, Surface* dest, const Rect& dest_rect,
                    bool linear) = 0;
  // Brings the surface's memory up to date with what was drawn into it.
  virtual void ToMemory(const Surface* surface) = 0;
  // The object is going away: whatever the card keeps for it goes too.
  virtual void Forget(const Resource* resource) = 0;
};

// From now on the card draws (null: the software rasteriser again). The
// caller keeps it alive while in use.
void UseGpuDraws(GpuDraws* gpu);
GpuDraws* CurrentGpuDraws();
// For readers of Surface::Bits that take no lock.
void SyncToMemory(const Surface* surface);

}  // namespace platform::d3d9

#endif  // ZANVIL_PLATFORM_D3D9_GPU_DRAWS_H_
