/*
 * Builds the projections, tests and moves boxes by their eight corners, and keeps the linked list
 * of render surfaces. The three projection builders finish in Store, which serves both the
 * caller's matrix and the frame's per-slot state. Box visibility runs from FrustumTestBox through
 * VisibleAgainst, either with the current target's culling matrix or with the one SetCullMatrix
 * left behind, so that call must come before IsBoxVisibleInCullSpace. Surface entries stay on the
 * list between uses, and pointers to one are cleared before it is deleted.
 */
#include "shadercore/frame/projections.h"

#include <algorithm>
#include <cmath>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_internal.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_state_internal.h"
#include "shadercore/frame/render_target_textures.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;
using internal::F;

namespace {

bool ValidSlot(int slot) { return slot >= 0 && slot < kRenderTargetSlots; }

// A snapshot: selecting another target or changing its matrices does not alter it until
// SetCullMatrix runs again.
cMatrix g_cullMatrix = cMatrix::kIdentity;

// The list owns its entries through first; current is only a pointer into it, so ForgetEntry must
// clear it when that entry goes.
struct Surfaces {
  RenderSurfaceEntry* first = nullptr;
  RenderSurfaceEntry* current = nullptr;
};

Surfaces& SM() {
  static Surfaces s;
  return s;
}

// The caller's matrix is written before the slot is checked, so slot -1 builds a matrix without
// touching the frame.
void Store(int slot, const cMatrix& m, bool perspective, cMatrix* out) {
  if (out != nullptr) *out = m;
  if (!ValidSlot(slot)) return;
  F().cameraProjection[slot] = m;
  F().perspective[slot] = perspective;
}

// Bounds use the absolute w, so the two sides of each axis keep their order when w is negative: x
// = 3 with w = -2 gives kClipRight, since 3 > 2. A point exactly on a bound gets no bit.
std::uint32_t ClipCodes(float x, float y, float z, float w) {
  const float a = std::fabs(w);
  std::uint32_t c = 0;
  if (x > a) c |= kClipRight;
  if (x < -a) c |= kClipLeft;
  if (y > a) c |= kClipTop;
  if (y < -a) c |= kClipBottom;
  if (z > a) c |= kClipFar;
  if (z < -a) c |= kClipNear;
  return c;
}

void ForgetEntry(RenderSurfaceEntry* e) {
  if (SM().current == e) SM().current = nullptr;
  // Targets of this frame may still point at it.
  for (RenderTarget& t : F().targets) {
    if (t.surface == e) t.surface = nullptr;
  }
}

void ReleaseEntryObjects(RenderSurfaceEntry* e) {
  ForgetEntry(e);
  if (e->flags & 0x10) return;  // the back buffer's surfaces belong to the device
  // Records borrow this texture, so they must let go of it before the Release calls below.
  // GetSurfaceLevel added its own reference, which is why surface and texture are both released.
  ForgetTexturesShowing(e->colourTexture);
  if (e->colourSurface != nullptr) e->colourSurface->Release();
  if (e->colourTexture != nullptr) e->colourTexture->Release();
  if (e->depthSurface != nullptr) e->depthSurface->Release();
  if (e->depthTexture != nullptr) e->depthTexture->Release();
  e->colourSurface = e->depthSurface = nullptr;
  e->colourTexture = e->depthTexture = nullptr;
}

}  // namespace

// fovY is the full angle in degrees; pi / 360 halves it and turns it into radians, so 90 gives
// tan(45) and c = 1. View z becomes w, and with near 1 and far 10 depth runs from 0 / 1 to 10 /
// 10. The aspect must not be zero, nor the two distances equal.
void SetPerspective(int slot, cMatrix* out, float fovY, float aspect, float nearZ, float farZ) {
  const float c = 1.0f / std::tan(fovY * kPi / 360.0f);
  cMatrix m{};
  m.m[0][0] = c / aspect;
  m.m[1][1] = c;
  m.m[2][2] = farZ / (farZ - nearZ);
  m.m[2][3] = 1.0f;
  m.m[3][2] = -nearZ * farZ / (farZ - nearZ);
  Store(slot, m, true, out);
}

void SetOrthographic(int slot, float width, cMatrix* out, float height, float depthScale) {
  float slotWidth = width, slotHeight = height;
  // A slot with a known render size scales against that size, otherwise the ratio is 1. Width 320
  // on a 640 wide target gives sx = 1 and an offset of -0.5, so x from 0 to 1 covers the middle
  // half.
  if (RenderTarget* t = ValidSlot(slot) ? &F().targets[slot] : nullptr) {
    if (t->renderWidth != 0) slotWidth = static_cast<float>(t->renderWidth);
    if (t->renderHeight != 0) slotHeight = static_cast<float>(t->renderHeight);
  }
  const float sx = 2.0f * width / slotWidth;
  const float sy = -2.0f * height / slotHeight;
  cMatrix m{};
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][2] = depthScale;
  m.m[3][0] = -sx / 2.0f;
  m.m[3][1] = sy / 2.0f;
  m.m[3][3] = 1.0f;
  Store(slot, m, false, out);
}

// Maps left to -1, right to 1, bottom to -1, top to 1 and the depth range to 0..1. With bottom 480
// and top 0, y = 480 gives -2 + 1 = -1, so y grows downwards. The two values of each pair must
// differ, as their difference is a divisor.
void SetOrthographicOffCentre(int slot, float left, float right, float bottom, cMatrix* out, float top,
                              float nearZ, float farZ) {
  cMatrix m{};
  m.m[0][0] = 2.0f / (right - left);
  m.m[1][1] = 2.0f / (top - bottom);
  m.m[2][2] = 1.0f / (farZ - nearZ);
  m.m[3][0] = (left + right) / (left - right);
  m.m[3][1] = (top + bottom) / (bottom - top);
  m.m[3][2] = nearZ / (nearZ - farZ);
  m.m[3][3] = 1.0f;
  Store(slot, m, false, out);
}

// Returns the planes that at least one corner lies beyond, and leaves in planeMask those that all
// eight lie beyond. The mask is also an input: it must be set beforehand, and a plane missing from
// it stays missing.
std::uint32_t FrustumTestBox(const Box& box, const cMatrix& matrix, std::uint32_t* planeMask) {
  std::uint32_t any = 0;
  std::uint32_t all = planeMask != nullptr ? *planeMask : 63;
  const auto& m = matrix.m;
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? box.max.x : box.min.x;
    const float y = (corner & 2) ? box.max.y : box.min.y;
    const float z = (corner & 4) ? box.max.z : box.min.z;
    const float px = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
    const float py = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
    const float pz = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
    const float pw = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
    const std::uint32_t codes = ClipCodes(px, py, pz, pw);
    any |= codes;
    all &= codes;
  }
  if (planeMask != nullptr) *planeMask = all;
  return any;
}

namespace {
// One plane with every corner beyond it proves the box is out of view; a box that passes may still
// miss the frustum near its edges. On false outFlags is not written. The mask 0x2f leaves out
// kClipFar, so a box that crosses only the far plane still gets 16.
bool VisibleAgainst(const Box& box, const cMatrix& matrix, std::uint32_t* outFlags) {
  std::uint32_t mask = 63;
  const std::uint32_t any = FrustumTestBox(box, matrix, &mask);
  if (mask != 0) return false;
  if (outFlags != nullptr) *outFlags = (any & 0x2f) == 0 ? 16u : 0u;
  return true;
}
}  // namespace

bool IsBoxVisible(const Box& box, std::uint32_t* outFlags) {
  return VisibleAgainst(box, CullViewProjection(GetCurrentRenderTarget()), outFlags);
}

// World comes first in the product because vectors are rows, so boxes tested with it are given in
// the space that world transforms from.
void SetCullMatrix(const cMatrix& world) {
  cMatrix::Multiply(g_cullMatrix, world, CullViewProjection(GetCurrentRenderTarget()));
}

bool IsBoxVisibleInCullSpace(const Box& box, std::uint32_t* outFlags) {
  return VisibleAgainst(box, g_cullMatrix, outFlags);
}

// The result encloses the turned box, so rotation can enlarge it. The fourth column is not read,
// so a perspective matrix does not fit here. The output is written last and may be the input box.
void TransformBox(Box* out, const Box& box, const cMatrix& matrix) {
  const auto& m = matrix.m;
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? box.max.x : box.min.x;
    const float y = (corner & 2) ? box.max.y : box.min.y;
    const float z = (corner & 4) ? box.max.z : box.min.z;
    for (int c = 0; c < 3; ++c) {
      const float v = x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c];
      // The first corner seeds both bounds; starting from the zeros would pull the origin into a
      // box lying at 4..6.
      lo[c] = corner == 0 ? v : std::min(lo[c], v);
      hi[c] = corner == 0 ? v : std::max(hi[c], v);
    }
  }
  out->min = cVector{lo[0], lo[1], lo[2], 0.0f};
  out->max = cVector{hi[0], hi[1], hi[2], 0.0f};
}

// The y axis flips because screen rows run downwards: on a 640 x 480 target, (0, 0) lands on (320,
// 240) and y = 1 on row 0.
void WorldToScreen(cVector* out, const cMatrix& matrix, const cVector& point) {
  cVector p;
  cMatrix::TransformPerspective(matrix, point, p);
  const int slot = GetCurrentRenderTarget();
  const float w = static_cast<float>(GetRenderTargetWidth(slot));
  const float h = static_cast<float>(GetRenderTargetHeight(slot));
  *out = cVector{(p.x + 1.0f) * w * 0.5f, (p.y - 1.0f) * h * -0.5f, p.z, p.w};
}

float GetFarClipLimit() { return FarClipLimit(); }
bool IsFarClipLimited() { return 100000.0f > FarClipLimit(); }

// ---- render surfaces ----

RenderSurfaceEntry* RenderSurfaceManager::AddEntry(const char* name, std::uint32_t flags, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t format, bool withDepth,
                                                   bool keepFree) {
  Surfaces& s = SM();
  if (name == nullptr) return nullptr;
  // The depth format takes part in the match, so a request with depth is not given an entry made
  // without it.
  const std::uint32_t depthFormat = withDepth ? DepthFormat() : 0;
  RenderSurfaceEntry* last = nullptr;
  for (RenderSurfaceEntry* e = s.first; e != nullptr; e = e->next) {
    last = e;
    // An entry in use is passed over even when all else matches, so asking twice in one frame
    // makes two entries with the same name.
    if (e->inUse || e->name != name || e->flags != flags || e->width != width || e->height != height ||
        e->format != format || e->depthFormat != depthFormat) {
      continue;
    }
    // With keepFree the entry stays unmarked, and the next identical request gets it too.
    if (!keepFree) e->inUse = 1;
    // A kept entry may hold an earlier colour target, so the pointer is fetched again.
    if (e->flags & 0x10) e->colourSurface = FrameColourTarget();
    return e;
  }
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return nullptr;
  auto* e = new RenderSurfaceEntry();
  e->name = name;
  e->flags = flags;
  e->width = width;
  e->height = height;
  e->format = format;
  e->depthFormat = depthFormat;
  if (flags & 0x10) {
    e->colourSurface = FrameColourTarget();
    e->depthSurface = FrameDepthTarget();
  } else {
    if (device->CreateTexture(width, height, 1, d3d9::kUsageRenderTarget, format, d3d9::kPoolDefault,
                              &e->colourTexture) != d3d9::kOk ||
        e->colourTexture->GetSurfaceLevel(0, &e->colourSurface) != d3d9::kOk) {
      // The entry is not linked yet, so deleting it leaves the list as it was.
      if (e->colourTexture != nullptr) e->colourTexture->Release();
      delete e;
      ReportRendererFailure();
      return nullptr;
    }
    if (depthFormat != 0 && device->CreateDepthStencilSurface(width, height, depthFormat, 0, 0, false,
                                                              &e->depthSurface) != d3d9::kOk) {
      // A missing depth surface is not fatal: the entry stays with colour only and keeps its
      // depthFormat, so the same request finds it again.
      e->depthSurface = nullptr;
    }
  }
  if (!keepFree) e->inUse = 1;
  if (last == nullptr) {
    s.first = e;
  } else {
    last->next = e;
  }
  return e;
}

// Names can repeat, and only the first match goes. The return is needed because the entry is freed
// and its next can no longer be read.
void RenderSurfaceManager::RemoveEntry(const char* name) {
  if (name == nullptr) return;
  for (RenderSurfaceEntry* e = SM().first; e != nullptr; e = e->next) {
    if (e->name == name) {
      DestroyEntry(e, false);
      return;
    }
  }
}

// With all set, everything after the entry goes too, while entries before it stay.
void RenderSurfaceManager::DestroyEntry(RenderSurfaceEntry* entry, bool all) {
  Surfaces& s = SM();
  if (entry == nullptr) return;
  if (all) {
    RenderSurfaceEntry* after = entry->next;
    while (after != nullptr) {
      RenderSurfaceEntry* next = after->next;
      ReleaseEntryObjects(after);
      delete after;
      after = next;
    }
    // Cuts off the freed tail, or the unlinking below would join the list to deleted entries.
    entry->next = nullptr;
  }
  if (s.first == entry) {
    s.first = entry->next;
  } else {
    for (RenderSurfaceEntry* e = s.first; e != nullptr; e = e->next) {
      if (e->next == entry) {
        e->next = entry->next;
        break;
      }
    }
  }
  ReleaseEntryObjects(entry);
  delete entry;
}

void RenderSurfaceManager::ReleaseAll() {
  if (SM().first != nullptr) DestroyEntry(SM().first, true);
  SM().current = nullptr;
}

// Frees nothing; it only lets AddEntry hand the entries out again.
void RenderSurfaceManager::ClearInUse() {
  for (RenderSurfaceEntry* e = SM().first; e != nullptr; e = e->next) e->inUse = 0;
}

RenderSurfaceEntry* RenderSurfaceManager::First() { return SM().first; }
RenderSurfaceEntry*& RenderSurfaceManager::Current() { return SM().current; }

int RenderSurfaceManager::EntryCount() {
  int n = 0;
  for (RenderSurfaceEntry* e = SM().first; e != nullptr; e = e->next) ++n;
  return n;
}

}  // namespace ShaderCore
