/*
 * Draws full-screen post-processing effects over the current render target. CreateResources ties
 * an effect record to a reference-counted pass from one of six pools and stores the pass id in the
 * record; a pass holds the render objects and textures that kind of effect needs. Render looks the
 * pass up by that id, sets its objects' state and submits geometry measured in target pixels,
 * first copying the target into a texture where the effect bends or blurs the picture.
 * ReleaseResources gives the reference back, and the last one frees the pass. Two kinds, fast tint
 * and motion blur, use no pass and just change the target's view colour.
 */
#include "effects/host/orvi_postpro_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/orvi/orvi_runtime.h"
#include "framework/math/packed_colour.h"
#include "framework/math/vector_maths.h"
#include "framework/memory/memory_map.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using ShaderCore::RenderObject;
using ShaderCore::RenderObjectHandle;

constexpr uint32_t kFormat = 26;  // position, colour, one packed texture set
constexpr uint32_t kQuadFlags = 0x8030;
constexpr uint32_t kGridFlags = 0x8020;
constexpr uint32_t kAlphaBlend = 1u << 6;
constexpr uint32_t kBindTextures = 0x10;
constexpr uint32_t kDepthTest = 1u << 16;
constexpr uint32_t kDepthWrite = 1u << 20;
// The compare function is a three-bit field in bits 17 to 19, between the test bit and the write
// bit.
constexpr uint32_t kDepthCompareShift = 17;
constexpr uint32_t kDepthBit27 = 1u << 27;
constexpr uint8_t kClampU = 0x40;
constexpr uint8_t kClampV = 0x80;
constexpr uint32_t kAlphaNotWritten = 0xFF000000u;

// Pools by plug-in; -1 for plug-ins without passes.
int PoolOf(OrviPostProKind kind) {
  // These numbers are also the cases in Create, the special cases in Release and, plus one, the
  // second byte of every pass id, so they can't be changed here alone.
  switch (kind) {
    case OrviPostProKind::kBloom:
      return 0;
    case OrviPostProKind::kGloom:
      return 1;
    case OrviPostProKind::kBulge:
      return 2;
    case OrviPostProKind::kLens:
      return 3;
    case OrviPostProKind::kFlexibleTint:
      return 4;
    case OrviPostProKind::kTextureTint:
      return 5;
    default:
      return -1;
  }
}

// Compares without regard to ASCII case. The loop stops at the first terminator, and the last
// comparison is true only if both strings ended there, so "ab" and "abc" differ. Neither pointer
// may be null.
bool SameName(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// A null text becomes an empty string, and one that is too long is cut to size - 1 characters plus
// the terminator.
void Copy(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// A record colour (0x80 full, R in the low byte) as a vertex colour. The
// device's modulating stage doubles every channel of a vertex colour, alpha
// too (0x80 is full there), so the alpha goes over as it is: doubled here as
// well it counted twice, a tint of alpha 0x40 covering the screen whole.
uint32_t VertexColour(uint32_t rgba) {
  // Swaps the lowest and third bytes and leaves the other two: 0x80402010 becomes 0x80102040.
  return (rgba & 0xff000000u) | (rgba & 0xff) << 16 | (rgba & 0xff00) | ((rgba >> 16) & 0xff);
}

// Uses sin(a) = cos(a - pi/2), so sine and cosine come from the same fast routine.
float Sin(float a) { return FastCos(a - kPi * 0.5f); }

// The tint of the channel's definition: its first live instance's.
bool TintOf(const OrviInstanceContext* instance, uint32_t* tint) {
  // On false the tint is left as it was, so callers must check the result before using it.
  if (instance == nullptr) return false;
  *tint = instance->postProTint;
  return true;
}

// Position is in target pixels and u, v are fractions of the texture. Fields not set here stay
// zero through the value initialisation.
ShaderCore::Vertex MakeVertex(float x, float y, float u, float v, uint32_t colour) {
  ShaderCore::Vertex out{};
  out.x = x;
  out.y = y;
  out.z = -1.0f;
  out.w = 1.0f;
  ShaderCore::SetPackedTexCoords(&out, 0, u, v);
  out.colour = colour;
  return out;
}

// Stretches the whole texture over a w by h rectangle from the origin. If the builder can't start
// or end a primitive, nothing is submitted.
void SubmitQuad(RenderObjectHandle handle, float w, float h, uint32_t colour, uint32_t flags) {
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
  const ShaderCore::Vertex v[4] = {MakeVertex(0, 0, 0, 0, colour), MakeVertex(0, h, 0, 1, colour),
                                   MakeVertex(w, h, 1, 1, colour), MakeVertex(w, 0, 1, 0, colour)};
  ShaderCore::AddQuadArray(v, &builder);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
    ShaderCore::SubmitPrimitive(flags, handle, p);
}

struct Target {
  int slot = -1;
  float w = 0, h = 0;
};

// Prefers the render size and falls back to the plain size where that is not positive. False means
// there is no target or it has no area, so callers that go on can divide by w and h.
bool CurrentTarget(Target* out) {
  out->slot = ShaderCore::GetCurrentRenderTarget();
  const ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(out->slot);
  if (t == nullptr) return false;
  out->w = static_cast<float>(t->renderWidth > 0 ? t->renderWidth : t->width);
  out->h = static_cast<float>(t->renderHeight > 0 ? t->renderHeight : t->height);
  return out->w > 0 && out->h > 0;
}

// Depth writes are turned off whatever the argument, so a pass never changes the depth buffer. The
// compare field is cleared before 1 is put in, since OR alone would leave old bits standing.
void SetDepth(RenderObjectHandle handle, bool test) {
  RenderObject* o = ShaderCore::GetRenderObject(handle);
  if (o == nullptr) return;
  o->depthWord = test ? o->depthWord | kDepthTest : o->depthWord & ~kDepthTest;
  o->depthWord &= ~kDepthWrite;
  o->depthWord = (o->depthWord & ~(7u << kDepthCompareShift)) | (1u << kDepthCompareShift);
}

void SetClamp(RenderObjectHandle handle, bool clampU, bool clampV) {
  RenderObject* o = ShaderCore::GetRenderObject(handle);
  if (o == nullptr) return;
  // Both clamp bits are cleared first, so passing false really turns clamping off again on an
  // object that an earlier draw had clamped.
  uint8_t a = o->stages[0].addressByte & ~(kClampU | kClampV);
  if (clampU) a |= kClampU;
  if (clampV) a |= kClampV;
  o->stages[0].addressByte = a;
}

void SetWriteMask(RenderObjectHandle handle, uint32_t mask) {
  if (RenderObject* o = ShaderCore::GetRenderObject(handle)) o->writeMask = mask;
}

void SubmitRect(RenderObjectHandle handle, float x0, float y0, float x1, float y1, uint32_t colour) {
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
  const ShaderCore::Vertex v[4] = {MakeVertex(x0, y0, 0, 0, colour), MakeVertex(x0, y1, 0, 1, colour),
                                   MakeVertex(x1, y1, 1, 1, colour), MakeVertex(x1, y0, 1, 0, colour)};
  ShaderCore::AddQuadArray(v, &builder);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
    ShaderCore::SubmitPrimitive(kQuadFlags, handle, p);
}

// BLOOM keeps what is brighter than the luminance and adds four blurred
// levels of it to the screen; GLOOM keeps what is darker and takes it away.
void RenderBloom(OrviBloomRecord* r, const OrviPostProPasses::Pass& pass, const Target& target) {
  // The five objects have fixed roles by index: 0 the grey fill, 1 the screen copy, 2 the
  // threshold image, 3 the black borders, 4 the composite onto the screen.
  if (pass.objectCount < 5) return;
  // The copy of the screen has to be taken before anything is drawn back to it, because all four
  // levels start from this one 128 by 128 picture.
  if (!ShaderCore::CreateRenderTargetTexture(128, ShaderCore::kTargetTextureCopy, target.slot,
                                             pass.textures[0], 128, nullptr)) {
    return;
  }
  const int threshold = ShaderCore::CreateRenderTarget("bgloomthreshold", 0, 0, 128, 128, 0, 0, 21, 0, 0, 0);
  const int mipmap = ShaderCore::CreateRenderTarget("bgloommipmap0", 0, 0, 128, 128, 0, 0, 21, 0, 0, 0);
  if (threshold < 0 || mipmap < 0) return;
  // The clamped value is written back to the record. The grey is the inverse of the luminance:
  // 0.75 gives 0.25 * 255 = 63.75, cut to 63, so the fill colour is 0x803F3F3F.
  r->LUMINANCE = std::min(1.0f, std::max(0.0f, r->LUMINANCE));
  const auto g = static_cast<uint32_t>((1.0f - r->LUMINANCE) * 255.0f);
  ShaderCore::SetRenderTarget(threshold);
  // The grey goes down first because the screen copy blends with it, in the mode Create chose for
  // bloom or gloom.
  SubmitRect(pass.objects[0], 0, 0, 128, 128, 0x80000000u | g << 16 | g << 8 | g);
  SubmitRect(pass.objects[1], 0, 0, 128, 128, 0x80808080u);
  // Objects 2 and 4 were created with these two textures, so binding the targets to them is what
  // lets the objects sample the threshold and mipmap images.
  ShaderCore::BindRenderTargetTexture(threshold, 0, pass.textures[1]);
  ShaderCore::BindRenderTargetTexture(mipmap, 0, pass.textures[2]);
  // Each level redraws the threshold image into the top corner of the same mipmap target at 128,
  // 64, 32 and then 16 pixels. A level must therefore be composited onto the screen before the
  // next one overwrites it.
  for (int i = 0; i < 4; ++i) {
    const OrviBloomLevel& level = r->level[i];
    const float b = static_cast<float>(128 >> i);
    ShaderCore::SetRenderTarget(mipmap);
    SubmitRect(pass.objects[2], 0, 0, b, b, VertexColour(level.RGBA));
    // From the second level on, the image fills just a corner and the previous, larger level still
    // surrounds it. Four black strips cover its outermost pixels and, to the right and below, the
    // first ones beyond: with b = 64 they run from 63 to 65. Stretching the corner over the screen
    // then finds black at its edge and not the old level.
    if (i >= 1) {
      SubmitRect(pass.objects[3], 0, 0, b + 1, 1, 0);
      SubmitRect(pass.objects[3], 0, b - 1, b + 1, b + 1, 0);
      SubmitRect(pass.objects[3], 0, 1, 1, b - 1, 0);
      SubmitRect(pass.objects[3], b - 1, 1, b + 1, b - 1, 0);
    }
    // From here to the end of the pass the original target is bound again, so both the early
    // return below and the normal end leave it current.
    ShaderCore::SetRenderTarget(target.slot);
    // Shrinks the level's coordinates to the corner it was drawn in: at i = 2 the scale is 0.25,
    // which is 32 of the 128 pixels.
    const float scale = 1.0f / static_cast<float>(1 << i);
    ShaderCore::PrimitiveBuilder builder;
    if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
    const ShaderCore::Vertex strip[4] = {
        MakeVertex(0, 0, scale * level.U0, scale * level.V0, 0x80808080u),
        MakeVertex(0, target.h, scale * level.U0, scale * level.V1, 0x80808080u),
        MakeVertex(target.w, 0, scale * level.U1, scale * level.V0, 0x80808080u),
        MakeVertex(target.w, target.h, scale * level.U1, scale * level.V1, 0x80808080u)};
    ShaderCore::AddStrip(strip, &builder, 4);
    if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
      ShaderCore::SubmitPrimitive(kQuadFlags, pass.objects[4], p);
  }
}

// A tint's own texture image comes through the streaming system like the
// particle materials' images.
void RequestImage(const char* name, bool want) {
  // Requests and releases build the same key from the name and "TGA", so each request must be
  // matched by a release with the same name. Without the partition neither does anything.
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionOefTextures");
  if (partition == nullptr) return;
  SAS::ResourceKey resource;
  SAS::MakeResourceKey(&resource, name, "TGA");
  if (want) {
    Pomkart::RequestResource(&resource, partition);
  } else {
    Pomkart::ReleaseResource(&resource, partition);
  }
}

}  // namespace

// The one shared instance, built on the first call.
OrviPostProPasses& OrviPostProPasses::Get() {
  static OrviPostProPasses passes;
  return passes;
}

// An id is (pool + 1) << 8 | (element + 1), so 0x0603 is pool 5, element 2, and 0 stands for no
// pass. A zero byte wraps to a huge value in the subtraction and fails the range check. A slot
// without references gives null. Because the element has one byte, kPoolSize can't exceed 255.
OrviPostProPasses::Pass* OrviPostProPasses::Lookup(uint32_t id) {
  const uint32_t pool = (id >> 8) - 1, element = (id & 0xff) - 1;
  if (id == 0 || pool >= 6 || element >= kPoolSize) return nullptr;
  Pass& pass = pools_[pool][element];
  return pass.refs != 0 ? &pass : nullptr;
}

// Lookup changes nothing itself, so it can be shared with the const caller.
const OrviPostProPasses::Pass* OrviPostProPasses::PassOf(uint32_t id) const {
  return const_cast<OrviPostProPasses*>(this)->Lookup(id);
}

// Counts passes and not references: one pass shared by three records counts once. Kinds without a
// pool give 0.
uint32_t OrviPostProPasses::PassesInUse(OrviPostProKind kind) const {
  const int pool = PoolOf(kind);
  if (pool < 0) return 0;
  uint32_t n = 0;
  for (const Pass& p : pools_[pool]) n += p.refs != 0 ? 1 : 0;
  return n;
}

// Shares a pass when render group, layer and texture agree, and otherwise takes a free slot. A
// missing or unknown layer name falls back to "FSFX", and a missing channel to the default group.
// The result is 0 when the kind has no pool or the pool is full.
uint32_t OrviPostProPasses::FindOrCreate(OrviPostProKind kind, const OrviPostProChannelRef* channel) {
  const int pool = PoolOf(kind);
  if (pool < 0) return 0;
  const OrviPostProChannel* c = channel != nullptr ? channel->channel : nullptr;
  const char* wantedLayer = channel != nullptr ? channel->LayerName() : nullptr;
  const char* layer = wantedLayer != nullptr && RFW::RenderLayers::Exists(wantedLayer) ? wantedLayer : "FSFX";
  const int16_t group = c != nullptr ? static_cast<int16_t>(c->RENDER_GROUP) : kDefaultGroup;
  const char* texture = channel != nullptr ? channel->TextureName() : nullptr;
  // The whole pool is searched for a match before a free slot is taken, since a match may sit
  // behind a free slot.
  for (uint32_t i = 0; i < kPoolSize; ++i) {
    Pass& p = pools_[pool][i];
    if (p.refs == 0 || p.group != group || !SameName(p.layerName, layer)) continue;
    // A channel without a texture takes any; one with a texture only its own.
    if (texture != nullptr && (!p.hasTexture || !SameName(p.textureName, texture))) continue;
    ++p.refs;
    return static_cast<uint32_t>(pool + 1) << 8 | (i + 1);
  }
  for (uint32_t i = 0; i < kPoolSize; ++i) {
    Pass& p = pools_[pool][i];
    if (p.refs != 0) continue;
    // The slot is reset and its group and names filled in before Create, which reads them from the
    // pass.
    p = Pass{};
    p.refs = 1;
    p.group = group;
    Copy(p.layerName, sizeof(p.layerName), layer);
    p.hasTexture = texture != nullptr;
    Copy(p.textureName, sizeof(p.textureName), texture);
    const uint32_t id = static_cast<uint32_t>(pool + 1) << 8 | (i + 1);
    Create(pool, p, id);
    return id;
  }
  return 0;
}

// Ids that name no live pass are ignored. The pool number is recovered from the id, because
// Release needs it to know what the pass holds.
void OrviPostProPasses::Drop(uint32_t id) {
  Pass* p = Lookup(id);
  if (p == nullptr) return;
  if (--p->refs == 0) Release(static_cast<int>((id >> 8) - 1), *p);
}

// Builds the objects and textures of a new pass. Objects are stored in the order they are created,
// and the drawing code picks them by that index, so the order matters.
void OrviPostProPasses::Create(int pool, Pass& pass, uint32_t id) {
  RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate(pass.layerName, -1);
  const uint16_t slot = RFW::RenderLayers::GetSlot(layer, pass.group, 2);
  const auto object = [&](ShaderCore::EngineTexture* texture, uint32_t kind) {
    const RenderObjectHandle h = ShaderCore::CreateRenderObject(texture, slot, kind, "VLIT");
    // The array has room for five handles, and Release frees just the ones stored here.
    if (pass.objectCount < 5) pass.objects[pass.objectCount++] = h;
    return h;
  };
  char name[64];
  // Names unique per pass and texture field.
  const auto textureName = [&](const char* prefix, uint32_t field) {
    // The pass id sits above a four-bit field number: id 0x0101 with field 2 gives 0x0F000000 |
    // 0x1010 | 2, so the suffix is 0f001012.
    std::snprintf(name, sizeof(name), "%s%08x", prefix, 0x0F000000u | id << 4 | field);
    return ShaderCore::EngineTextureManager::FindOrCreate(name);
  };
  switch (pool) {
    case 0:
    case 1: {
      const char* prefix = pool == 0 ? "orvibloomtex_" : "orvigloomtex_";
      for (uint32_t t = 0; t < 3; ++t) pass.textures[t] = textureName(prefix, t);
      // Bloom and gloom run the same drawing steps in RenderBloom; these blend modes are what
      // makes one differ from the other.
      const uint32_t additive = pool == 0 ? 24 : 25, composite = pool == 0 ? 26 : 25;
      // Rows follow the object roles RenderBloom relies on. The two rows without a texture are the
      // flat fills, grey and black.
      const struct {
        ShaderCore::EngineTexture* texture;
        uint32_t mode;
        uint32_t mask;
      } objects[5] = {{nullptr, 1, 0},
                      {pass.textures[0], additive, kAlphaNotWritten},
                      {pass.textures[1], 1, kAlphaNotWritten},
                      {nullptr, 1, kAlphaNotWritten},
                      {pass.textures[2], composite, kAlphaNotWritten}};
      for (const auto& o : objects) {
        const RenderObjectHandle h = object(o.texture != nullptr ? o.texture : ShaderCore::NoTexture,
                                            ShaderCore::kRenderObjectOrdered);
        ShaderCore::SetRenderObjectShaderMode(h, o.mode);
        SetWriteMask(h, o.mask);
        SetDepth(h, false);
        if (RenderObject* r = ShaderCore::GetRenderObject(h)) {
          // The flat fills must have texture binding off, the others on, whatever the new object
          // started with.
          r->blendWord = o.texture != nullptr ? r->blendWord | kBindTextures : r->blendWord & ~kBindTextures;
        }
        if (o.texture != nullptr) ShaderCore::SetRenderObjectStageParam(h, 1);
      }
      break;
    }
    case 2: {
      pass.textures[0] = textureName("", 0);
      const RenderObjectHandle h = object(pass.textures[0], ShaderCore::kRenderObjectBatched);
      ShaderCore::SetRenderObjectShaderMode(h, 1);
      SetWriteMask(h, kAlphaNotWritten);
      // This is the one kind of pass that keeps the depth test on.
      SetDepth(h, true);
      // Near the screen's edge the bulge can compute coordinates below 0 or above 1, and clamping
      // repeats the border pixels there.
      SetClamp(h, true, true);
      ShaderCore::SetRenderObjectStageParam(h, 0);
      break;
    }
    case 3: {
      pass.textures[0] = textureName("OPP_Lens", 0);
      const RenderObjectHandle h = object(pass.textures[0], ShaderCore::kRenderObjectOrdered);
      ShaderCore::SetRenderObjectShaderMode(h, 1);
      SetWriteMask(h, kAlphaNotWritten);
      SetDepth(h, false);
      SetClamp(h, true, true);
      break;
    }
    case 4: {
      const RenderObjectHandle h = object(ShaderCore::NoTexture, ShaderCore::kRenderObjectOrdered);
      ShaderCore::SetRenderObjectShaderMode(h, 19);
      SetWriteMask(h, kAlphaNotWritten);
      SetDepth(h, false);
      if (RenderObject* r = ShaderCore::GetRenderObject(h)) {
        r->blendWord |= kAlphaBlend;
        r->depthWord &= ~kDepthBit27;
      }
      SetClamp(h, true, true);
      ShaderCore::SetRenderObjectStageParam(h, 0);
      break;
    }
    case 5: {
      ShaderCore::EngineTexture* texture = nullptr;
      // A named image is both loaded through the texture manager and requested from streaming;
      // Release undoes the two separately. Without a texture the object is created with NoTexture.
      if (pass.hasTexture) {
        texture = ShaderCore::EngineTextureManager::Load(0xc0000, pass.textureName);
        RequestImage(pass.textureName, true);
      }
      pass.textures[0] = texture;
      const RenderObjectHandle h =
          object(texture != nullptr ? texture : ShaderCore::NoTexture, ShaderCore::kRenderObjectOrdered);
      ShaderCore::SetRenderObjectShaderMode(h, 25);
      SetWriteMask(h, 0);
      SetDepth(h, false);
      ShaderCore::SetRenderObjectStageParam(h, 1);
      break;
    }
    default:
      break;
  }
}

// Frees the objects before the textures they were created with. The streaming request is released
// by name, so that has to happen before the pass is reset at the end, which also marks the slot
// free.
void OrviPostProPasses::Release(int pool, Pass& pass) {
  for (uint32_t i = 0; i < pass.objectCount; ++i) RFW::RenderLayers::ReleaseRenderObject(pass.objects[i]);
  if (pool == 5 && pass.hasTexture) RequestImage(pass.textureName, false);
  for (ShaderCore::EngineTexture*& t : pass.textures) {
    if (t != nullptr && t != ShaderCore::NoTexture) {
      // The entry is removed by the texture's name, so it must go while t is still held.
      if (pool <= 1 && t == pass.textures[0]) ShaderCore::RenderSurfaceManager::RemoveEntry(t->name);
      ShaderCore::EngineTextureManager::Release(&t);
    }
    t = nullptr;
  }
  pass = Pass{};
}

// Each call that finds a pass takes one reference, so it needs one matching ReleaseResources.
// words[0] is the reference to give back and words[1] the id Render draws with. Both become 0 when
// no pass could be had.
void OrviPostProPasses::CreateResources(OrviPostProKind kind, void* record,
                                        const OrviPostProChannelRef* channel) {
  uint32_t* words = record != nullptr ? OrviPostProPassWords(kind, record) : nullptr;
  if (words == nullptr) return;
  words[0] = words[1] = FindOrCreate(kind, channel);
}

void OrviPostProPasses::ReleaseResources(OrviPostProKind kind, void* record) {
  uint32_t* words = record != nullptr ? OrviPostProPassWords(kind, record) : nullptr;
  if (words == nullptr || words[0] == 0) return;
  Drop(words[0]);
  // Clearing the word makes a second release of the same record do nothing, so the reference can't
  // be dropped twice.
  words[0] = 0;
}

void OrviPostProPasses::Render(OrviPostProKind kind, void* record, const OrviPostProChannelRef&,
                               const OrviInstanceContext* instance, float localTime) {
  if (record == nullptr || ShaderCore::SkipPostEffects()) return;
  Target target;
  if (!CurrentTarget(&target)) return;
  const float W = target.w, H = target.h;
  uint32_t tint = 0;
  const bool tinted = TintOf(instance, &tint);
  PackedColour scratch;

  // The two kinds without a pass are handled first, because the pass lookup below would end the
  // call for them.
  if (kind == OrviPostProKind::kFastTint) {
    // CurrentTarget has already found this slot, so the pointer needs no check.
    ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(target.slot);
    const uint32_t rgba = static_cast<const OrviFastTintRecord*>(record)->RGBA;
    // The tint's channels weigh the view colour's, 255 keeping a channel whole.
    const auto weighted = [&](int shift) {
      // A tint channel of 0x80 over a view channel of 0xFF gives about 128. The result replaces
      // the view colour, so several fast tints on one target multiply together for as long as it
      // isn't reset.
      return static_cast<float>((rgba >> shift) & 0xff) * (1.0f / 255.0f) *
             static_cast<float>((t->viewColour >> shift) & 0xff);
    };
    PackedColour colour;
    ColourFromFloats(FloatColour{weighted(0), weighted(8), weighted(16), weighted(24)}, colour);
    if (tinted) colour = ColourModulate(colour, tint, scratch);
    t->viewColour = colour;
    ++rendered_;
    return;
  }
  if (kind == OrviPostProKind::kMotionBlur) {
    ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(target.slot);
    const float blur = static_cast<const OrviMotionBlurRecord*>(record)->BLURRINESS;
    // A blur of 0.25 on a view alpha of 128 gives 0.75 * 128 = 96. A blur of 1 or more gives alpha
    // 0, and so does a NaN, which fails both comparisons.
    const float a = (1.0f - blur) * static_cast<float>(t->viewColour >> 24);
    // The upper limit keeps the conversion within uint32_t, since converting a larger float would
    // be undefined.
    const uint32_t alpha = a > 0 && a < 4294967040.0f ? static_cast<uint32_t>(a) & 0xffu : 0;
    t->viewColour = (t->viewColour & 0x00ffffffu) | alpha << 24;
    ++rendered_;
    return;
  }

  uint32_t* words = OrviPostProPassWords(kind, record);
  Pass* pass = words != nullptr ? Lookup(words[1]) : nullptr;
  if (pass == nullptr || pass->objectCount == 0) return;
  const RenderObjectHandle object = pass->objects[0];
  // Counted before the checks of the single kinds, so an effect that stops further down, for
  // instance because its screen copy fails, still counts.
  ++rendered_;

  switch (kind) {
    case OrviPostProKind::kFlexibleTint: {
      const auto* r = static_cast<const OrviFlexibleTintRecord*>(record);
      // Mode, mask and blend bit are set anew for each draw; the mask of 0 replaces the one Create
      // gave the object.
      ShaderCore::SetRenderObjectShaderMode(object, 19);
      SetWriteMask(object, 0);
      if (RenderObject* o = ShaderCore::GetRenderObject(object)) o->blendWord |= kAlphaBlend;
      uint32_t colour = r->RGBA;
      if (tinted) colour = ColourModulate(colour, tint, scratch);
      // The channel swap comes last, after the instance tint has been multiplied in.
      SubmitQuad(object, W, H, VertexColour(colour), kQuadFlags);
      return;
    }
    case OrviPostProKind::kTextureTint: {
      const auto* r = static_cast<const OrviTextureTintRecord*>(record);
      // Without an instance tint the factor is 0x80 in each channel, which is full in this scale.
      const uint32_t colour = VertexColour(ColourModulate(r->RGBA, tinted ? tint : 0x80808080u, scratch));
      // Record modes 0 to 25 map to shader modes 1 to 26; anything higher falls back to 1.
      ShaderCore::SetRenderObjectShaderMode(object, r->BLENDMODE <= 25 ? r->BLENDMODE + 1 : 1);
      SetWriteMask(object, 0);
      // Type 0 lays the texture once over the screen, type 1 mirrors it into four quarters and
      // type 2 wraps it around a ring. Other values draw nothing. Clamping is set per draw because
      // records sharing the pass can have different types.
      if (r->TINTTYPE == 0) {
        SetClamp(object, true, true);
        SubmitQuad(object, W, H, colour, kQuadFlags);
      } else if (r->TINTTYPE == 1) {
        SetClamp(object, true, true);
        ShaderCore::PrimitiveBuilder builder;
        if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
        // Coordinates are the distance from the centre: with W = 640, x = 0, 320 and 640 give u =
        // 1, 0 and 1. The fold needs vertices on the centre lines, hence two strips of three
        // columns each.
        const auto at = [&](float x, float y) {
          return MakeVertex(x, y, std::fabs(x - W * 0.5f) / (W * 0.5f), std::fabs(y - H * 0.5f) / (H * 0.5f),
                            colour);
        };
        for (float top : {0.0f, H * 0.5f}) {
          const float bottom = top + H * 0.5f;
          const ShaderCore::Vertex strip[6] = {at(0, top),           at(0, bottom), at(W * 0.5f, top),
                                               at(W * 0.5f, bottom), at(W, top),    at(W, bottom)};
          ShaderCore::AddStrip(strip, &builder, 6);
        }
        if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
          ShaderCore::SubmitPrimitive(kQuadFlags, object, p);
      } else if (r->TINTTYPE == 2) {
        // u runs up to the repeat count and so must not be clamped, while v crosses the ring just
        // once.
        SetClamp(object, false, true);
        // The segment count is a multiple of four: 0 divisions give 4 and 3 give 16. Capping the
        // divisions also keeps the strip array large enough, which has room for n + 1 vertex pairs
        // at the highest n.
        const uint32_t n = 4 * std::min(r->DIVISIONS, kMaxTintDivisions) + 4;
        const float repeat = static_cast<float>(std::min<uint32_t>(r->TEXREPEAT, 7));
        ShaderCore::PrimitiveBuilder builder;
        if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
        ShaderCore::Vertex strip[2 * (4 * kMaxTintDivisions + 4 + 1)];
        for (uint32_t i = 0; i <= n; ++i) {
          const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
          const float s = Sin(a), c = FastCos(a);
          // Alternating between repeat and 0 mirrors the texture in neighbouring segments. As n is
          // even, the last pair has the same u as the first and the ring closes without a seam.
          const float u = (i & 1) == 0 ? repeat : 0.0f;
          // Radii scale half the width and half the height, so a radius of 1 is an ellipse
          // touching the screen's edges.
          strip[2 * i] = MakeVertex(W * 0.5f + s * W * 0.5f * r->INNERRADIUS,
                                    H * 0.5f + c * H * 0.5f * r->INNERRADIUS, u, 0, colour);
          strip[2 * i + 1] = MakeVertex(W * 0.5f + s * W * 0.5f * r->OUTERRADIUS,
                                        H * 0.5f + c * H * 0.5f * r->OUTERRADIUS, u, 1, colour);
        }
        ShaderCore::AddStrip(strip, &builder, 2 * (n + 1));
        if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
          ShaderCore::SubmitPrimitive(kGridFlags, object, p);
      }
      return;
    }
    case OrviPostProKind::kLens: {
      const auto* r = static_cast<const OrviLensRecord*>(record);
      // The cells are drawn over the target while sampling this copy of it, so the copy must come
      // first.
      if (!ShaderCore::CreateRenderTargetTexture(128, ShaderCore::kTargetTextureCopy, target.slot,
                                                 pass->textures[0], 128, nullptr)) {
        return;
      }
      // At least one step each way avoids dividing by zero, and the upper limit bounds the number
      // of quads.
      const uint32_t nx = std::min(std::max(r->STEPSX, 1u), kMaxLensCells);
      const uint32_t ny = std::min(std::max(r->STEPSY, 1u), kMaxLensCells);
      const float cw = W / static_cast<float>(nx), ch = H / static_cast<float>(ny);
      // Shifts a grid point's texture position along its offset from the centre, more strongly
      // further out. With nx = 4, x = 3 on the middle row, ZOOM 0.1 and STRETCH 0.2, dx and d are
      // 0.5, k is 0.2 and u is 0.75 + 0.1 = 0.85. That is cut to a 4096th, 3481 / 4096. The centre
      // stays put, and neighbouring cells get equal values at shared corners, so no gaps open.
      const auto coordinate = [&](uint32_t x, uint32_t y, float* u, float* v) {
        const float dx = 2.0f * static_cast<float>(x) / static_cast<float>(nx) - 1.0f;
        const float dy = 2.0f * static_cast<float>(y) / static_cast<float>(ny) - 1.0f;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float k = r->ZOOM + r->STRETCH * d;
        const float cu =
            std::min(1.0f, std::max(0.0f, static_cast<float>(x) / static_cast<float>(nx) + k * dx));
        const float cv =
            std::min(1.0f, std::max(0.0f, static_cast<float>(y) / static_cast<float>(ny) + k * dy));
        *u = std::trunc(cu * 4096.0f) / 4096.0f;
        *v = std::trunc(cv * 4096.0f) / 4096.0f;
      };
      ShaderCore::PrimitiveBuilder builder;
      if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
      for (uint32_t y = 0; y < ny; ++y) {
        for (uint32_t x = 0; x < nx; ++x) {
          float u[4], v[4];
          coordinate(x, y, &u[0], &v[0]);
          coordinate(x, y + 1, &u[1], &v[1]);
          coordinate(x + 1, y + 1, &u[2], &v[2]);
          coordinate(x + 1, y, &u[3], &v[3]);
          const float x0 = cw * static_cast<float>(x), y0 = ch * static_cast<float>(y);
          const ShaderCore::Vertex q[4] = {MakeVertex(x0, y0, u[0], v[0], 0x80808080u),
                                           MakeVertex(x0, y0 + ch, u[1], v[1], 0x80808080u),
                                           MakeVertex(x0 + cw, y0 + ch, u[2], v[2], 0x80808080u),
                                           MakeVertex(x0 + cw, y0, u[3], v[3], 0x80808080u)};
          ShaderCore::AddQuadArray(q, &builder);
        }
      }
      if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
        ShaderCore::SubmitPrimitive(kGridFlags, object, p);
      return;
    }
    case OrviPostProKind::kBulge: {
      const auto* r = static_cast<const OrviBulgeRecord*>(record);
      // The bulge is placed in the world, so it needs the instance's locator and the current view;
      // without them nothing is drawn.
      if (instance == nullptr || instance->locator == nullptr || view_ == nullptr) return;
      const cMatrix& m = instance->locator->matrix;
      const cVector position{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
      // The test looks at the centre alone, so the whole bulge goes when its centre leaves the
      // view, even if its rim would still reach the screen.
      if (RFW::View::IsPointOutside(view_->camera, position)) return;
      // Finds the largest power of two not above W - 1: 640 gives 512, but 512 gives 256. The
      // height is treated the same way.
      uint32_t sw = 1, sh = 1;
      while (sw * 2 <= static_cast<uint32_t>(W) - 1) sw *= 2;
      while (sh * 2 <= static_cast<uint32_t>(H) - 1) sh *= 2;
      if (!ShaderCore::CreateRenderTargetTexture(sw, ShaderCore::kTargetTextureCopy, target.slot,
                                                 pass->textures[0], sh, nullptr)) {
        return;
      }
      cVector screen;
      ShaderCore::WorldToScreen(&screen, view_->viewProjection, position);
      const float cx = screen.x, cy = screen.y;
      // The radius is in pixels, from the mean of width and height: 640 by 480 with SIZE 0.25
      // gives 560 * 0.25 = 140.
      const float R = (W + H) * 0.5f * r->SIZE;
      // The strength swings around BASE by AMP over time, with FREQ in radians per unit of
      // localTime, and is then held within the record's range.
      float k = std::sin(r->FREQ * localTime) * r->AMP + r->BASE;
      k = std::min(r->rangeMax, std::max(r->rangeMin, k));
      // Step counts are signed, so zero and negative values are raised to 1 before they are used
      // as divisors.
      const int32_t rings = std::min(std::max(r->RADSTEPS, 1), kMaxBulgeRings);
      const int32_t arcs = std::min(std::max(r->ARCSTEPS, 1), kMaxBulgeArcs);
      ShaderCore::PrimitiveBuilder builder;
      if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
      const auto point = [&](float a, float t) {
        const float c = FastCos(a), s = Sin(a);
        // Moves the sampled radius while keeping the centre and rim fixed: t = 0 gives 0 and t = 1
        // gives 1, so the edge meets the untouched picture. With k = 0.5, t = 0.5 becomes 0.5 *
        // 0.625 = 0.3125, which samples nearer the centre and magnifies; a negative k does the
        // reverse.
        const float remapped = t * (1.0f + k * (t * t - 1.0f));
        // Dividing by the target's size gives fractions of the picture, so the smaller size of the
        // copy doesn't matter here.
        return MakeVertex(cx + c * R * t, cy + s * R * t, (cx + c * R * remapped) / W,
                          (cy + s * R * remapped) / H, 0x80808080u);
      };
      // Each ring is a closed band of quads between radii t0 and t1. The innermost has t0 = 0, so
      // its quads shrink to triangles meeting at the centre.
      for (int32_t ring = 0; ring < rings; ++ring) {
        const float t0 = static_cast<float>(ring) / static_cast<float>(rings);
        const float t1 = static_cast<float>(ring + 1) / static_cast<float>(rings);
        float previous = 0;
        for (int32_t s = 0; s <= arcs; ++s) {
          const float a = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(arcs);
          // The first step just sets the starting angle; each later one joins the previous angle
          // to the current, and the last reaches 2 pi to close the circle.
          if (s >= 1) {
            const ShaderCore::Vertex q[4] = {point(previous, t0), point(previous, t1), point(a, t1),
                                             point(a, t0)};
            ShaderCore::AddQuadArray(q, &builder);
          }
          previous = a;
        }
      }
      if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
        ShaderCore::SubmitPrimitive(kGridFlags, object, p);
      return;
    }
    case OrviPostProKind::kBloom:
    case OrviPostProKind::kGloom:
      // Both kinds use the same record type, and it is passed as writable because RenderBloom
      // stores the clamped luminance in it.
      RenderBloom(static_cast<OrviBloomRecord*>(record), *pass, target);
      return;
    default:
      return;
  }
}
