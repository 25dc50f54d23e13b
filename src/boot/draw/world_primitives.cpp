/*
 * Turns transient primitives from the physics render services into shader-core draws. Textures,
 * layers and render objects are first kept as plain records; SubmitPrimitive looks up the object,
 * has Ensure make the shader-core side if it is absent, rewrites the vertices as quads and submits
 * them in batches. ReleaseShaderCoreObjects drops the shader-core side but keeps the records, so a
 * later submission can build it again. Submissions count only while gInstalled is set, whereas the
 * per-object counts stay readable after removal.
 */
#include "boot/draw/world_primitives.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "boot/draw/draw_words.h"
#include "objects/physics_plugin/physics_render.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

constexpr int32_t kMainViewFlags = 1;
using draw_words::kAlphaBlend;
using draw_words::kArgb32;
using draw_words::kDepthTest;
using draw_words::kDepthWrite;
using draw_words::kFormat;
// A batch holds 8192 vertices.
constexpr int32_t kQuadsPerBatch = 2000;
// Vertex texture coordinates are in steps of 1/4096: 4096 becomes 1.0 and 2048 becomes 0.5.
constexpr float kTexel = 1.0f / 4096.0f;

struct Texture {
  std::string name;
  uint32_t flags = 0;
  ShaderCore::EngineTexture* engine = nullptr;
};

// Record behind a 16-bit handle, which is its index in objects_ plus one. A handle field of -1
// means that no shader-core object is held at present.
struct Object {
  Texture* texture = nullptr;  // null: plain white
  std::string layer;
  bool live = false;
  int32_t handle = -1;
  uint32_t lastFrame = 0;
  WorldPrimitiveCounts counts;
};

// The pointer is cleared even when the texture manager is down and cannot take the texture back,
// so Ensure will load a new one later.
void ReleaseEngineTexture(ShaderCore::EngineTexture** texture) {
  if (*texture != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
    ShaderCore::EngineTextureManager::Release(texture);
  *texture = nullptr;
}

void ReleaseHandle(int32_t* handle) {
  if (*handle >= 0) {
    ShaderCore::RenderObjectHandle h = static_cast<ShaderCore::RenderObjectHandle>(*handle);
    RFW::RenderLayers::ReleaseRenderObject(h);
  }
  *handle = -1;
}

class ShaderCoreWorldPrimitives : public PhysicsRenderServices {
 public:
  // Loads nothing yet; Ensure does that at the first draw. The returned pointer is the record
  // itself, which stays at its address while textures_ grows because the vector holds unique_ptrs.
  void* LoadTexture(uint32_t flags, const char* name) override {
    if (name == nullptr || name[0] == '\0') return nullptr;
    auto texture = std::make_unique<Texture>();
    texture->name = name;
    texture->flags = flags;
    textures_.push_back(std::move(texture));
    return textures_.back().get();
  }
  // The argument is only compared with the known records, so null or an unknown pointer changes
  // nothing. Objects must forget the record before erase frees it.
  void ReleaseTexture(void* texture) override {
    for (auto it = textures_.begin(); it != textures_.end(); ++it) {
      if (it->get() != texture) continue;
      for (Object& o : objects_) {
        if (o.texture == texture) o.texture = nullptr;
      }
      ReleaseEngineTexture(&(*it)->engine);
      textures_.erase(it);
      return;
    }
  }
  // A slot is an index into layers_. Entries are only appended until Reset, so a slot once given
  // out keeps its meaning.
  int32_t FindLayerSlot(const char* layerName) override {
    if (layerName == nullptr || layerName[0] == '\0') return -1;
    for (size_t i = 0; i < layers_.size(); ++i) {
      if (layers_[i] == layerName) return static_cast<int32_t>(i);
    }
    layers_.push_back(layerName);
    return static_cast<int32_t>(layers_.size() - 1);
  }
  // Returns index plus one, with 0 for failure. The limit of 0xFFFF objects keeps the largest
  // handle, 65535, within 16 bits.
  uint16_t CreateRenderObject(void* texture, int32_t layerSlot, int32_t, const char*) override {
    if (layerSlot < 0 || static_cast<size_t>(layerSlot) >= layers_.size() || objects_.size() >= 0xFFFF)
      return 0;
    Object o;
    o.texture = static_cast<Texture*>(texture);
    o.layer = layers_[static_cast<size_t>(layerSlot)];
    o.live = true;
    objects_.push_back(o);
    return static_cast<uint16_t>(objects_.size());
  }
  // The record stays in place: erasing it would shift the index of later handles and lose the
  // counts.
  void ReleaseRenderObject(uint16_t renderObject) override {
    if (Object* o = Find(renderObject)) {
      ReleaseHandle(&o->handle);
      o->live = false;
    }
  }
  void SubmitPrimitive(void* view, const TransientPrimitive& primitive) override;

  // Reads by index rather than through Find, so that a released object still reports its counts.
  WorldPrimitiveCounts Counts(uint16_t renderObject) const {
    if (renderObject == 0 || renderObject > objects_.size()) return {};
    return objects_[renderObject - 1u].counts;
  }
  void ReleaseShaderCoreObjects() {
    for (Object& o : objects_) ReleaseHandle(&o.handle);
    for (auto& t : textures_) ReleaseEngineTexture(&t->engine);
    ReleaseEngineTexture(&white_);
  }
  // The shader-core objects go first, while the records still hold the handles and pointers needed
  // to release them.
  void Reset() {
    ReleaseShaderCoreObjects();
    objects_.clear();
    textures_.clear();
    layers_.clear();
  }

 private:
  Object* Find(uint16_t renderObject) {
    if (renderObject == 0 || renderObject > objects_.size()) return nullptr;
    Object* o = &objects_[renderObject - 1u];
    return o->live ? o : nullptr;
  }
  // Makes the shader-core object if there is none or the old handle is no longer known. On failure
  // it returns false and the caller draws nothing; the next submission tries again.
  bool Ensure(Object* o) {
    if (o->handle >= 0 && ShaderCore::GetRenderObject(o->handle) != nullptr) return true;
    if (!ShaderCore::EngineTextureManager::IsInitialised()) return false;
    ShaderCore::EngineTexture* texture = nullptr;
    if (o->texture != nullptr) {
      if (o->texture->engine == nullptr)
        o->texture->engine = ShaderCore::EngineTextureManager::Load(o->texture->flags, o->texture->name.c_str());
      texture = o->texture->engine;
    } else {
      // One 4 by 4 white texture, 16 texels, is shared by the objects without a texture of their
      // own.
      if (white_ == nullptr) {
        const std::vector<uint32_t> white(16, 0xFFFFFFFFu);
        white_ = ShaderCore::EngineTextureManager::CreateFromMemory(kArgb32, "WorldPrimitiveWhite", 4, 4,
                                                                    white.data(), nullptr, 0, 0);
      }
      texture = white_;
    }
    if (texture == nullptr) return false;
    const std::uint16_t slot =
        RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(o->layer.c_str(), -1), 0, 2);
    const ShaderCore::RenderObjectHandle handle =
        ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectOrdered, nullptr);
    ShaderCore::RenderObject* r = ShaderCore::GetRenderObject(handle);
    if (r == nullptr || handle == ShaderCore::NullRenderObject()) return false;
    ShaderCore::SetRenderObjectShaderMode(handle, 2);
    r->blendWord |= kAlphaBlend;
    r->depthWord &= ~(kDepthTest | kDepthWrite);
    // Stored only after the blend and depth words are set, so a kept handle implies a fully set-up
    // object.
    o->handle = handle;
    return true;
  }

  std::vector<std::unique_ptr<Texture>> textures_;
  std::vector<std::string> layers_;
  std::vector<Object> objects_;
  ShaderCore::EngineTexture* white_ = nullptr;
};

ShaderCoreWorldPrimitives gServices;
bool gInstalled = false;

ShaderCore::Vertex ToVertex(const PrimitiveVertex& p) {
  ShaderCore::Vertex v = {};
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
  v.w = 1.0f;
  v.set0U = static_cast<float>(p.u) * kTexel;
  v.set0V = static_cast<float>(p.v) * kTexel;
  v.colour = v.colour2 = p.colour;
  return v;
}

// The view flags must equal kMainViewFlags exactly; a view with further bits set is passed over.
void ShaderCoreWorldPrimitives::SubmitPrimitive(void* view, const TransientPrimitive& primitive) {
  const auto* v = static_cast<const RFW::View*>(view);
  if (!gInstalled || v == nullptr || v->viewFlags != kMainViewFlags || primitive.vertices == nullptr ||
      primitive.count <= 0)
    return;
  Object* o = Find(primitive.renderObject);
  if (o == nullptr || !Ensure(o)) return;
  // Every kind goes out as quads: a strip's neighbouring pairs, a
  // triangle's third corner twice.
  std::vector<ShaderCore::Vertex> quads;
  const PrimitiveVertex* p = primitive.vertices;
  switch (primitive.kind) {
    case TransientPrimitive::kQuads:
      // Vertices left over after the last full group of four are dropped: 10 vertices give 2
      // quads.
      for (int32_t i = 0; i + 3 < primitive.count; i += 4) {
        for (int k = 0; k < 4; ++k) quads.push_back(ToVertex(p[i + k]));
      }
      break;
    case TransientPrimitive::kTriangles:
      for (int32_t i = 0; i + 2 < primitive.count; i += 3) {
        for (int k : {0, 1, 2, 2}) quads.push_back(ToVertex(p[i + k]));
      }
      break;
    case TransientPrimitive::kStrips: {
      const int32_t length = primitive.stripLength;
      // Two pairs are the least that make a quad. This test also keeps a zero length from looping
      // forever, as start would never advance.
      if (length < 4) return;
      for (int32_t start = 0; start + length <= primitive.count; start += length) {
        // With length 6, j = 0 gives corners 0, 1, 3, 2 and j = 2 gives 2, 3, 5, 4. Swapping the
        // last two corners walks around the quad instead of crossing it.
        for (int32_t j = start; j + 3 < start + length; j += 2) {
          for (int k : {0, 1, 3, 2}) quads.push_back(ToVertex(p[j + k]));
        }
      }
      break;
    }
  }
  if (quads.empty()) return;
  // One matrix from frame memory serves every batch of this primitive.
  const float* toView = ShaderCore::AllocFrameMatrix(v->viewMatrix);
  if (toView == nullptr) return;
  uint64_t drawn = 0;
  const size_t total = quads.size() / 4;
  // 4500 quads go out as 2000, 2000 and 500. A full batch uses 8000 vertices, which stays below
  // the limit of 8192. If a batch fails, the loop ends and the earlier ones still count.
  for (size_t first = 0; first < total; first += kQuadsPerBatch) {
    ShaderCore::PrimitiveBuilder builder;
    if (!ShaderCore::BeginPrimitive(&builder, kFormat)) break;
    const size_t end = std::min(total, first + kQuadsPerBatch);
    for (size_t q = first; q < end; ++q) ShaderCore::AddQuadArray(&quads[q * 4], &builder);
    ShaderCore::Primitive* built = ShaderCore::EndPrimitive(&builder);
    if (built == nullptr || built->primitiveCount == 0 || built->vertexBuffer == ShaderCore::kNoBuffer) break;
    ShaderCore::DrawCommand command;
    command.matrix = toView;
    command.flags = ShaderCore::kCommandNoCull;
    command.primitive = built;
    ShaderCore::SubmitDrawCommand(o->handle, &command);
    drawn += end - first;
  }
  if (drawn == 0) return;
  const uint32_t frame = ShaderCore::FrameCount();
  // lastFrame starts at 0, so without the test for frames == 0 a first draw in frame 0 would not
  // be counted. Several primitives in one frame raise the count once.
  if (o->counts.frames == 0 || o->lastFrame != frame) ++o->counts.frames;
  o->lastFrame = frame;
  o->counts.quads += drawn;
}

}  // namespace

// The reset makes handles, layer slots and texture pointers from an earlier installation invalid.
void InstallWorldPrimitives() {
  gServices.Reset();
  SetPhysicsRenderServices(&gServices);
  gInstalled = true;
}

// Unhooks the services only if they are still the ones in place, so a replacement set by someone
// else survives.
void RemoveWorldPrimitives() {
  if (!gInstalled) return;
  if (GetPhysicsRenderServices() == &gServices) SetPhysicsRenderServices(nullptr);
  gInstalled = false;
}

// Call it after RemoveWorldPrimitives when shutting down; while installed, the next submission
// would make the objects again.
void ReleaseWorldPrimitiveObjects() { gServices.ReleaseShaderCoreObjects(); }

WorldPrimitiveCounts GetWorldPrimitiveCounts(uint16_t renderObject) { return gServices.Counts(renderObject); }
