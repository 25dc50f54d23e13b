#include "boot/startup/paint_device_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boot/draw/draw_words.h"
#include "boot/game/handle_table.h"
#include "effects/wiskel/wiskel.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "media/audio/audio_manager.h"
#include "objects/level_resources/level_resources.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/painter_manager.h"
#include "platform/d3d9/device.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/render_target_textures.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

namespace d3d = platform::d3d9;
using ShaderCore::EngineTexture;
using ShaderCore::RenderObjectHandle;

constexpr std::uint32_t kArgb32 = 21;
// Every paint object shares one slot of its layer, so that the pictures and
// dabs of the painting's target are drawn in the order they were submitted.
constexpr std::int16_t kPictureKey = 0;
constexpr std::int16_t kPassKey = 0;
constexpr std::int16_t kShowKey = 0;
// The plain back plane goes before the painting, as the level's sky does.
constexpr std::int16_t kPlaneKey = -1;
constexpr std::int16_t kRingKey = 1;

// Objects the link has not made; the shader core's own null object only
// exists once it has started, so it cannot be the starting value.
constexpr RenderObjectHandle kNoObject = -1;

bool Made(RenderObjectHandle handle) {
  return handle != kNoObject && handle != ShaderCore::NullRenderObject();
}

std::uint16_t BackdropSlot(const char* layer, std::int16_t key) {
  return RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layer, -1), key, 2);
}

// The frame's draw order is built before the views draw: what is submitted
// on a slot made since then is not drawn in this frame.
bool InDrawOrder(std::uint16_t slot) {
  int count = 0;
  const std::uint8_t* order = RFW::RenderLayers::DrawOrder(&count);
  return order != nullptr && std::find(order, order + count, slot) != order + count;
}

RenderObjectHandle MakeObject(EngineTexture* texture, const char* layer, std::int16_t key,
                              std::uint32_t mode) {
  const RenderObjectHandle handle = ShaderCore::CreateRenderObject(texture, BackdropSlot(layer, key),
                                                                   ShaderCore::kRenderObjectOrdered, nullptr);
  ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
  if (object == nullptr || !Made(handle)) return kNoObject;
  ShaderCore::SetRenderObjectShaderMode(handle, mode);
  object->depthWord &= ~(draw_words::kDepthTest | draw_words::kDepthWrite);
  return handle;
}

void Release(RenderObjectHandle& handle) {
  if (Made(handle)) RFW::RenderLayers::ReleaseRenderObject(handle);
  handle = kNoObject;
}

void ReleaseTexture(EngineTexture*& texture) {
  if (texture != nullptr && texture != ShaderCore::ReleasedTexture())
    ShaderCore::EngineTextureManager::Release(&texture);
  texture = nullptr;
}

// One screen quad in pixels of the current target.
void SubmitQuad(RenderObjectHandle handle, const ShaderCore::Vertex (&v)[4], std::uint32_t format) {
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, format)) return;
  ShaderCore::AddQuadArray(v, &builder);
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
    ShaderCore::SubmitPrimitive(0, handle, p);
}

// Corners go round clockwise on the screen (y down), the side the device
// draws.
void RectQuad(ShaderCore::Vertex (&v)[4], float x, float y, float w, float h, std::uint32_t colour) {
  const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
  const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    v[i] = ShaderCore::Vertex{};
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.5f;
    v[i].set0U = us[i];
    v[i].set0V = vs[i];
    v[i].colour = colour;
  }
}

// A sheet's corners in pixels of the current target (`sx`, `sy` per unit
// of the 800 x 450 space), turned round to the side the device draws.
// A tag's draw: both faces, no view matrices of the instance's own.
constexpr std::uint32_t kTagDrawFlags = 0x8020;

void SheetVertices(const PaintManager::SheetQuad& q, float sx, float sy, ShaderCore::Vertex (&v)[4]) {
  static constexpr int kOrder[4] = {0, 3, 2, 1};
  for (int k = 0; k < 4; ++k) {
    const PaintManager::PaintVertex& c = q.corners[kOrder[k]];
    v[k] = ShaderCore::Vertex{};
    v[k].x = c.x * sx;
    v[k].y = c.y * sy;
    v[k].z = 0.5f;
    v[k].set0U = c.u0;
    v[k].set0V = c.v0;
    v[k].colour = q.argb;
  }
}

MemoryPartition* LoosePartition(const char* name) {
  return name != nullptr ? MemoryMap::FindPartition(name, StringHashUntil(name, 0)) : nullptr;
}

class ShaderCorePaint final : public PaintManager::PaintDevice, public PaintManager::PaintResources {
 public:
  // ---- device ----
  // The frames the shader core leaves undrawn after a display-mode change.
  int SkipFrames() override { return ShaderCore::SkipDrawFrames(); }
  int CreateRenderTarget(const char* name, int width, int height) override {
    const int slot =
        ShaderCore::CreateRenderTarget(name, 0, 0, width, height, 0, 0, d3d::kFormatA8R8G8B8, 0, 0, 0);
    // A target made again (after the device was reset) keeps the painting too.
    if (painting_) KeepPixels(slot);
    return slot;
  }
  int CurrentRenderTarget() override { return ShaderCore::GetCurrentRenderTarget(); }
  void SetRenderTarget(int slot) override { ShaderCore::SetRenderTarget(slot); }
  bool ReadBack(int slot, uint8_t* out, int width, int height) override;
  void ForgetReadBacks() override { kept_.clear(); }
  void Draw(PaintManager::BackdropQuad quad, uint32_t colour) override;
  void BindTarget(int) override {}
  void DrawPaintQuad(const PaintManager::PaintQuad& quad) override;
  bool DrawPicture(PaintManager::BackdropQuad quad, const uint32_t* texels, int width, int height) override;
  void ShowBackdrop(int slot, const float plane[4]) override;
  void DrawBackPlane(const float plane[4]) override;
  void DrawRing(const PaintManager::RingVertex* corners, int count) override;
  void DrawSheets(const PaintManager::SheetQuad* sheets, int count) override;
  void DrawTag(const PaintManager::TagQuad& tag, const RFW::View* view) override;
  // Consecutive sheets of one effect instance, drawn through its passes.
  int DrawEffectSheets(const PaintManager::SheetQuad* sheets, int count, float sx, float sy);
  // The painting is in the device's pixels only: from its first dab (or
  // restored picture) on, its target is rasterised so that it is kept,
  // shown and saved; the rest of the frame only when a picture is asked for.
  void PaintingStarts() override {
    painting_ = true;
    KeepPixels(ShaderCore::GetCurrentRenderTarget());
  }
  // Whether draws into the current target write its pixels.
  static bool CurrentTargetDrawn() {
    const ShaderCore::RenderTarget* target =
        ShaderCore::GetRenderTarget(ShaderCore::GetCurrentRenderTarget());
    return d3d::RasterisesInto(
        target != nullptr && target->surface != nullptr ? target->surface->colourSurface : nullptr);
  }
  static void KeepPixels(int slot) {
    const ShaderCore::RenderTarget* target = slot != -1 ? ShaderCore::GetRenderTarget(slot) : nullptr;
    if (target != nullptr && target->surface != nullptr && target->surface->colourSurface != nullptr)
      target->surface->colourSurface->SetAlwaysRasterised(true);
  }
  bool PassReady(uint16_t pass) override {
    const RenderObjectHandle* handle = objects_.Find(pass);
    const ShaderCore::RenderObject* object =
        handle != nullptr ? ShaderCore::GetRenderObject(*handle) : nullptr;
    const EngineTexture* texture = object != nullptr ? object->stages[0].texture : nullptr;
    return texture != nullptr && texture != ShaderCore::ReleasedTexture() &&
           texture->block.deviceTexture != nullptr;
  }

  // ---- resources ----
  uint32_t LoadTexture(const char* name, uint32_t flags) override {
    if (name == nullptr || name[0] == '\0' || !ShaderCore::EngineTextureManager::IsInitialised()) return 0;
    EngineTexture* texture = ShaderCore::EngineTextureManager::Load(flags, name);
    return texture != nullptr ? textures_.Add(texture) : 0;
  }
  void ReleaseTexture(uint32_t texture) override {
    if (EngineTexture** t = textures_.Find(texture)) {
      ::ReleaseTexture(*t);
      textures_.Remove(texture);
    }
  }
  uint16_t CreatePassObject(uint32_t texture, uint32_t maskTexture, const char* layer, const char*,
                            int32_t mode, uint32_t) override {
    EngineTexture** t = textures_.Find(texture);
    if (t == nullptr || layer == nullptr) return 0;
    const RenderObjectHandle handle = MakeObject(*t, layer, kPassKey, static_cast<std::uint32_t>(mode));
    if (!Made(handle)) return 0;
    if (EngineTexture** mask = textures_.Find(maskTexture))
      ShaderCore::SetRenderObjectTexture(handle, 1, *mask);
    return static_cast<uint16_t>(objects_.Add(handle));
  }
  void ReleaseRenderObject(uint16_t object) override {
    if (RenderObjectHandle* h = objects_.Find(object)) {
      Release(*h);
      objects_.Remove(object);
    }
  }
  // An acetate's or tag's animated material: an instance of its texture's
  // name, whose bind group (when one of that name is loaded) says which
  // materials play on it.
  uint16_t CreateEffectInstance(const char* material, const char* layer) override;
  void ReleaseEffectInstance(uint16_t instance) override { Wiskel::ReleaseInstance(instance); }
  bool EffectReady(uint16_t effect) override { return effect != 0 && Wiskel::IsInstanceReady(effect); }
  // Loose files (the tools' textures, animation files) are streamed into
  // the named partition; a partition the memory map lacks was reported
  // when the paint manager or the mode started, and gets no file.
  void RequestResource(const char* name, const char* type, const char* partition) override {
    MemoryPartition* into = LoosePartition(partition);
    if (into == nullptr || name == nullptr || name[0] == '\0') return;
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    Pomkart::RequestResource(&key, into);
  }
  void ReleaseResource(const char* name, const char* type, const char* partition) override {
    MemoryPartition* from = LoosePartition(partition);
    if (from == nullptr || name == nullptr || name[0] == '\0') return;
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, type);
    Pomkart::ReleaseResource(&key, from);
  }
  // An acetate's sounds: the bank the level's event table names for each.
  void LoadSoundBankOf(const char* event) override {
    if (event != nullptr && event[0] != '\0')
      LevelResources::Get().LoadSoundBankByName(event, AudioManager::HashName(event));
  }
  void UnloadSoundBankOf(const char* event) override {
    if (event != nullptr && event[0] != '\0')
      LevelResources::Get().UnloadSoundBankByName(event, AudioManager::HashName(event));
  }

  void ReleaseAll() {
    if (readBack_ != nullptr) readBack_->Release();
    readBack_ = nullptr;
    for (Picture& p : pictures_) {
      Release(p.object);
      ::ReleaseTexture(p.texture);
      p.texels.clear();
    }
    Release(show_);
    Release(clear_);
    Release(plane_);
    Release(ring_);
    for (auto& [name, sheet] : sheets_) {
      Release(sheet.object);
      ::ReleaseTexture(sheet.texture);
    }
    sheets_.clear();
    ::ReleaseTexture(shown_);
  }
  uint64_t readBacks() const { return readBacks_; }
  uint64_t quads() const { return quads_; }
  uint64_t effectDraws() const { return effectDraws_; }

 private:
  d3d::Texture* readBack_ = nullptr;
  // Set by the first dab or restored picture; the targets made from then on keep their pixels.
  bool painting_ = false;
  struct Picture {
    RenderObjectHandle object = kNoObject;
    EngineTexture* texture = nullptr;
    std::vector<uint32_t> texels;
  };
  Picture pictures_[2];
  RenderObjectHandle show_ = kNoObject;
  RenderObjectHandle clear_ = kNoObject;
  RenderObjectHandle plane_ = kNoObject;
  RenderObjectHandle ring_ = kNoObject;
  EngineTexture* shown_ = nullptr;
  uint32_t pictureSerial_ = 0;
  HandleTable<EngineTexture*> textures_;
  HandleTable<RenderObjectHandle> objects_;
  uint64_t readBacks_ = 0;
  uint64_t quads_ = 0;
  uint64_t effectDraws_ = 0;
  // What each buffer ReadBack copied into holds: the target surface (its
  // serial and count of writes then) at that size. The paint manager reads
  // back every frame into a ring of buffers; an unchanged painting is
  // already in them and is not copied again.
  struct KeptCopy {
    const uint8_t* out = nullptr;
    uint32_t serial = 0;
    uint64_t writes = 0;
    int width = 0, height = 0;
  };
  std::vector<KeptCopy> kept_;
  // The sheets' textures and objects by texture name.
  struct Sheet {
    EngineTexture* texture = nullptr;
    RenderObjectHandle object = kNoObject;
  };
  std::map<std::string, Sheet> sheets_;
};

void ShaderCorePaint::DrawSheets(const PaintManager::SheetQuad* sheets, int count) {
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return;
  const int target = ShaderCore::GetCurrentRenderTarget();
  const float sx = static_cast<float>(ShaderCore::GetRenderTargetWidth(target)) / 800.0f;
  const float sy = static_cast<float>(ShaderCore::GetRenderTargetHeight(target)) / 450.0f;
  for (int i = 0; i < count; ++i) {
    const PaintManager::SheetQuad& q = sheets[i];
    if (q.effect != 0) {
      i += DrawEffectSheets(sheets + i, count - i, sx, sy) - 1;
      continue;
    }
    if (q.texture == nullptr || q.texture[0] == '\0') continue;
    Sheet& sheet = sheets_[std::string(q.overWorld ? "GLASS:" : "BACKDROP:") + q.texture];
    if (sheet.texture == nullptr) sheet.texture = ShaderCore::EngineTextureManager::Load(0xC0000, q.texture);
    if (sheet.texture == nullptr) continue;
    if (!Made(sheet.object)) {
      // Blended over what is behind by the sheet's alpha.
      sheet.object = MakeObject(sheet.texture, q.overWorld ? "GLASS" : "BACKDROP", kShowKey, 2);
      if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(sheet.object))
        o->blendWord |= draw_words::kAlphaBlend;
    }
    if (!Made(sheet.object)) continue;
    ShaderCore::Vertex v[4];
    SheetVertices(q, sx, sy, v);
    SubmitQuad(sheet.object, v, 0x10a);
  }
}

uint16_t ShaderCorePaint::CreateEffectInstance(const char* material, const char* layer) {
  if (material == nullptr || material[0] == '\0' || layer == nullptr) return 0;
  const WiskelHandle handle = Wiskel::CreateInstance(material, layer, 1, 2, 2, 0, false, "VLIT");
  if (handle == 0) return 0;
  // Without the effects host the instance has no object of its own (0
  // would be the shader core's null object).
  const WiskelObject base = Wiskel::GetRenderObject(handle);
  ShaderCore::RenderObject* o =
      base != 0 && base != ShaderCore::NullRenderObject() ? ShaderCore::GetRenderObject(base) : nullptr;
  if (o != nullptr) {
    // Sheets on the back plane lie over whatever is drawn there; tags on
    // props are hidden by what stands in front of them but hide nothing.
    constexpr std::uint32_t kCompare = 7u << 17, kAlways = 1u << 17, kLessEqual = 2u << 17;
    const bool backdrop = std::strcmp(layer, "BACKDROP") == 0;
    o->depthWord &= ~(draw_words::kDepthWrite | kCompare);
    if (backdrop) {
      o->depthWord = (o->depthWord & ~draw_words::kDepthTest) | kAlways;
    } else {
      o->depthWord |= draw_words::kDepthTest | kLessEqual;
      // Tags fade with the level's objects and have soft edges.
      o->blendWord |= draw_words::kAlphaBlend;
    }
  }
  Wiskel::BindInstance(handle);
  return handle;
}

void ShaderCorePaint::DrawTag(const PaintManager::TagQuad& tag, const RFW::View* view) {
  if (view == nullptr || tag.effect == 0 || !Wiskel::IsInstanceReady(tag.effect)) return;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, draw_words::kFormat)) return;
  ShaderCore::Vertex v[4];
  for (int k = 0; k < 4; ++k) {
    const PaintManager::TagQuad::Corner& c = tag.corners[k];
    v[k] = ShaderCore::Vertex{};
    v[k].x = c.x;
    v[k].y = c.y;
    v[k].z = c.z;
    v[k].set0U = c.u;
    v[k].set0V = c.v;
    v[k].colour = tag.argb;
  }
  ShaderCore::AddQuadArray(v, &builder);
  const ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
  if (primitive == nullptr) return;
  // Commands carry the object-to-view matrix; the shader core adds the
  // target's projection.
  cMatrix toView;
  cMatrix::Multiply(toView, tag.world, view->viewMatrix);
  RFW::MeshDrawParams params;
  params.worldMatrix = ShaderCore::AllocFrameMatrix(toView);
  if (params.worldMatrix == nullptr) return;
  // Both faces: a tag is seen from whichever side the camera is on.
  WiskelModule::DrawPrimitive(params, tag.effect, primitive, kTagDrawFlags);
  ++effectDraws_;
}

int ShaderCorePaint::DrawEffectSheets(const PaintManager::SheetQuad* sheets, int count, float sx, float sy) {
  const uint16_t effect = sheets[0].effect;
  int n = 1;
  while (n < count && sheets[n].effect == effect) ++n;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, draw_words::kFormat)) return n;
  for (int i = 0; i < n; ++i) {
    ShaderCore::Vertex v[4];
    SheetVertices(sheets[i], sx, sy, v);
    ShaderCore::AddQuadArray(v, &builder);
  }
  const ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
  if (primitive == nullptr) return n;
  // In pixels of the current target, like the other sheets.
  RFW::MeshDrawParams params;
  params.worldMatrix = ShaderCore::FrameIdentityMatrix();
  WiskelModule::DrawPrimitive(params, effect, primitive, ShaderCore::kCommandScreenSpace);
  ++effectDraws_;
  return n;
}

bool ShaderCorePaint::ReadBack(int slot, uint8_t* out, int width, int height) {
  d3d::Device* device = ShaderCore::GetD3DDevice();
  const ShaderCore::RenderTarget* target = ShaderCore::GetRenderTarget(slot);
  if (device == nullptr || width <= 0 || height <= 0 || target == nullptr || target->surface == nullptr ||
      target->surface->colourSurface == nullptr)
    return false;
  if (readBack_ == nullptr &&
      device->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1, 0,
                            d3d::kFormatA8R8G8B8, d3d::kPoolSystemMem, &readBack_) != d3d::kOk) {
    readBack_ = nullptr;
    return false;
  }
  const d3d::Surface* colour = target->surface->colourSurface;
  auto kept = std::find_if(kept_.begin(), kept_.end(), [out](const KeptCopy& k) { return k.out == out; });
  if (kept != kept_.end() && kept->serial == colour->Serial() && kept->writes == colour->WriteCount() &&
      kept->width == width && kept->height == height) {
    ++readBacks_;
    return true;
  }
  d3d::Surface* surface = nullptr;
  if (readBack_->GetSurfaceLevel(0, &surface) != d3d::kOk || surface == nullptr) return false;
  bool copied = false;
  d3d::LockedRect rect;
  if (device->GetRenderTargetData(target->surface->colourSurface, surface) == d3d::kOk &&
      surface->LockRect(&rect, d3d::kLockReadOnly) == d3d::kOk) {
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
  // A failed copy leaves `out` as it was, and what it holds as kept.
  if (copied) {
    const KeptCopy now{out, colour->Serial(), colour->WriteCount(), width, height};
    if (kept != kept_.end()) {
      *kept = now;
    } else {
      kept_.push_back(now);
    }
  }
  return copied;
}

void ShaderCorePaint::Draw(PaintManager::BackdropQuad quad, uint32_t colour) {
  if (quad != PaintManager::BackdropQuad::kClear) return;
  // White, alpha 255, over the whole target with blending off.
  if (!Made(clear_)) clear_ = MakeObject(nullptr, "BACKDROP", kPictureKey, 1);
  const int slot = ShaderCore::GetCurrentRenderTarget();
  ShaderCore::Vertex v[4];
  RectQuad(v, 0, 0, static_cast<float>(ShaderCore::GetRenderTargetWidth(slot)),
           static_cast<float>(ShaderCore::GetRenderTargetHeight(slot)), colour);
  SubmitQuad(clear_, v, 0x10a);
}

// A new picture's texture may take frames to reach the device; until it
// does, the same picture is offered again and keeps its texture.
// The backdrop's texels and a capture keep a texture each.
bool ShaderCorePaint::DrawPicture(PaintManager::BackdropQuad quad, const uint32_t* texels, int width,
                                  int height) {
  if (texels == nullptr || width <= 0 || height <= 0 || !ShaderCore::EngineTextureManager::IsInitialised())
    return false;
  Picture& p = pictures_[quad == PaintManager::BackdropQuad::kCapture ? 1 : 0];
  RenderObjectHandle& picture_ = p.object;
  EngineTexture*& pictureTexture_ = p.texture;
  std::vector<uint32_t>& pictureTexels_ = p.texels;
  // While the device leaves pixels out the picture cannot be drawn, and the
  // backdrop's is offered every frame: a texture already made waits as it
  // is (compared again once rasterising starts) instead of comparing a
  // megabyte of texels a frame.
  const bool drawn = CurrentTargetDrawn();
  if (!drawn && pictureTexture_ != nullptr) return false;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool same = pictureTexture_ != nullptr && pictureTexels_.size() == count &&
                    std::memcmp(pictureTexels_.data(), texels, count * 4) == 0;
  if (!same) {
    Release(picture_);
    ::ReleaseTexture(pictureTexture_);
    pictureTexels_.assign(texels, texels + count);
    // Texels hold red in the low byte; the texture wants blue there.
    std::vector<uint32_t> argb(count);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t c = texels[i];
      argb[i] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
    }
    char name[40];
    std::snprintf(name, sizeof(name), "PaintManagerBackplane%u", ++pictureSerial_);
    pictureTexture_ = ShaderCore::EngineTextureManager::CreateFromMemory(
        kArgb32, name, static_cast<uint32_t>(width), static_cast<uint32_t>(height), argb.data(), nullptr, 0,
        0);
    if (pictureTexture_ == nullptr) return false;
    picture_ = MakeObject(pictureTexture_, "BACKDROP", kPictureKey, 1);
  }
  // A picture drawn while the device leaves pixels out would never be in
  // the target: it waits for the painting to start. So does one whose
  // slot is not drawn yet (the first frame): taken as drawn, the target
  // would stay as it was made, black and clear, and hide the sky.
  if (!drawn || !Made(picture_) || (pictureTexture_->block.textureState >> 14) == 0 ||
      pictureTexture_->block.deviceTexture == nullptr || !InDrawOrder(BackdropSlot("BACKDROP", kPictureKey)))
    return false;
  ShaderCore::Vertex v[4];
  RectQuad(v, 0, 0, static_cast<float>(width), static_cast<float>(height), 0x80808080u);
  SubmitQuad(picture_, v, 0x10a);
  return true;
}

void ShaderCorePaint::DrawPaintQuad(const PaintManager::PaintQuad& quad) {
  // The manager's corners run (x0, y0), (x0, y1), (x1, y1), (x1, y0); the
  // device draws the other way round.
  static constexpr int kOrder[4] = {0, 3, 2, 1};
  ShaderCore::Vertex v[4];
  for (int k = 0; k < 4; ++k) {
    const int i = kOrder[k];
    v[k] = ShaderCore::Vertex{};
    v[k].x = quad.corners[i].x;
    v[k].y = quad.corners[i].y;
    v[k].z = 0.5f;
    v[k].set0U = quad.corners[i].u0;
    v[k].set0V = quad.corners[i].v0;
    v[k].set1U = quad.corners[i].u1;
    v[k].set1V = quad.corners[i].v1;
    v[k].colour = quad.argb;
  }
  const std::uint32_t format = quad.masked != 0 ? 0x30a : 0x10a;
  bool drawn = false;
  for (uint16_t pass : {quad.pass1, quad.pass2}) {
    if (const RenderObjectHandle* h = objects_.Find(pass)) {
      SubmitQuad(*h, v, format);
      drawn = true;
    }
  }
  quads_ += drawn;
}

void ShaderCorePaint::ShowBackdrop(int slot, const float plane[4]) {
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return;
  if (shown_ == nullptr) shown_ = ShaderCore::EngineTextureManager::FindOrCreate("PaintManagerPainting");
  if (shown_ == nullptr || !ShaderCore::BindRenderTargetTexture(slot, 0, shown_)) return;
  if (!Made(show_)) show_ = MakeObject(shown_, "BACKDROP", kShowKey, 15);
  if (!Made(show_)) return;
  const int target = ShaderCore::GetCurrentRenderTarget();
  const float sx = static_cast<float>(ShaderCore::GetRenderTargetWidth(target)) / 800.0f;
  const float sy = static_cast<float>(ShaderCore::GetRenderTargetHeight(target)) / 450.0f;
  ShaderCore::Vertex v[4];
  RectQuad(v, plane[0] * sx, plane[1] * sy, plane[2] * sx, plane[3] * sy, 0x80808080u);
  SubmitQuad(show_, v, 0x10a);
}

// Under the painting on its layer (an earlier slot), opaque.
void ShaderCorePaint::DrawBackPlane(const float plane[4]) {
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return;
  if (!Made(plane_)) plane_ = MakeObject(nullptr, "BACKDROP", kPlaneKey, 1);
  if (!Made(plane_)) return;
  const int target = ShaderCore::GetCurrentRenderTarget();
  const float sx = static_cast<float>(ShaderCore::GetRenderTargetWidth(target)) / 800.0f;
  const float sy = static_cast<float>(ShaderCore::GetRenderTargetHeight(target)) / 450.0f;
  ShaderCore::Vertex v[4];
  RectQuad(v, plane[0] * sx, plane[1] * sy, plane[2] * sx, plane[3] * sy, 0x00000000u);
  SubmitQuad(plane_, v, 0x10a);
}

// Over the world and the sheets on it, blended by the corners' alpha.
void ShaderCorePaint::DrawRing(const PaintManager::RingVertex* corners, int count) {
  if (!ShaderCore::EngineTextureManager::IsInitialised() || corners == nullptr || count <= 0) return;
  if (!Made(ring_)) {
    ring_ = MakeObject(nullptr, "GLASS", kRingKey, 2);
    if (ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(ring_))
      o->blendWord |= draw_words::kAlphaBlend;
  }
  if (!Made(ring_)) return;
  const int target = ShaderCore::GetCurrentRenderTarget();
  const float sx = static_cast<float>(ShaderCore::GetRenderTargetWidth(target)) / 800.0f;
  const float sy = static_cast<float>(ShaderCore::GetRenderTargetHeight(target)) / 450.0f;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return;
  for (int q = 0; q < count; ++q) {
    // Turned round to the side the device draws, whichever way the
    // quad's corners go.
    const PaintManager::RingVertex* c = corners + 4 * q;
    const float cross = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
    static constexpr int kForward[4] = {0, 1, 2, 3}, kBackward[4] = {0, 3, 2, 1};
    const int* order = cross >= 0.0f ? kForward : kBackward;
    ShaderCore::Vertex v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = ShaderCore::Vertex{};
      v[k].x = c[order[k]].x * sx;
      v[k].y = c[order[k]].y * sy;
      v[k].z = 0.5f;
      v[k].colour = c[order[k]].argb;
    }
    ShaderCore::AddQuadArray(v, &builder);
  }
  if (const ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder))
    ShaderCore::SubmitPrimitive(0, ring_, p);
}

ShaderCorePaint g_paint;

}  // namespace

namespace {

// After a device reset the painting's target is new: the paint manager
// puts its last copy back through the capture.
void RestoreThePainting() {
  if (cPainterManager::sInstance != nullptr) cPainterManager::sInstance->RestoreBackdrop();
}

}  // namespace

void InstallPaintDeviceLink() {
  PaintManager::SetPaintDevice(&g_paint);
  PaintManager::SetPaintResources(&g_paint);
  ShaderCore::SetBackdropRestoreFunction(&RestoreThePainting);
}

void RemovePaintDeviceLink() {
  ShaderCore::SetBackdropRestoreFunction(nullptr);
  if (&PaintManager::GetPaintDevice() == &g_paint) PaintManager::SetPaintDevice(nullptr);
  if (&PaintManager::GetPaintResources() == &g_paint) PaintManager::SetPaintResources(nullptr);
  g_paint.ReleaseAll();
}

uint64_t PaintReadBacks() { return g_paint.readBacks(); }
uint64_t PaintQuadsDrawn() { return g_paint.quads(); }
uint64_t PaintEffectSheetDraws() { return g_paint.effectDraws(); }
