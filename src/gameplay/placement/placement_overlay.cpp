// What the object placement mode draws into the main view while the player
// builds: the preview's joint strings and the hook points near the hook.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gameplay/placement/object_placement.h"
#include "objects/physics_plugin/physics_render.h"
#include "objects/physics_plugin/physics_strings.h"
#include "render/framework/views.h"

using gob::GameObject;

namespace {

// DrawOverlay sets each corner half this length, 0.6, from the hook point, so the icon keeps its
// size in world units whatever the object's scale.
constexpr float kHookIconSide = 1.2f;
constexpr int32_t kTexel = 4096;
constexpr uint32_t kHookIconTextureFlags = 0xC0000;
// The main view, into which the Game draws its overlays.
constexpr int32_t kMainViewFlags = 1;

// Puts alpha in the top byte and the same level in the three bytes below, so Grey(0x80, 0x70)
// gives 0x80707070. Only alpha is clamped: a level above 255 would spill into the neighbouring
// bytes, so callers must keep it in range.
uint32_t Grey(uint32_t alpha, uint32_t level) {
  return (std::min(alpha, 255u) << 24) | (level << 16) | (level << 8) | level;
}

// Treats the matrix rows as axes and row 3 as the translation, and drops z because the strings are
// laid out in the play plane.
p2Vec2 Through(const cMatrix& m, float x, float y) {
  return p2Vec2(m.m[0][0] * x + m.m[1][0] * y + m.m[3][0], m.m[0][1] * x + m.m[1][1] * y + m.m[3][1]);
}

cMatrix RenderMatrixOf(const GameObject* o) {
  cMatrix m;
  o->UpdateRenderMatrix(&m, 0.0f, 0.0f);
  return m;
}

}  // namespace

// Releasing first lets this be called again without leaking the earlier handles. If the layer slot
// isn't found, the texture is kept but mHookIcon stays 0, and DrawOverlay then draws no icons.
void ObjectPlacementStyle::CreateHookIcon() {
  ReleaseHookIcon();
  PhysicsRenderServices* services = GetPhysicsRenderServices();
  if (services == nullptr) return;
  mHookIconTexture = services->LoadTexture(kHookIconTextureFlags, "hook_point_icon");
  const int32_t slot = services->FindLayerSlot("FE");
  if (slot >= 0) mHookIcon = services->CreateRenderObject(mHookIconTexture, slot, 0, "VLIT");
}

// The render object goes before the texture it was created with. Both handles are cleared even
// without services, so a second call does nothing.
void ObjectPlacementStyle::ReleaseHookIcon() {
  PhysicsRenderServices* services = GetPhysicsRenderServices();
  if (services != nullptr) {
    if (mHookIcon != 0) services->ReleaseRenderObject(mHookIcon);
    if (mHookIconTexture != nullptr) services->ReleaseTexture(mHookIconTexture);
  }
  mHookIcon = 0;
  mHookIconTexture = nullptr;
}

void ObjectPlacementStyle::RenderView(RFW::View* view, const int32_t* time) {
  if (view == nullptr || view->viewFlags != kMainViewFlags) return;
  DrawOverlay(view, time != nullptr ? *time : 0);
}

void ObjectPlacementStyle::DrawOverlay(void* view, int32_t clock) {
  if (GameObject* preview = Preview()) {
    GameObject* previous = nullptr;
    // The loop header moves previous along, so a part skipped by a continue still becomes the
    // previous one for the part after it.
    for (GameObject* part = preview; part != nullptr; previous = part, part = part->GetNextPart()) {
      if (part->part == nullptr) continue;
      const auto& joint = part->part->Physics.Joint;
      if (joint.Type != 2 && joint.Type != 5) continue;
      // Attach 1 ties the joint to the first part and 2 to the part before. On the first part
      // these give itself and null, which the next test drops.
      GameObject* other = joint.Attach == 1 ? preview : joint.Attach == 2 ? previous : nullptr;
      if (other == nullptr || other == part || other->part == nullptr) continue;
      const bool teleporter = part->part->Physics.Teleporter != 0;
      const auto& here = teleporter ? part->part->Physics.Circle.Pos : joint.Offset;
      const auto& there = teleporter ? other->part->Physics.Circle.Pos : joint.OffsetOnAttached;
      const cMatrix partMatrix = RenderMatrixOf(part), otherMatrix = RenderMatrixOf(other);
      const float fade = std::max(part->GetFade(), other->GetFade());
      for (int32_t string = 0; string < (joint.Type == 5 ? 2 : 1); ++string) {
        // Type 5 has two strings at opposite x. Unmirrored, string 0 uses x and string 1 uses -x;
        // a mirrored preview swaps them.
        const float flip = (mMirrored != 0) != (string != 0) ? -1.0f : 1.0f;
        const p2Vec2 a = Through(partMatrix, flip * here.X * mScale, here.Y * mScale);
        const p2Vec2 b = Through(otherMatrix, flip * there.X * mScale, there.Y * mScale);
        gob::AddStringSegment(view, gob::StringCurve(a, b, joint.MaxDistance * mScale), fade, teleporter);
      }
    }
  }
  PhysicsRenderServices* services = GetPhysicsRenderServices();
  if (services == nullptr || mHookIcon == 0 || mHookCount <= 0) return;
  // A snapped point pulses five times a second.
  const uint32_t pulse = static_cast<uint32_t>(
      127 + static_cast<int32_t>(64.0f * std::sin(static_cast<float>(clock) * 0.000333333f * 31.4159f)));
  std::vector<PrimitiveVertex> quads;
  const float half = kHookIconSide / 2;
  const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  const int32_t texels[4][2] = {{0, kTexel}, {kTexel, kTexel}, {kTexel, 0}, {0, 0}};
  for (int32_t i = 0; i < std::min(mHookCount, kMaxHookPoints); ++i) {
    const HookPointRecord& h = mHooks[i];
    // The pulse runs from 63 to 191, so it fits Grey's byte. Other points keep level 0x70 and fade
    // through alpha: brightness 0.5 gives alpha 64.
    const uint32_t colour =
        h.snapped ? Grey(0x80, pulse)
                  : Grey(static_cast<uint32_t>(std::clamp(h.brightness, 0.0f, 1.0f) * 128.0f), 0x70);
    for (int k = 0; k < 4; ++k) {
      PrimitiveVertex v;
      v.x = h.x + corners[k][0];
      v.y = h.y + corners[k][1];
      v.z = 0.0f;
      v.colour = colour;
      v.u = texels[k][0];
      v.v = texels[k][1];
      quads.push_back(v);
    }
  }
  TransientPrimitive p;
  p.kind = TransientPrimitive::kQuads;
  p.renderObject = mHookIcon;
  // The primitive points into quads rather than holding the vertices, so quads must not grow or go
  // away before SubmitPrimitive returns.
  p.vertices = quads.data();
  p.count = static_cast<int32_t>(quads.size());
  services->SubmitPrimitive(view, p);
}
