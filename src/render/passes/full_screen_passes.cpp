/*
 * Sets up the passes that cover a view's whole target, and draws two of them: the fade and the
 * colour look-up. Start makes a pass's render objects and a have flag keeps a second Start from
 * making them twice; where there is a Stop, it gives them back. StartFade sets the state that
 * RenderViewAt then advances by the render clock, while Activate and Deactivate keep the list of
 * look-up tables from which CLUTRender::RenderView picks by id. Both draw only for the main view,
 * through SubmitScreenQuad. The safe-zone, bloom and motion-blur passes create objects but submit
 * nothing.
 */
#include "render/passes/full_screen_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/math/vector_maths.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/textures/texture_manager.h"

namespace RFW {

namespace {

using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

// Render-object words: alpha blending and bound textures (blend word),
// depth test, depth writes and the depth compare code (depth word).
constexpr std::uint32_t kAlphaBlend = 1u << 6;
constexpr std::uint32_t kBindTextures = 0x10;
constexpr std::uint32_t kDepthTest = 1u << 16;
constexpr std::uint32_t kDepthWrite = 1u << 20;
// The compare code takes three bits, 17 to 19, between the test bit and the write bit.
constexpr std::uint32_t kDepthCompareShift = 17;
constexpr std::uint32_t kQuadFormat = 26;
constexpr std::uint32_t kQuadFlags = 0x8030;

// The slot, found from the layer, key and list, is fixed when the object is created. The caller
// owns the handle and gives it back through Release.
RenderObjectHandle MakeObject(const char* layerName, std::int32_t fixedList, std::int16_t key,
                              std::int32_t list, ShaderCore::EngineTexture* texture, std::uint32_t kind,
                              const char* shader) {
  RenderLayer* layer = RenderLayers::FindOrCreate(layerName, fixedList);
  const std::uint16_t slot = RenderLayers::GetSlot(layer, key, list);
  return ShaderCore::CreateRenderObject(texture, slot, kind, shader);
}

// Test and write are both set or cleared on each call, so a caller must pass the state it wants
// for both. A negative compareCode keeps the compare bits the object already has, and a handle
// without an object is ignored.
void SetDepth(RenderObjectHandle handle, bool test, bool write, std::int32_t compareCode = -1) {
  RenderObject* o = ShaderCore::GetRenderObject(handle);
  if (o == nullptr) return;
  o->depthWord = test ? o->depthWord | kDepthTest : o->depthWord & ~kDepthTest;
  o->depthWord = write ? o->depthWord | kDepthWrite : o->depthWord & ~kDepthWrite;
  if (compareCode >= 0) {
    // The old code is cleared before the new one goes in, or the two would be mixed. Code 1
    // becomes 1 << 17, and the mask with 7 keeps a larger number from reaching the write bit.
    o->depthWord = (o->depthWord & ~(7u << kDepthCompareShift)) |
                   (static_cast<std::uint32_t>(compareCode & 7) << kDepthCompareShift);
  }
}

// Like SetDepth, this writes both bits on each call and leaves the rest of the word as it was.
void SetBlend(RenderObjectHandle handle, bool alphaBlend, bool bindTextures) {
  RenderObject* o = ShaderCore::GetRenderObject(handle);
  if (o == nullptr) return;
  o->blendWord = alphaBlend ? o->blendWord | kAlphaBlend : o->blendWord & ~kAlphaBlend;
  o->blendWord = bindTextures ? o->blendWord | kBindTextures : o->blendWord & ~kBindTextures;
}

void Release(RenderObjectHandle& handle) { RenderLayers::ReleaseRenderObject(handle); }

// Exchanges the lowest and the third byte; green and the top byte stay. 0x00112233 becomes
// 0x00332211.
std::uint32_t SwapRedBlue(std::uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// One quad over the view's target at depth -1, corners (0, 0), (0, h),
// (w, h), (w, 0).
void SubmitScreenQuad(const View* view, RenderObjectHandle handle, std::uint32_t vertexColour) {
  // The size is read from the target on each call, so the quad follows a target whose size differs
  // between views or frames.
  const float w = static_cast<float>(ShaderCore::GetRenderTargetWidth(view->target));
  const float h = static_cast<float>(ShaderCore::GetRenderTargetHeight(view->target));
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kQuadFormat)) return;
  // The four arrays are read by the same index, one entry per corner, so the texture coordinates
  // must keep the order of the positions: corner 2 is (w, h) with (1, 1).
  const float xs[4] = {0, 0, w, w}, ys[4] = {0, h, h, 0}, us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 1, 0};
  ShaderCore::Vertex v[4] = {};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = -1.0f;
    v[i].w = 1.0f;
    ShaderCore::SetPackedTexCoords(&v[i], 0, us[i], vs[i]);
    v[i].colour = vertexColour;
  }
  ShaderCore::AddQuadArray(v, &builder);
  // EndPrimitive can give null, and then there is nothing to submit.
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder)) {
    ShaderCore::SubmitPrimitive(kQuadFlags, handle, p);
  }
}

}  // namespace

// viewFlags must be exactly 1, so a view with a further flag set does not count. Null is accepted
// and gives false.
bool IsMainView(const View* view) {
  return view != nullptr && view->viewFlags == 1 && view->cameraIndex == 0;
}

// ---- fade ----

FadeRender::FadeRender() { SetUpdatePass(1); }

ModuleResult FadeRender::Init(void* data) {
  initData = data;
  SetUpdatePass(1);
  lastClock = 0;
  active = false;
  elapsed = duration = level = 0.0f;
  towardsColour = false;
  colour = 0;
  // Stands in as the previous step if the very first one has to be estimated in RenderViewAt.
  lastStep = 0.1f;
  return ModuleResult::Done;
}

ModuleResult FadeRender::Start() {
  if (haveObject) return ModuleResult::Done;
  renderObject =
      MakeObject("BLOOM", -1, 144, 2, ShaderCore::NoTexture, ShaderCore::kRenderObjectBatched, "VLIT");
  ShaderCore::SetRenderObjectShaderMode(renderObject, 3);
  // With textures unbound, what is drawn comes from the vertex colour, whose top byte carries the
  // fade's alpha.
  SetBlend(renderObject, true, false);
  SetDepth(renderObject, false, false);
  if (RenderObject* o = ShaderCore::GetRenderObject(renderObject)) o->writeMask = 0xFF000000u;
  haveObject = true;
  return ModuleResult::Done;
}

// Only the render object goes. The fade's state stays, so after another Start it carries on where
// it was.
ModuleResult FadeRender::Stop() {
  if (haveObject) Release(renderObject);
  haveObject = false;
  return ModuleResult::Done;
}

ModuleResult FadeRender::RenderView(View* view, const std::int32_t*) {
  return RenderViewAt(view, TimeManager::RenderTime());
}

// Takes the clock as an argument, apart from RenderView, which supplies the current one. Views
// other than the main one return before touching any state; otherwise one frame with several views
// would advance the fade several times.
ModuleResult FadeRender::RenderViewAt(View* view, std::int32_t renderClock) {
  if (!IsMainView(view)) return ModuleResult::Done;
  if (duration > elapsed) {
    // The clock runs at 3000 ticks a second: dividing by 3 gives whole milliseconds. A difference
    // of 50 ticks gives 16 ms, so dt is 0.016.
    float dt = static_cast<float>((renderClock - lastClock) / 3) * 0.001f;
    if (dt < 0.0f) {
      // The clock went backwards; a tiny positive step keeps the fade from running in reverse.
      dt = 0.0001f;
    } else if (dt >= 1.0f) {
      // After a gap of a second or more the fade would jump, so the step is guessed as a tenth
      // more than the last one: 0.016 becomes 0.0176. The guess is stored in lastStep, so repeated
      // gaps grow from it.
      dt = lastStep * 1.1f;
    }
    elapsed += dt;
    if (elapsed >= duration) {
      elapsed = duration;
      // A finished fade away from the colour has nothing left to draw. One towards the colour
      // stays active, and its last level of 1 goes on covering the view.
      if (!towardsColour) active = false;
    }
    lastStep = dt;
    level = towardsColour ? elapsed / duration : 1.0f - elapsed / duration;
  }
  // Kept up to date even when no fade is running, so that the first step of a new fade is measured
  // from the last frame and not from the end of the previous fade.
  lastClock = renderClock;
  if (active && haveObject) {
    // The mask drops the request's own top byte, and the alpha worked out from the level takes its
    // place.
    SubmitScreenQuad(view, renderObject, (AlphaOfLevel(level) << 24) | SwapRedBlue(colour & 0xFFFFFFu));
  }
  return ModuleResult::Done;
}

void FadeRender::StartFade(FadeRender* fader, const FadeRequest& request) {
  if (fader == nullptr) return;
  fader->colour = request.colour;
  fader->duration = request.duration;
  fader->towardsColour = request.mode == 1;
  if (request.immediate != 0) {
    // Starts the fade from its beginning, whatever the level on screen is now.
    fader->elapsed = 0.0f;
  } else {
    // Picks the elapsed time at which the new fade has the level now on screen, so that nothing
    // jumps. With a level of 0.25 and a duration of 2, a fade towards the colour starts at 0.5 and
    // one away from it at 1.5; both give 0.25 again in RenderViewAt.
    fader->elapsed =
        fader->towardsColour ? fader->level * fader->duration : (1.0f - fader->level) * fader->duration;
  }
  fader->active = true;
  // Less than a hundredth of a second left counts as done, and the final state is set at once.
  // Zeroing both times makes RenderViewAt skip its step, so a request with a duration of 0 never
  // reaches the division by duration.
  if (fader->duration - fader->elapsed < 0.01f) {
    fader->level = fader->towardsColour ? 1.0f : 0.0f;
    fader->active = fader->towardsColour;
    fader->duration = fader->elapsed = 0.0f;
  }
}

// Eases out: alpha rises quickly at first and slowly near the end. Level 0 gives 0, 0.5 gives (1 -
// 0.25) * 128 = 96, and 1 gives 128. The clamp keeps the result within 0 to 128, so the shift into
// the top byte loses nothing.
std::uint32_t FadeRender::AlphaOfLevel(float level) {
  const float clamped = std::min(1.0f, std::max(0.0f, level));
  const float rest = 1.0f - clamped;
  return static_cast<std::uint32_t>((1.0f - rest * rest) * 128.0f);
}

// ---- colour look-up ----

CLUTRender::CLUTRender() = default;

CLUTRender::~CLUTRender() {
  // The registration holds a pointer to this object, so it must not outlive it.
  if (registered_) SAS::UnregisterTypeHandler(this);
}

ModuleResult CLUTRender::Init(void*) {
  currentTable = previousTable = 0;
  tables_.clear();
  return ModuleResult::Done;
}

ModuleResult CLUTRender::Start() {
  if (!haveObject_) {
    // The object's own texture is the copy of the target; the look-up tables go on stages 1 and 2
    // at each draw.
    copyTexture = ShaderCore::EngineTextureManager::FindOrCreate("CLUTBB");
    renderObject = MakeObject("CLUT", -1, 1, 2, copyTexture, ShaderCore::kRenderObjectOrdered, "VLIT");
    ShaderCore::SetRenderObjectShader(renderObject, 0, "shadertype_CLUT", 1);
    if (RenderObject* o = ShaderCore::GetRenderObject(renderObject)) {
      o->stages[0].filterByte = static_cast<std::uint8_t>(o->stages[0].filterByte & 0x0F);
    }
    SetDepth(renderObject, false, false, 1);
    ShaderCore::SetRenderObjectShaderMode(renderObject, 1);
    SetBlend(renderObject, false, true);
    if (RenderObject* o = ShaderCore::GetRenderObject(renderObject)) o->writeMask = 0xFF000000u;
    haveObject_ = true;
  }
  // The handler has its own flag, separate from the render object's, since the destructor must
  // know about the registration alone.
  if (!registered_) {
    SAS::RegisterTypeHandler("FullScreenCLUT", this);
    registered_ = true;
  }
  return ModuleResult::Done;
}

ModuleResult CLUTRender::Stop() {
  if (registered_) SAS::UnregisterTypeHandler(this);
  registered_ = false;
  if (haveObject_) {
    Release(renderObject);
    ShaderCore::EngineTextureManager::Release(&copyTexture);
    copyTexture = nullptr;
  }
  haveObject_ = false;
  return ModuleResult::Done;
}

// These three accept everything and do nothing: a table is checked and built in Activate and
// dropped in Deactivate.
bool CLUTRender::CanHandle(void*, std::uint32_t, SAS::ResourceEntry*) { return true; }
bool CLUTRender::Load(void*, std::uint32_t, SAS::ResourceEntry*) { return true; }
bool CLUTRender::Unload(void*, std::uint32_t, SAS::ResourceEntry*) { return true; }

// Reads four 16-bit fields at bytes 4, 6, 8 and 10 for depth, width, height and bits per texel,
// with the texels after the header. The entry keeps the address of data as its key for Deactivate.
bool CLUTRender::Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) {
  if (data == nullptr || size < kClutHeaderBytes) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint16_t depth, width, height, bits;
  std::memcpy(&depth, bytes + 4, 2);
  std::memcpy(&width, bytes + 6, 2);
  std::memcpy(&height, bytes + 8, 2);
  std::memcpy(&bits, bytes + 10, 2);
  const std::uint32_t texel = bits == 32 ? 4 : 2;
  // Three 16-bit sizes times 4 need up to 50 bits, so the product is formed in 64 bits, where it
  // cannot wrap and slip under the size check. A 16 by 16 by 16 table of 32-bit texels takes 16384
  // bytes. The subtraction in that check cannot go below zero, because shorter data was turned
  // away above.
  const std::uint64_t texels = std::uint64_t{depth} * width * height * texel;
  // The table's texels come from the file: a short resource is refused.
  if (depth == 0 || width == 0 || height == 0 || texels > size - kClutHeaderBytes) return false;
  char name[40];
  // The address in the name keeps two tables that are loaded at the same time from sharing a
  // texture name.
  std::snprintf(name, sizeof(name), "CLUT_%p", data);
  ClutTable table;
  // Without an entry the id is 0, which RenderView takes as no current table.
  table.id = entry != nullptr ? entry->nameHash : 0;
  table.data = bytes;
  table.texture = ShaderCore::EngineTextureManager::CreateVolume(bits == 32 ? 21 : 23, name, depth, width,
                                                                 height, bytes + kClutHeaderBytes);
  // Put at the front, so that FindTable meets the newest first when two tables share an id.
  tables_.insert(tables_.begin(), table);
  return true;
}

// Finds the table by the address given to Activate, not by id, so that of two tables with one id
// the right one goes. An unknown address changes nothing and still gives true.
bool CLUTRender::Deactivate(void* data, std::uint32_t, SAS::ResourceEntry*) {
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->data == data) {
      ShaderCore::EngineTextureManager::Release(&it->texture);
      tables_.erase(it);
      // The erase makes the iterator invalid, so the loop has to end here.
      break;
    }
  }
  return true;
}

// The pointer leads into the vector, so it holds only until the next Activate or Deactivate.
const ClutTable* CLUTRender::FindTable(std::uint32_t id) const {
  for (const ClutTable& t : tables_) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

ModuleResult CLUTRender::RenderView(View* view, const std::int32_t*) {
  if (!IsMainView(view) || ShaderCore::FallbackPath() || !haveObject_) return ModuleResult::Done;
  if (currentTable == 0 || tables_.empty()) return ModuleResult::Done;
  const ClutTable* current = FindTable(currentTable);
  const ClutTable* previous = FindTable(previousTable);
  // A missing previous table is no reason to stop, as the current one replaces it below; a missing
  // current one is.
  if (current == nullptr || strength == 0.0f) return ModuleResult::Done;
  const ShaderCore::RenderTarget* target = ShaderCore::GetRenderTarget(view->target);
  // A copy, never the target's own texture: the pass draws into what it reads.
  if (target == nullptr ||
      !ShaderCore::CreateRenderTargetTexture(static_cast<std::uint32_t>(target->width),
                                             ShaderCore::kTargetTextureCopy, view->target, copyTexture,
                                             static_cast<std::uint32_t>(target->height), nullptr)) {
    return ModuleResult::Done;
  }
  const ClutTable* stage1 = current;
  const ClutTable* stage2 = current;
  float factor = 0.0f;
  // The two ends use one table on both stages with a factor of 0. In between, stage 1 has the
  // current table, stage 2 the previous one, and mix is the factor: 0.25 gives current, previous,
  // 0.25. At 1 both stages hold the previous table.
  if (mix == 1.0f) {
    stage1 = stage2 = previous != nullptr ? previous : current;
  } else if (mix != 0.0f) {
    stage2 = previous != nullptr ? previous : current;
    factor = mix;
  }
  ShaderCore::SetRenderObjectTexture(renderObject, 1, stage1->texture);
  ShaderCore::SetRenderObjectTexture(renderObject, 2, stage2->texture);
  if (RenderObject* o = ShaderCore::GetRenderObject(renderObject)) {
    for (int stage : {1, 2}) {
      // Replaces the upper four bits with 1 and keeps the lower four.
      o->stages[stage].filterByte =
          static_cast<std::uint8_t>((o->stages[stage].filterByte & 0x0F) | (1u << 4));
    }
    // The third component carries the blend factor and the fourth the strength, both held to 0 to
    // 1. They have to be in place before the quad is submitted.
    const cVector constants{1.0f, 0.0f, std::min(1.0f, std::max(0.0f, factor)),
                            std::min(1.0f, std::max(0.0f, strength))};
    o->pixelBlock = ShaderCore::AllocFrameVectors(1, &constants);
  }
  SubmitScreenQuad(view, renderObject, 0x80808080u);
  ShaderCore::SetRenderTarget(view->target);
  return ModuleResult::Done;
}

// ---- set up but idle ----

ModuleResult SafeZoneRender::Start() {
  if (haveObject) return ModuleResult::Done;
  renderObject =
      MakeObject("FEDEBUG", -1, 143, 2, ShaderCore::NoTexture, ShaderCore::kRenderObjectOrdered, "VLIT");
  if (RenderObject* o = ShaderCore::GetRenderObject(renderObject)) {
    // Changes just these two bits; unlike SetBlend and SetDepth, it leaves alpha blending and
    // depth writes as the object was created.
    o->blendWord &= ~kBindTextures;
    o->depthWord |= kDepthTest;
  }
  haveObject = true;
  return ModuleResult::Done;
}

ModuleResult BloomRender::Init(void*) {
  colours[0] = colours[1] = 0x80808080u;
  for (auto& table : sources) {
    for (BloomSource& s : table) s = BloomSource();
  }
  return ModuleResult::Done;
}

ModuleResult BloomRender::Start() {
  if (haveObjects) return ModuleResult::Done;
  for (int i = 0; i < 3; ++i) {
    char name[16];
    // Gives blm00000000 to blm00000002, eleven characters and the terminator, which fit the
    // sixteen.
    std::snprintf(name, sizeof(name), "blm%08x", static_cast<unsigned>(i));
    targets[i] = ShaderCore::EngineTextureManager::FindOrCreate(name);
  }
  struct Pass {
    const char* layer;
    std::int16_t key;
    int target;  // -1: the placeholder texture
  } const passes[kBloomPassObjects] = {{"BLOOM", 141, 0}, {"BLOOM", 143, 1}, {"BLOOM", 143, 2},
                                       {"BLOOM", 0, -1},  {"BLOOM", 142, 0}, {"BLOOM", 143, -1},
                                       {"FE", 143, -1}};
  for (int i = 0; i < kBloomPassObjects; ++i) {
    // Objects 0 and 4 share target 0, so the textures are counted and released by target, not by
    // object.
    ShaderCore::EngineTexture* texture =
        passes[i].target < 0 ? ShaderCore::NoTexture : targets[passes[i].target];
    passObjects[i] =
        MakeObject(passes[i].layer, -1, passes[i].key, 2, texture, ShaderCore::kRenderObjectOrdered, "VLIT");
    SetDepth(passObjects[i], false, false, 1);
  }
  haveObjects = true;
  return ModuleResult::Done;
}

ModuleResult BloomRender::Stop() {
  if (!haveObjects) return ModuleResult::Done;
  // The objects go before the textures they were made with.
  for (RenderObjectHandle& h : passObjects) Release(h);
  for (ShaderCore::EngineTexture*& t : targets) {
    ShaderCore::EngineTextureManager::Release(&t);
    t = nullptr;
  }
  haveObjects = false;
  return ModuleResult::Done;
}

// Stops at the first source whose active field is not zero.
bool BloomRender::HasActiveSource() const {
  for (const auto& table : sources) {
    for (const BloomSource& s : table) {
      if (s.active != 0) return true;
    }
  }
  return false;
}

// Nothing in the game fills the source tables, so this never draws.
ModuleResult BloomRender::RenderView(View*, const std::int32_t*) { return ModuleResult::Done; }

ModuleResult MotionBlurRenderCG::Start() {
  if (haveObjects) return ModuleResult::Done;
  textures[0] = ShaderCore::EngineTextureManager::FindOrCreate("MotionBlur");
  textures[1] = ShaderCore::EngineTextureManager::FindOrCreate("MotionBlurDownsampled");
  textures[2] = ShaderCore::EngineTextureManager::Load(0xC0000, "ET_mask_01");
  // Maps each object to its texture: 0 and 4 use the full blur texture, 1 and 2 the downsampled
  // one, and 3 the mask.
  const int textureOf[kMotionBlurObjects] = {0, 1, 1, 2, 0};
  for (int i = 0; i < kMotionBlurObjects; ++i) {
    // The index doubles as the key within the layer, so each of the objects asks for a slot of its
    // own key.
    objects[i] = MakeObject("FX", -1, static_cast<std::int16_t>(i), 2, textures[textureOf[i]],
                            ShaderCore::kRenderObjectOrdered, "VLIT");
  }
  haveObjects = true;
  return ModuleResult::Done;
}

ModuleResult MotionBlurRenderCG::Stop() {
  if (!haveObjects) return ModuleResult::Done;
  for (RenderObjectHandle& h : objects) Release(h);
  // Each texture is released once, however many objects used it, to match the single fetch in
  // Start.
  for (ShaderCore::EngineTexture*& t : textures) {
    ShaderCore::EngineTextureManager::Release(&t);
    t = nullptr;
  }
  haveObjects = false;
  return ModuleResult::Done;
}

// The blur strength starts at 0 and nothing sets it, so this never draws.
ModuleResult MotionBlurRenderCG::RenderView(View*, const std::int32_t*) { return ModuleResult::Done; }

}  // namespace RFW
