// Projections, box culling and render surfaces. Each render-target slot has
// a camera projection (built here), used for every draw that is not in
// screen space, and a culling view-projection for the box tests. The render
// surface manager owns the colour textures and depth surfaces that targets
// draw into and hands out the same entry again for the same name and
// parameters once its in-use mark is cleared at the start of the frame.
//
// Matrices are row-major for row vectors (p x M), depth 0 to 1. Slots outside
// 0..7 give the identity and change nothing. Entries keep their own copy of
// the name. A surface that cannot be created goes to the renderer-failure
// path and the entry is not made. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_PROJECTIONS_H_
#define ZANVIL_SHADERCORE_FRAME_PROJECTIONS_H_

#include <cstdint>
#include <string>

#include "framework/math/vector_maths.h"

namespace platform::d3d9 {
class Texture;
class Surface;
}  // namespace platform::d3d9

namespace ShaderCore {

struct Box {
  cVector min;
  cVector max;
};

enum ClipCode : std::uint32_t {
  kClipRight = 0x01,
  kClipLeft = 0x02,
  kClipTop = 0x04,
  kClipBottom = 0x08,
  kClipFar = 0x10,
  kClipNear = 0x20,
};

void SetPerspective(int slot, cMatrix* out, float fovY, float aspect, float nearZ, float farZ);
void SetOrthographic(int slot, float width, cMatrix* out, float height, float depthScale);
void SetOrthographicOffCentre(int slot, float left, float right, float bottom, cMatrix* out, float top,
                              float nearZ, float farZ);

std::uint32_t FrustumTestBox(const Box& box, const cMatrix& matrix, std::uint32_t* planeMask);
bool IsBoxVisible(const Box& box, std::uint32_t* outFlags);
void SetCullMatrix(const cMatrix& world);
bool IsBoxVisibleInCullSpace(const Box& box, std::uint32_t* outFlags);
void TransformBox(Box* out, const Box& box, const cMatrix& matrix);
void WorldToScreen(cVector* out, const cMatrix& matrix, const cVector& point);
float GetFarClipLimit();
bool IsFarClipLimited();

constexpr std::uintptr_t kFrameNotTexture = 0xbacb0ffe;

struct RenderSurfaceEntry {
  std::string name;
  std::uint32_t inUse = 0;
  std::uint32_t flags = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t format = 0;
  std::uint32_t depthFormat = 0;
  platform::d3d9::Texture* colourTexture = nullptr;  // null for a back-buffer entry without a frame texture
  platform::d3d9::Texture* depthTexture = nullptr;
  platform::d3d9::Surface* colourSurface = nullptr;
  platform::d3d9::Surface* depthSurface = nullptr;
  RenderSurfaceEntry* next = nullptr;
};

class RenderSurfaceManager {
 public:
  static RenderSurfaceEntry* AddEntry(const char* name, std::uint32_t flags, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t format, bool withDepth,
                                      bool keepFree);
  static void RemoveEntry(const char* name);
  static void DestroyEntry(RenderSurfaceEntry* entry, bool all);
  static void ReleaseAll();
  static void ClearInUse();
  static RenderSurfaceEntry* First();
  static RenderSurfaceEntry*& Current();
  static int EntryCount();
};

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_PROJECTIONS_H_
