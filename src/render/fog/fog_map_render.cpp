/*
 * Blends the fog volumes around the camera into one fog for the view and keeps, per volume, the
 * render objects that lay it over each layer. SetInstanceTexture builds those objects. RenderView
 * then blends the volumes in reach into blend_ and points currentFogData_ at the strongest one's
 * objects, which ComputeObjectFog reads for a single object's fog matrix and SelectVariant takes
 * as an argument to choose a pass. instances_ and builtLayers_ run in parallel, so an entry must
 * be added to or removed from both at once.
 */
#include "render/fog/fog_map_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/memory/memory_map.h"
#include "render/framework/render_layers.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/projections.h"
#include "shadercore/textures/texture_manager.h"

namespace RFW {

namespace {

using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

constexpr const char* kSource = "zorm_renderframework/dev/src/FogMapRender";
// Distance or height ranges narrower than this count as empty, and a scale of 1 is used in place
// of dividing by nearly zero.
constexpr float kRangeTolerance = 0.00001f;
constexpr std::uint32_t kAlphaBlend = 1u << 6;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint32_t kDepthCompareShift = 17;
constexpr std::uint32_t kAlphaTest = 1u;
const char* const kFogLayerNames[] = {"BACKDROP", "WORLD", "PROPS", "CHARS", "GLASS", "FADE"};

FogMapRender* g_instance = nullptr;

// Gives a placeholder text, not null, for an unknown index, so the result can be passed on as a
// name.
const char* LayerName(std::int32_t index) {
  for (RenderLayer* layer = RenderLayers::First(); layer != nullptr; layer = layer->next) {
    if (layer->index == index) return layer->name;
  }
  return "( ? )";
}

// A batched fog pass object: alpha written off, depth writes off, stage 0
// clamped, then merged with an identical one where there is one.
RenderObjectHandle MakeFogObject(const char* layerName, std::int16_t key, std::int32_t list,
                                 ShaderCore::EngineTexture* texture, bool blend, std::uint32_t mode,
                                 std::int32_t depthCode) {
  RenderLayer* layer = RenderLayers::FindOrCreate(layerName, -1);
  const std::uint16_t slot = RenderLayers::GetSlot(layer, key, list);
  RenderObjectHandle h =
      ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectBatched, "VLIT");
  ShaderCore::SetRenderObjectShaderMode(h, mode);
  if (RenderObject* o = ShaderCore::GetRenderObject(h)) {
    // Only the blend bit changes; the other bits keep what the shader mode set.
    o->blendWord = blend ? o->blendWord | kAlphaBlend : o->blendWord & ~kAlphaBlend;
    o->writeMask = 0xFF000000u;
    o->depthWord &= ~kDepthWrite;
    if (depthCode >= 0) {
      // The compare code is a 3-bit field, emptied before the new code goes in: code 6 puts 6 <<
      // 17 there. A negative code leaves the object's own compare alone.
      o->depthWord = (o->depthWord & ~(7u << kDepthCompareShift)) |
                     (static_cast<std::uint32_t>(depthCode) << kDepthCompareShift);
    }
  }
  SetStageWrap(0, 0, h);
  // Sharing comes last because it matches finished state, and callers must keep the handle
  // returned here, which may be another object's.
  return ShaderCore::ShareRenderObject(h);
}

float Distance(const cVector& a, const cVector& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

FogMapRender::FogMapRender() { g_instance = this; }

FogMapRender::~FogMapRender() {
  if (g_instance == this) g_instance = nullptr;
}

FogMapRender* FogMapRender::Instance() { return g_instance; }

ModuleResult FogMapRender::Start() {
  instancePartition_ = MemoryMap::FindPartitionOrReport("PartitionFogMapInstance");
  texturePartition_ = MemoryMap::FindPartitionOrReport("PartitionTextureData");
  instances_.clear();
  builtLayers_.clear();
  layerCount_ = std::min<std::int32_t>(RenderLayers::LayerCount(), kFogLayers);
  std::memset(fogEnabled_, 0, sizeof(fogEnabled_));
  for (const char* name : kFogLayerNames) {
    const std::int32_t index = RenderLayers::IndexOf(name);
    // A name without a layer in range is skipped and its fog stays off; the test also keeps the
    // write inside fogEnabled_.
    if (index >= 0 && index < kFogLayers) fogEnabled_[index] = 1;
  }
  return ModuleResult::Done;
}

void FogMapRender::OnFailed() {
  if (IsFailed()) active_ = false;
}

FogMapInstance* FogMapRender::CreateInstance(FogMapRender* module) {
  if (module == nullptr || module->instancePartition_ == nullptr) return nullptr;
  void* block = module->instancePartition_->Allocate(sizeof(FogMapInstance), kSource, __LINE__);
  if (block == nullptr) return nullptr;
  auto* instance = new (block) FogMapInstance{};
  module->instances_.push_back(instance);
  // 0 means that nothing has been built for this instance yet.
  module->builtLayers_.push_back(0);
  return instance;
}

void FogMapRender::DestroyInstance(FogMapInstance* instance, FogMapRender* module) {
  if (instance == nullptr || module == nullptr) return;
  auto it = std::find(module->instances_.begin(), module->instances_.end(), instance);
  if (it == module->instances_.end()) return;
  // Must come before the erasures, since ReleaseFogData finds the instance and its built count by
  // position in the two lists.
  module->ReleaseFogData(instance);
  // Uses the position held by it, so it has to run before the next line invalidates that iterator.
  module->builtLayers_.erase(module->builtLayers_.begin() + (it - module->instances_.begin()));
  module->instances_.erase(it);
  // The pointer aims inside the instance about to be freed; once null, ComputeObjectFog reports no
  // fog until the next blend.
  if (module->currentFogData_ == &instance->fogData) module->currentFogData_ = nullptr;
  // The instance was constructed in place in partition memory, so its destructor is called by hand
  // before the block goes back.
  instance->~FogMapInstance();
  module->instancePartition_->Free(instance);
}

// Packs with 1.0 as 127, cut to whole numbers, so colour can go up to 2.0 before it stops at 255,
// while alpha stops at 128. The colour (1, 0.5, 0, 1) gives 0x7F003F7F, with x in the low byte.
void FogMapRender::SetInstanceColour(const cVector& colour, FogMapInstance* instance) {
  if (instance == nullptr) return;
  instance->colour = colour;
  auto pack = [](float value, float limit) {
    return static_cast<std::uint32_t>(std::min(limit, std::max(0.0f, value * 127.5f)));
  };
  instance->packedColour = pack(colour.w, 128.0f) << 24 | pack(colour.z, 255.0f) << 16 |
                           pack(colour.y, 255.0f) << 8 | pack(colour.x, 255.0f);
}

void FogMapRender::SetInstanceTexture(const char* name, FogMapInstance* instance) {
  FogMapRender* module = Instance();
  if (instance == nullptr || module == nullptr || name == instance->textureName) return;
  // The old objects and texture must go first, because BuildFogData overwrites their handles and
  // the built count without releasing them.
  module->ReleaseFogData(instance);
  instance->textureName = name;
  module->BuildFogData(instance, name);
}

void FogMapRender::BuildFogData(FogMapInstance* instance, const char* name) {
  auto it = std::find(instances_.begin(), instances_.end(), instance);
  if (it == instances_.end()) return;
  FogData& data = instance->fogData;
  data.texture = name != nullptr ? ShaderCore::EngineTextureManager::Load(0xC0000, name) : nullptr;
  ShaderCore::EngineTexture* fogTexture = data.texture != nullptr ? data.texture : ShaderCore::InvalidTexture;
  const std::int32_t layers = std::min<std::int32_t>(RenderLayers::BuiltLayerCount(), kFogLayers);
  for (std::int32_t i = 0; i < layers; ++i) {
    RenderObjectHandle* h = data.handles[i];
    // Variant 3 is the choice for no fog; it is made for each layer, so SelectVariant has a handle
    // to give even where fog is off.
    h[3] = MakeFogObject("DEBUG", 0, 2, ShaderCore::InvalidTexture, false, 14, -1);
    if (FogEnabled(i)) {
      // The indices are SelectVariant's results: 0 for objects in list 0, 1 for alpha-tested ones
      // in list 1, 2 for the rest.
      h[0] = MakeFogObject("FOG", 9, 0, fogTexture, true, 3, -1);
      h[1] = MakeFogObject(LayerName(i), 10, 1, fogTexture, true, 3, 6);
      h[2] = MakeFogObject(LayerName(i), 21, 1, fogTexture, true, 3, -1);
    } else {
      // Plain copies of one handle, not further references, which is why ReleaseFogData releases
      // only h[3] for such a layer.
      h[0] = h[1] = h[2] = h[3];
    }
  }
  // One more than the layers built, so that a build with no layers, which may still hold a
  // texture, differs from 0 for nothing built. Five layers are stored as 6.
  builtLayers_[it - instances_.begin()] = std::max<std::int32_t>(layers, 0) + 1;
  ++builds_;
}

void FogMapRender::ReleaseFogData(FogMapInstance* instance) {
  auto it = std::find(instances_.begin(), instances_.end(), instance);
  if (it == instances_.end()) return;
  std::int32_t& built = builtLayers_[it - instances_.begin()];
  if (built == 0) return;
  FogData& data = instance->fogData;
  // Undoes the + 1 of the build. The fog flags must be the same as when the objects were built, or
  // the releases would not match the handles made.
  for (std::int32_t i = 0; i < built - 1; ++i) {
    RenderObjectHandle* h = data.handles[i];
    RenderLayers::ReleaseRenderObject(h[3]);
    if (FogEnabled(i)) {
      for (int v = 0; v < 3; ++v) RenderLayers::ReleaseRenderObject(h[v]);
    }
  }
  if (data.texture != nullptr) ShaderCore::EngineTextureManager::Release(&data.texture);
  std::memset(&data, 0, sizeof(data));
  built = 0;
}

ModuleResult FogMapRender::RenderView(View* view, const std::int32_t*) {
  // Other views return before touching the shared state, so the last blend stays in force for
  // them.
  if (view == nullptr || view->viewFlags != 1 || ShaderCore::SkipFogMap()) return ModuleResult::Done;
  currentFog_ = &blend_;
  active_ = BlendInstances(view->camera);
  for (FogMapInstance* instance : instances_) BuildFogMatrix(instance, view->camera);
  return ModuleResult::Done;
}

// Takes a weighted mean of the volumes that reach the camera. One volume at weight 0.5 with
// distanceEnd 100 adds 50, and dividing by 0.5 gives 100 again: its distances hold while its alpha
// fades. Returns false when no volume reaches the camera.
bool FogMapRender::BlendInstances(const ViewCamera& camera) {
  currentFog_ = &blend_;
  currentFogData_ = nullptr;
  blend_.colour = cVector{0, 0, 0, 0};
  blend_.distanceStart = blend_.distanceEnd = blend_.heightA = blend_.heightB = 0.0f;
  float weights = 0.0f, bestWeight = 0.0f, bestDistance = 0.0f;
  const FogMapInstance* strongest = nullptr;
  for (const FogMapInstance* instance : instances_) {
    const float d = Distance(instance->position, camera.position);
    if (d >= instance->radius) continue;
    const float inner = instance->innerFraction * instance->radius;
    // Full weight inside the inner radius, then a straight fall to 0 at the edge: radius 10,
    // innerFraction 0.5 and distance 7.5 give 2.5 / 5 = 0.5. The division is reached only with
    // inner <= d < radius, so the divisor is above zero.
    const float w = d < inner ? 1.0f : (instance->radius - d) / (instance->radius - inner);
    if (w == 0.0f) continue;
    blend_.colour.x += instance->colour.x * w;
    blend_.colour.y += instance->colour.y * w;
    blend_.colour.z += instance->colour.z * w;
    // Alpha takes the largest weighted value and is not divided by the weights later, so fog thins
    // out as the camera leaves a volume.
    blend_.colour.w = std::max(blend_.colour.w, instance->colour.w * w);
    blend_.distanceStart += instance->distanceStart * w;
    blend_.distanceEnd += instance->distanceEnd * w;
    blend_.heightA += instance->heightA * w;
    blend_.heightB += instance->heightB * w;
    blend_.mode = instance->mode;
    weights += w;
    // Equal weights are common, as the whole inner zone weighs 1, so the nearer centre decides
    // between them.
    if (strongest == nullptr || w > bestWeight || (w == bestWeight && d < bestDistance)) {
      strongest = instance;
      bestWeight = w;
      bestDistance = d;
    }
  }
  // Leaves before the divisions below, where weights would be 0, and with currentFogData_ still
  // null.
  if (strongest == nullptr) return false;
  blend_.colour.x /= weights;
  blend_.colour.y /= weights;
  blend_.colour.z /= weights;
  blend_.colour.w = std::min(1.0f, blend_.colour.w);
  blend_.distanceStart /= weights;
  blend_.distanceEnd /= weights;
  blend_.heightA /= weights;
  blend_.heightB /= weights;
  SetInstanceColour(blend_.colour, &blend_);
  BuildFogMatrix(&blend_, camera);
  // Textures are not averaged, so the strongest volume lends its whole set of render objects.
  currentFogData_ = &strongest->fogData;
  return true;
}

void FogMapRender::BuildFogMatrix(FogMapInstance* instance, const ViewCamera& camera) {
  if (instance == nullptr) return;
  const float range = instance->distanceEnd - instance->distanceStart;
  // The sign of the range is kept, so an end nearer than the start gives a falling ramp.
  const float k = std::fabs(range) < kRangeTolerance ? 1.0f : 1.0f / range;
  cMatrix& m = instance->fogMatrix;
  std::memset(&m, 0, sizeof(m));
  if (instance->mode != kHeightFog) {
    // u = (z - distanceStart) * k and v stays 1. From 10 to 110, k is 0.01, and a depth of 60
    // gives 0.6 - 0.1 = 0.5.
    m.m[2][0] = k;
    m.m[3][0] = -k * instance->distanceStart;
    m.m[3][1] = 1.0f;
    return;
  }
  cVector f{camera.direction.x, 0.0f, camera.direction.z, 0.0f};
  const float length = std::sqrt(f.x * f.x + f.z * f.z);
  // A camera looking straight up or down has no horizontal direction; f then stays zero where a
  // division would give no number.
  f = length > 0.0f ? cVector{f.x / length, 0.0f, f.z / length, 0.0f} : cVector{0, 0, 0, 0};
  const float heights = instance->heightB - instance->heightA;
  const float h = std::fabs(heights) < kRangeTolerance ? 1.0f : 1.0f / heights;
  const cVector& c = camera.position;
  // u = ((p - c) . f - distanceStart) k, v = (heightB - p.y) h.
  m.m[0][0] = f.x * k;
  m.m[2][0] = f.z * k;
  m.m[3][0] = (-(c.x * f.x + c.z * f.z) - instance->distanceStart) * k;
  // v is 1 at heightA and 0 at heightB: with 0 and 20, a height of 5 gives (20 - 5) / 20 = 0.75.
  m.m[1][1] = -h;
  m.m[3][1] = instance->heightB * h;
}

// Fills out with the view's current fog and tells whether the box reaches into it. Needs a blend
// that found a volume; without one it returns false and leaves out untouched.
bool FogMapRender::ComputeObjectFog(FogMapRender* module, const ViewCamera& camera, const cMatrix& world,
                                    const ShaderCore::Box& box, FogRecord* out, bool keepWorld) {
  if (module == nullptr || out == nullptr || module->currentFog_ == nullptr ||
      module->currentFogData_ == nullptr)
    return false;
  const FogMapInstance& fog = *module->currentFog_;
  out->mode = fog.mode;
  out->packedColour = fog.packedColour;
  out->fogData = module->currentFogData_;
  cMatrix t;
  cMatrix::Multiply(t, camera.viewMatrix, fog.fogMatrix);
  cMatrix::Multiply(out->matrix, world, t);
  ShaderCore::Box moved;
  ShaderCore::TransformBox(&moved, box, out->matrix);
  // A box whose largest u is 0 or less lies wholly before the fog's start; height fog also needs
  // some of the box at v above 0.
  const bool result = moved.max.x > 0.0f && (fog.mode != kHeightFog || moved.max.y > 0.0f);
  // The box test needs the world transform in the matrix, so it is taken out only afterwards, for
  // callers whose points are already in world space.
  if (!keepWorld) out->matrix = t;
  return result;
}

// Maps an object's layer slot to one of the four handles built for that layer, returning the
// variant number and, if asked, the handle. An object without a usable slot gets 3 and the null
// object.
std::int32_t FogMapRender::SelectVariant(RenderObjectHandle handle, const FogData& fogData,
                                         RenderObjectHandle* out) {
  const RenderObject* object = ShaderCore::GetRenderObject(handle);
  const LayerSlot* slot =
      object != nullptr ? RenderLayers::Slot(static_cast<std::uint16_t>(object->LayerSlot())) : nullptr;
  if (slot == nullptr || slot->layer == nullptr) {
    if (out != nullptr) *out = ShaderCore::NullRenderObject();
    return 3;
  }
  const std::int32_t layer = slot->layer->index;
  // Guards the handles and flags below, which are sized for kFogLayers.
  if (layer < 0 || layer >= kFogLayers) {
    if (out != nullptr) *out = ShaderCore::NullRenderObject();
    return 3;
  }
  std::int32_t variant = 2;
  if (slot->list == 0) {
    variant = 0;
  } else if (slot->list == 1) {
    variant = (object->depthWord & kAlphaTest) != 0 ? 1 : 2;
  }
  FogMapRender* module = Instance();
  if (module == nullptr || !module->FogEnabled(layer)) {
    variant = 3;
  } else {
    const RenderObject* fogObject = ShaderCore::GetRenderObject(fogData.handles[layer][variant]);
    const LayerSlot* fogSlot = fogObject != nullptr
                                   ? RenderLayers::Slot(static_cast<std::uint16_t>(fogObject->LayerSlot()))
                                   : nullptr;
    // Fog has to be drawn after the object it covers, so an object at or past the fog's own draw
    // position gets none.
    if (fogSlot != nullptr && slot->drawPosition >= fogSlot->drawPosition) variant = 3;
  }
  if (out != nullptr) *out = fogData.handles[layer][variant];
  return variant;
}

}  // namespace RFW
