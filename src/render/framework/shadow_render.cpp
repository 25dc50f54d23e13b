/*
 * Sets up a shadow map each frame: two render targets, the render objects that draw into them, and
 * a light view looking straight down on a region taken from a parameter block. Start creates the
 * objects; after that BeginFrame has to run before RenderFrame in every frame. BeginFrame declares
 * the targets and latches the block, and RenderFrame narrows the region to what the main view sees
 * and writes the light's matrices for both targets. One static State carries everything between
 * these steps, and the accessors at the end expose it to the code that draws casters.
 */
#include "render/framework/shadow_render.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "render/framework/render_layers.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

constexpr const char* kShadowTargetName = "shadow";
constexpr const char* kTileTargetName = "shadowtile0";
constexpr const char* kShadowTextureName = "FSShadowTex";
constexpr std::uint32_t kTargetFlags = ShaderCore::kTargetClearDepth | ShaderCore::kTargetClearColour;
constexpr int kTargetFormat = 21;
// The texture's resolve asks for the tile target to be cleared again.
constexpr std::uint32_t kTileBindFlags = 16;
// Stands in when the shader core's far clip limit is not positive.
constexpr float kDefaultFarClipLimit = 100000.0f;
constexpr float kFloatMax = std::numeric_limits<float>::max();

// Render-object words.
constexpr std::uint32_t kBindTextures = 1u << 4;
constexpr std::uint32_t kAlphaBlend = 1u << 6;
// The mode field is five bits wide, 11 to 15, as the mask in MakeObject shows.
constexpr std::uint32_t kBlendModeShift = 11;
// The alpha and depth settings share depthWord: alpha test in bit 0, its compare in bits 1 to 3,
// its reference in 4 to 11, then the depth test in 16, its compare in 17 to 19 and the depth write
// in 20.
constexpr std::uint32_t kAlphaTest = 1u << 0;
constexpr std::uint32_t kAlphaCompareShift = 1;
constexpr std::uint32_t kAlphaReferenceShift = 4;
constexpr std::uint32_t kDepthTest = 1u << 16;
constexpr std::uint32_t kDepthCompareShift = 17;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint32_t kDepthBit27 = 1u << 27;
// The same two address bits that SetStageWrap sets for clamping in U (0x40) and V (0x80).
constexpr std::uint8_t kClampUV = 0xc0;

// Position and colour, in pixels of the target, never culled or clipped.
constexpr std::uint32_t kFrameFormat = ShaderCore::kFormatPosition | ShaderCore::kFormatColour;
constexpr std::uint32_t kFrameFlags = ShaderCore::kCommandNoCull | ShaderCore::kCommandNoClip;

// The block's values as BeginFrame took them over. RenderFrame and IsActive read these, so a new
// block set in mid-frame has no effect until the next BeginFrame. sampleXExtent does not come from
// the block: it records the x extent that the sample line was built for.
struct Latched {
  cVector position{};
  cVector extents{};
  float height = 0.0f;
  float nearDistance = 0.0f;
  float farDistance = 0.0f;
  float rotation = 0.0f;
  std::uint32_t flags = 0;
  float sampleXExtent = 0.0f;
};

struct State {
  ShadowParameterBlock block{};
  Latched latched;
  cVector samples[ShadowRender::kSamplePoints] = {};

  int shadowSlot = -1;
  int tileSlot = -1;
  // The frame number whose targets were declared; valid while `declared`.
  bool declared = false;
  std::uint32_t declaredFrame = 0;

  // Shared by the tile target, which is bound to it, and by mapObject, which is created with it.
  ShaderCore::EngineTexture* texture = nullptr;
  bool haveObjects = false;
  RenderObjectHandle casterObject = 0;
  RenderObjectHandle frameObject = 0;
  RenderObjectHandle mapObject = 0;

  RFW::View shadowView;
  RFW::View tileView;
  std::uint32_t tileCode = 0;
  std::uint32_t running = 0;
  // The minimum starts above the maximum, so the box is empty until FitRegion first fills it.
  ShaderCore::Box casterBox{{kFloatMax, kFloatMax, kFloatMax, 0.0f},
                            {-kFloatMax, -kFloatMax, -kFloatMax, 0.0f}};
  // Borrowed from the FrameData passed to RenderFrame, not owned.
  const RFW::View* mainView = nullptr;
  cMatrix lightViewProjection = cMatrix::kIdentity;
  cVector cameraCentre{};
  float fittedXExtent = 0.0f;
};

State& S() {
  static State state;
  return state;
}

// Byte 0 is the lowest: flags of 0x01000000 give 1 for byte 3 and 0 for byte 1.
std::uint8_t FlagByte(std::uint32_t flags, int byte) {
  return static_cast<std::uint8_t>(flags >> (8 * byte));
}
bool ShadowsDisabled(const Latched& l) { return FlagByte(l.flags, 1) != 0; }
// A zero x or z extent is how a block says that there is no region. It would also collapse the
// light's projection, and SetupLightView divides by the width fitted from x. The y extent plays no
// part in the test.
bool HasExtent(const cVector& extents) { return extents.x != 0.0f && extents.z != 0.0f; }

// The frame number matters as well as the flag: if a frame passes without BeginFrame, the flag is
// still set from the earlier one but its targets are out of date.
bool DeclaredThisFrame() {
  const State& s = S();
  return s.declared && s.declaredFrame == ShaderCore::GetFrameNumber();
}

cMatrix Times(const cMatrix& a, const cMatrix& b) {
  cMatrix out;
  cMatrix::Multiply(out, a, b);
  return out;
}

// RenderLayers::Init makes SHADOWMAP with fixed list 0, so the existing layer is found and the
// list passed here is overridden, even the caster object's 2. The keys 8, 9 and 10 then decide the
// order: casters, edge frame, map.
RenderObjectHandle MakeObject(ShaderCore::EngineTexture* texture, std::int16_t key, std::int32_t list,
                              const char* shader) {
  RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate("SHADOWMAP", -1);
  const std::uint16_t slot = RFW::RenderLayers::GetSlot(layer, key, list);
  const RenderObjectHandle handle =
      ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectOrdered, shader);
  if (RenderObject* o = ShaderCore::GetRenderObject(handle)) {
    // The old mode is masked out first; OR-ing 1 into a leftover mode would blend the two values.
    o->blendWord = (o->blendWord & ~(kAlphaBlend | (31u << kBlendModeShift))) | (1u << kBlendModeShift);
    o->writeMask = 0;
  }
  return handle;
}

// Goes through RenderLayers rather than straight to the shader core, so the layer slots are freed
// along with the objects.
void ReleaseObjects(State& s) {
  if (s.haveObjects) {
    RFW::RenderLayers::ReleaseRenderObject(s.casterObject);
    RFW::RenderLayers::ReleaseRenderObject(s.frameObject);
    RFW::RenderLayers::ReleaseRenderObject(s.mapObject);
  }
  s.haveObjects = false;
  // The shader core's released-texture marker is not a texture held here, so it is only forgotten.
  if (s.texture != nullptr && s.texture != ShaderCore::ReleasedTexture()) {
    ShaderCore::EngineTextureManager::Release(&s.texture);
  }
  s.texture = nullptr;
}

// The texture has to come first because mapObject is created with it. Each handle is checked
// through GetRenderObject, so an object that could not be made is skipped rather than written to.
void CreateObjects(State& s) {
  s.texture = ShaderCore::EngineTextureManager::FindOrCreate(kShadowTextureName);

  s.casterObject = MakeObject(ShaderCore::NoTexture, 8, 2, "shadertype_shadow_id");
  if (RenderObject* o = ShaderCore::GetRenderObject(s.casterObject)) {
    // Together these fields are 0xE0FFF. After they are cleared, depth compare 3, depth write and
    // alpha compare 1 are set, 0x160002 in all, so the alpha test stays off. Bits outside both
    // masks, the depth test among them, keep the values the object was created with.
    const std::uint32_t cleared = kAlphaTest | (7u << kAlphaCompareShift) | (0xffu << kAlphaReferenceShift) |
                                  (7u << kDepthCompareShift);
    o->depthWord =
        (o->depthWord & ~cleared) | (3u << kDepthCompareShift) | kDepthWrite | (1u << kAlphaCompareShift);
    o->blendWord &= ~kBindTextures;
  }

  s.frameObject = MakeObject(ShaderCore::NoTexture, 9, 0, "VLIT");
  if (RenderObject* o = ShaderCore::GetRenderObject(s.frameObject)) {
    // With neither test nor write of depth, the ring is drawn whatever depth the target holds.
    o->depthWord &= ~(kDepthTest | kDepthWrite);
    o->blendWord &= ~kBindTextures;
  }

  s.mapObject = MakeObject(s.texture, 10, 0, "VLIT");
  if (RenderObject* o = ShaderCore::GetRenderObject(s.mapObject)) {
    o->stages[0].addressByte |= kClampUV;
    o->depthWord |= kDepthWrite | kDepthBit27;
  }
  ShaderCore::SetRenderObjectStageParam(s.mapObject, 1);
  s.haveObjects = true;
}

// Leaves sampleXExtent alone, since BuildSampleLine compares it with the new extent to see whether
// the samples still fit.
void Latch(State& s) {
  const ShadowParameterBlock& b = s.block;
  Latched& l = s.latched;
  l.height = b.lightHeight;
  l.nearDistance = b.lightNear;
  l.farDistance = b.lightFar;
  l.extents = cVector{b.extents[0], b.extents[1], b.extents[2], 0.0f};
  l.rotation = b.rotation;
  l.position = cVector{b.position[0], b.position[1], b.position[2], 0.0f};
  l.flags = b.flags;
}

// Spreads the samples along x at the region's negative z edge, centred on zero and not yet rotated
// or moved. With an x extent of 118 the step is 2: sample 0 lies at -59, sample 1 at -57 and
// sample 59 at 59.
void BuildSampleLine(State& s) {
  const cVector& e = s.latched.extents;
  if (e.x == s.latched.sampleXExtent) return;
  for (int i = 0; i < ShadowRender::kSamplePoints; ++i) {
    s.samples[i] = cVector{static_cast<float>(i) * e.x / 59.0f - e.x / 2.0f, e.y, -e.z / 2.0f, 1.0f};
  }
  s.latched.sampleXExtent = e.x;
}

// The tile target's outermost ring of pixels stays empty, so lookups that
// clamp at the map's edge find no caster.
void DrawEdgeFrame(const State& s) {
  const float w = static_cast<float>(ShaderCore::GetRenderTargetWidth(s.shadowSlot));
  const float h = static_cast<float>(ShaderCore::GetRenderTargetHeight(s.shadowSlot));
  // A strip that alternates outer and inner corners and repeats the first pair to close the ring:
  // ten vertices, eight triangles, two for each side. For a target 512 wide, the band runs from 0
  // to 1 on the left and from 511 to 513 on the right, so it reaches past the far edge.
  const float ring[10][2] = {{0, 0},         {1, 1},     {w + 1, 0}, {w - 1, 1}, {w + 1, h + 1},
                             {w - 1, h - 1}, {0, h + 1}, {1, h - 1}, {0, 0},     {1, 1}};
  ShaderCore::Vertex v[10] = {};
  for (int i = 0; i < 10; ++i) {
    v[i].x = ring[i][0];
    v[i].y = ring[i][1];
    v[i].w = 1.0f;
    v[i].colour = 0;
  }
  ShaderCore::PrimitiveBuilder builder;
  // If no primitive can be started, the ring is left out and BeginFrame carries on.
  if (!ShaderCore::BeginPrimitive(&builder, kFrameFormat)) return;
  ShaderCore::AddStrip(v, &builder, 10);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder)) {
    ShaderCore::SubmitPrimitive(kFrameFlags, s.frameObject, p);
  }
}

void BindTileTexture(const State& s) {
  ShaderCore::BindRenderTargetTexture(s.tileSlot, kTileBindFlags, s.texture);
}

// The x of the point carried through the view-projection, after the divide;
// points behind the viewer are never seen (NaN compares false).
float ProjectedX(const cMatrix& m, const cVector& p) {
  // The point is a row vector with w taken as 1: translation sits in row 3, and column 3 gives the
  // divisor.
  const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
  const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
  return w > 0.0f ? x / w : std::numeric_limits<float>::quiet_NaN();
}

// Finds which stretch of the region's x axis the main view can see and centres the light camera on
// it. The caster box still covers the whole extents, not the fitted stretch.
void FitRegion(State& s) {
  const Latched& l = s.latched;
  const cVector& e = l.extents;
  const cVector& p = l.position;
  s.casterBox.min = cVector{p.x - e.x / 2.0f, p.y, p.z - e.z / 2.0f, 0.0f};
  s.casterBox.max = cVector{p.x + e.x / 2.0f, p.y, p.z + e.z / 2.0f, 0.0f};

  const float c = std::cos(l.rotation);
  const float sn = std::sin(l.rotation);
  // The whole width, kept as it is when no main view has been found yet.
  float low = -e.x / 2.0f;
  float high = e.x / 2.0f;
  if (s.mainView != nullptr) {
    const cMatrix& vp = s.mainView->viewProjection;
    auto seenX = [&](int i) {
      const cVector& q = s.samples[i];
      // Turns the sample's x and z by the region's rotation and then moves them to its position,
      // since the samples are stored in the region's own frame.
      return ProjectedX(vp, cVector{q.x * c - q.z * sn + p.x, q.y + e.y, q.x * sn + q.z * c + p.z, 1.0f});
    };
    constexpr int kLast = ShadowRender::kSamplePoints - 1;
    // The line is walked the way the view sees it, from its left edge to
    // its right: a view that faces the region's far side sees the samples
    // in reverse order and would otherwise keep a sliver at one end.
    const bool reversed = seenX(0) > seenX(kLast);
    auto sampleAt = [&](int k) { return reversed ? kLast - k : k; };
    int enter = -1;
    int leave = kLast;
    for (int k = 0; k <= kLast; ++k) {
      const float x = seenX(sampleAt(k));
      // enter becomes the first sample right of the view's left edge and leave the first one past
      // its right edge. A NaN satisfies neither test, so samples behind the viewer are passed
      // over.
      if (enter < 0 && x > -1.0f) enter = k;
      if (x > 1.0f) {
        leave = k;
        break;
      }
    }
    // Five samples of margin on each side, held within the line. With enter 20 and leave 35 the
    // range is 15 to 40; with an enter of 3, or of -1 when no sample qualified, it starts at 0.
    const int first = enter - 5 > 0 ? enter - 5 : 0;
    const int last = leave + 5 < kLast ? leave + 5 : kLast;
    // A view that sees the line out of order keeps the whole region.
    if (last > first) {
      // A reversed walk meets the larger x first, hence the minimum and maximum. For an x extent
      // of 118, samples 15 and 40 give low -29 and high 21.
      low = std::fmin(s.samples[sampleAt(first)].x, s.samples[sampleAt(last)].x);
      high = std::fmax(s.samples[sampleAt(first)].x, s.samples[sampleAt(last)].x);
    }
  }
  // Continuing those numbers, the middle is -4 and the fitted width 50. The centre moves by the
  // middle along the rotated x axis, so with no rotation a region at x = 100 gets its camera at
  // 96.
  const float middle = (low + high) / 2.0f;
  s.cameraCentre = cVector{p.x + middle * c, p.y, p.z + middle * sn, 0.0f};
  s.fittedXExtent = high - low;
}

// Needs FitRegion first, for cameraCentre and for fittedXExtent, which it divides by. RenderFrame
// calls it once per target with that target's own view, so each camera keeps its own near and far
// from frame to frame.
void SetupLightView(State& s, RFW::View& view, int slot) {
  const Latched& l = s.latched;
  RFW::ViewCamera& camera = view.camera;
  view.target = slot;
  camera.position = cVector{s.cameraCentre.x, l.height, s.cameraCentre.z, 0.0f};
  camera.direction = cVector{0.0f, -1.0f, 0.0f, 0.0f};
  camera.right = cVector{-1.0f, 0.0f, 0.0f, 0.0f};
  camera.up = cVector{0.0f, 0.0f, -1.0f, 0.0f};
  camera.aspect = l.extents.z / s.fittedXExtent;
  camera.halfAngleH = 0.5f * std::atan((l.extents.z * 0.5f) / (l.extents.y - l.height));
  camera.halfAngleV = std::atan(std::tan(camera.halfAngleH) / camera.aspect);
  const float t = std::tan(camera.halfAngleV);
  camera.tanSquaredV = t * t;
  // Near is checked against the far already in the camera, and far then against the near just
  // settled. With a camera at 1 and 1000 and a block asking for 50 and 10, near becomes 50, far is
  // refused, and the pair ends as 50 and 1000.
  if (l.nearDistance >= 0.0f && l.nearDistance < camera.far) camera.near = l.nearDistance;
  if (l.farDistance > camera.near) {
    float limit = ShaderCore::FarClipLimit();
    // Written as a negation so that a NaN limit falls back to the default too.
    if (!(limit > 0.0f)) limit = kDefaultFarClipLimit;
    camera.far = std::fmin(l.farDistance, limit);
  }
  RFW::View::SetupCamera(camera);

  // The near and far just accepted: an unusable pair from the block keeps
  // the last good one instead of a degenerate projection.
  view.projection = RFW::OrthographicMatrix(-s.fittedXExtent / 2.0f, s.fittedXExtent / 2.0f,
                                            -l.extents.z / 2.0f, l.extents.z / 2.0f, camera.near, camera.far);
  view.viewMatrix = camera.viewMatrix;
  view.viewProjection = Times(view.viewMatrix, view.projection);
  view.cullViewProjection = view.viewProjection;
  view.pixelViewProjection = view.viewProjection;
  view.frameViewMatrix = ShaderCore::AllocFrameMatrix(view.viewMatrix);
  // Casters' commands carry their world matrix, which the target's camera
  // projection carries on into the light's clip space.
  ShaderCore::CameraProjection(slot) = view.viewProjection;
  ShaderCore::CameraIsPerspective(slot) = false;
  ShaderCore::SetTargetMatrices(slot, &view.viewMatrix, &view.viewProjection, &view.projection);
}

}  // namespace

ShadowRender& ShadowRender::Get() {
  static ShadowRender module;
  return module;
}

// Forgets the old handles instead of releasing them. With haveObjects false, the ReleaseObjects
// call in Start skips them, so a stale handle cannot release something in the new pools.
ModuleResult ShadowRender::Init(void*) {
  // The render objects and textures of an earlier run went with the pools
  // that the framework has just made anew.
  State& s = S();
  s.haveObjects = false;
  s.texture = nullptr;
  s.declared = false;
  s.mainView = nullptr;
  return ModuleResult::Done;
}

// May be called repeatedly: the previous objects and texture are released before new ones are
// made. On the fallback path nothing is created. The zeroed block has no extent, so shadows stay
// off until SetParameterBlock supplies a region.
ModuleResult ShadowRender::Start() {
  if (ShaderCore::FallbackPath()) return ModuleResult::Done;
  State& s = S();
  s.tileCode = 0;
  s.running = 0;
  ReleaseObjects(s);
  CreateObjects(s);
  s.block = ShadowParameterBlock{};
  s.latched.flags = 0;
  s.latched.extents = cVector{};
  // Zeroed along with the samples, so the first region with a non-zero x extent rebuilds the line.
  s.latched.sampleXExtent = 0.0f;
  for (cVector& sample : s.samples) sample = cVector{};
  s.declared = false;
  return ModuleResult::Done;
}

// Only stores the block; BeginFrame latches it.
void ShadowRender::SetParameterBlock(const ShadowParameterBlock& block) { S().block = block; }

// Copies the words bit for bit, so they must follow the memory layout of ShadowParameterBlock.
void ShadowRender::SetParameterBlock(const std::uint32_t (&words)[kParameterWords]) {
  std::memcpy(&S().block, words, sizeof(ShadowParameterBlock));
}

// declared is cleared first and set again only at the very end, so whichever early return is
// taken, IsActive and RenderFrame see a frame without a map.
void ShadowRender::BeginFrame() {
  State& s = S();
  s.declared = false;
  if (ShaderCore::FallbackPath()) return;
  const cVector blockExtents{s.block.extents[0], s.block.extents[1], s.block.extents[2], 0.0f};
  if (!HasExtent(blockExtents)) {
    // Latched all the same: the module's own view of the region must turn
    // off with the block, or the last region would stay active.
    Latch(s);
    ShaderCore::SetShadowMapTexture(nullptr);
    return;
  }

  // Remembered because the steps below switch targets; the frame's own target has to be current
  // again on return.
  const int previous = ShaderCore::GetCurrentRenderTarget();
  const ShaderCore::RenderTarget* current = ShaderCore::GetRenderTarget(previous);
  if (current != nullptr) {
    s.shadowSlot =
        ShaderCore::CreateRenderTarget(kShadowTargetName, 0, 0, kTargetWidth, kTargetHeight, kTargetFlags,
                                       previous, kTargetFormat, current->extra, 0, 0);
    // Not attempted when the shadow target failed, as the map needs both.
    s.tileSlot = s.shadowSlot < 0 ? -1
                                  : ShaderCore::CreateRenderTarget(kTileTargetName, 0, 0, kTargetWidth,
                                                                   kTargetHeight, kTargetFlags, previous,
                                                                   kTargetFormat, current->extra, 0, 0);
  }
  if (current == nullptr || s.shadowSlot < 0 || s.tileSlot < 0) {
    // Without its targets (or a current one to return to) there is no map
    // this frame; what is drawn goes on where it was going.
    Latch(s);
    ShaderCore::SetShadowMapTexture(nullptr);
    return;
  }

  ShaderCore::SetRenderTarget(s.shadowSlot);
  // Both counters restart at 1 each time the targets are declared; callers can change them in
  // between through the references handed out below.
  s.tileCode = 1;
  s.running = 1;
  BindTileTexture(s);
  ShaderCore::SetRenderTarget(s.tileSlot);
  DrawEdgeFrame(s);
  // Back to the shadow target for the map object's command, after the ring has gone into the tile
  // target.
  ShaderCore::SetRenderTarget(s.shadowSlot);
  ShaderCore::SubmitEmptyCommand(s.mapObject);

  Latch(s);
  // Has to follow Latch, since it reads the latched extents.
  BuildSampleLine(s);

  ShaderCore::SetRenderTarget(previous);
  ShaderCore::SetShadowMapTexture(s.texture);
  s.declared = true;
  s.declaredFrame = ShaderCore::GetFrameNumber();
}

// The main view is picked up before the early return, so it is remembered even in a frame without
// shadows. As in BeginFrame, the current target is restored at the end.
ModuleResult ShadowRender::RenderFrame(RFW::FrameData* frame, const std::int32_t*) {
  State& s = S();
  if (frame != nullptr) {
    for (std::int32_t i = 0; i < frame->viewCount && i < RFW::kMaxViews; ++i) {
      // An exact comparison, not a bit test: a view with further flags set does not count, and the
      // first match wins.
      if (frame->views[i].viewFlags == 1) {
        s.mainView = &frame->views[i];
        break;
      }
    }
  }
  if (ShaderCore::FallbackPath() || !HasExtent(s.latched.extents) || !DeclaredThisFrame()) {
    return ModuleResult::Done;
  }
  const int previous = ShaderCore::GetCurrentRenderTarget();
  ShaderCore::SetRenderTarget(s.shadowSlot);
  FitRegion(s);
  SetupLightView(s, s.shadowView, s.shadowSlot);
  s.lightViewProjection = Times(s.shadowView.camera.viewMatrix, s.shadowView.projection);
  // Same region and same light, written again for the tile target so that both targets carry
  // matching matrices.
  SetupLightView(s, s.tileView, s.tileSlot);
  ShaderCore::SetRenderTarget(previous);
  return ModuleResult::Done;
}

// Flag byte 1 is tested here but not in RenderFrame, so a block with flags 0x100 still gets its
// light views set up while this answers false.
bool ShadowRender::IsActive() {
  const State& s = S();
  return !ShaderCore::FallbackPath() && !ShadowsDisabled(s.latched) && HasExtent(s.latched.extents) &&
         DeclaredThisFrame();
}

// Flag byte 3 has to be exactly 1; a value of 2 does not count. Whether shadows are active is a
// separate question for IsActive.
bool ShadowRender::SkinCastersWanted() { return FlagByte(S().latched.flags, 3) == 1; }

RFW::View& ShadowRender::ShadowView() { return S().shadowView; }
RFW::View& ShadowRender::TileView() { return S().tileView; }
int ShadowRender::ShadowTarget() { return S().shadowSlot; }
int ShadowRender::TileTarget() { return S().tileSlot; }
// Start replaces the object, so a handle kept from before it no longer stands for the caster
// object.
ShaderCore::RenderObjectHandle ShadowRender::CasterObject() { return S().casterObject; }
std::uint32_t& ShadowRender::TileCodeCounter() { return S().tileCode; }
std::uint32_t& ShadowRender::RunningCounter() { return S().running; }
const ShaderCore::Box& ShadowRender::CasterBox() { return S().casterBox; }
const cMatrix& ShadowRender::LightViewProjection() { return S().lightViewProjection; }
const cVector& ShadowRender::CameraCentre() { return S().cameraCentre; }
// Zero until RenderFrame first fits a region; in frames without a map it keeps the last fitted
// width.
float ShadowRender::FittedXExtent() { return S().fittedXExtent; }
