/*
 * Keeps a fixed pool of textures painted by the CPU and draws them as quads. Create pairs a free
 * handle with a free record, and InitTexture gives the record its pixel block, texture and render
 * object. Lock stores the address and pitch that PaintTexel writes through, and Unlock hands the
 * texture back. RenderView then walks the handles and RenderTexture submits one quad for each
 * visible one. The static methods reach the pool through g_instance, and Start has to find the
 * partition before a texture can be made.
 */
#include "render/flexitexi/flexi_texi.h"

#include <cstdio>
#include <cstring>

#include "framework/memory/memory_map.h"
#include "platform/d3d9/device.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/textures/texture_manager.h"

namespace RFW {

namespace {

constexpr const char* kSource = "zorm_renderframework/dev/src/FlexiTexiRender";
constexpr std::uint32_t kTextureFlags = 0x1040000;
constexpr std::uint32_t kQuadFormat = 26;
constexpr std::uint32_t kQuadFlags = 0x40008020;
// Render-object words: textures bound (blend word), depth test and depth
// writes (depth word).
constexpr std::uint32_t kBindTextures = 0x10;

struct PixelFormat {
  std::uint32_t textureFormat;
  std::uint32_t bytesPerTexel;
};
// Indexed by FlexiTexi::format, so the order must agree with the cases in PaintTexel: entries 0
// and 1 take 2 bytes a texel, entry 2 takes 4.
constexpr PixelFormat kFormats[kFlexiTexiFormats] = {{23, 2}, {25, 2}, {21, 4}, {50, 1}};

FlexiTexiRender* g_instance = nullptr;

// Exchanges bytes 0 and 2 and keeps green and alpha: 0xFF0000FF becomes 0xFFFF0000. A second call
// undoes the first.
std::uint32_t SwapRedBlue(std::uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

}  // namespace

FlexiTexiRender::FlexiTexiRender() {
  // Zero bytes are what mark a record (inUse) and a handle (handleFlags) as free, so Create
  // depends on both arrays being cleared here.
  std::memset(static_cast<void*>(textures_), 0, sizeof(textures_));
  std::memset(static_cast<void*>(handles_), 0, sizeof(handles_));
  g_instance = this;
}

FlexiTexiRender::~FlexiTexiRender() {
  // A module made later has taken over g_instance by then, and destroying the older one must not
  // unregister it.
  if (g_instance == this) g_instance = nullptr;
}

FlexiTexiRender* FlexiTexiRender::Instance() { return g_instance; }

ModuleResult FlexiTexiRender::Start() {
  partition_ = MemoryMap::FindPartitionOrReport("PartitionFlexiTexi");
  return ModuleResult::Done;
}

ModuleResult FlexiTexiRender::RenderView(View* view, const std::int32_t*) {
  if (view == nullptr || view->cameraIndex != 0) return ModuleResult::Done;
  // The paint manager paints its backdrop textures in this phase first.
  const ModuleRegistry& registry = ModuleRegistry::Instance();
  // Nothing has been submitted when NotReady is returned, so a later call can draw all the quads
  // without doubling some. With no painter registered there is nothing to wait for.
  if (registry.FindByName("cPainterManager") != nullptr && !registry.HasRunThisPhase("cPainterManager")) {
    return ModuleResult::NotReady;
  }
  for (const FlexiTexiHandle& handle : handles_) {
    if ((handle.handleFlags & kFlexiHandleInUse) != 0 && (handle.handleFlags & kFlexiHandleHidden) == 0) {
      RenderTexture(&handle);
    }
  }
  return ModuleResult::Done;
}

FlexiTexiHandle* FlexiTexiRender::Create(std::uint32_t width, std::uint32_t height, const char* layerName,
                                         std::uint32_t blendMode) {
  FlexiTexiRender* module = Instance();
  if (module == nullptr) return nullptr;
  FlexiTexiHandle* handle = nullptr;
  // Both searches finish before anything is marked as taken, so running out of either handles or
  // records leaves the other pool as it was.
  for (FlexiTexiHandle& h : module->handles_) {
    if ((h.handleFlags & kFlexiHandleInUse) == 0) {
      handle = &h;
      break;
    }
  }
  FlexiTexi* record = nullptr;
  for (FlexiTexi& t : module->textures_) {
    if (t.inUse == 0) {
      record = &t;
      break;
    }
  }
  if (handle == nullptr || record == nullptr) return nullptr;
  // The handle is marked in use only after this succeeds; a failed texture leaves both the handle
  // and the record free for the next Create.
  if (!InitTexture(record, width, height, layerName, blendMode, 2, "VLIT")) return nullptr;
  handle->transform = cMatrix::kIdentity;
  handle->scaleX = 1.0f;
  handle->scaleY = 1.0f;
  handle->colour = 0x80808080u;
  handle->texture = record;
  handle->handleFlags = kFlexiHandleInUse;
  return handle;
}

bool FlexiTexiRender::InitTexture(FlexiTexi* record, std::uint32_t width, std::uint32_t height,
                                  const char* layerName, std::uint32_t blendMode, std::uint32_t format,
                                  const char* shaderName) {
  if (record == nullptr) return false;
  // Stays 0 until the last step, so an early return below leaves a record that Create can pick
  // again.
  record->inUse = 0;
  // Formats beyond the table (the movie renderer's 4 among them) have no
  // texel size or texture format to go by.
  if (format >= kFlexiTexiFormats || width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  FlexiTexiRender* module = Instance();
  MemoryPartition* partition = module != nullptr ? module->partition_ : nullptr;
  if (partition == nullptr) return false;
  // The texture reads the block with rows on 64-byte boundaries (its create
  // flags say so); for the callers' widths that is the packed size.
  const std::size_t row = (std::size_t{kFormats[format].bytesPerTexel} * width + 63) & ~std::size_t{63};
  // The 127 extra bytes leave room to move the start up to a 128-byte boundary. Width 10 at 4
  // bytes a texel gives rows of 40 rounded up to 64; with height 4 that is 256 + 127 = 383 bytes.
  const std::size_t size = row * height + 127;
  void* block = partition->Allocate(size, kSource, __LINE__);
  if (block == nullptr) return false;
  std::memset(block, 0, size);
  record->width = width;
  record->height = height;
  record->format = format;
  record->paintMode = 0;
  record->spare = 0;
  record->partition = partition;
  record->locked = 0;
  record->lockedBits = nullptr;
  record->lockedPitch = 0;
  record->block = block;
  // Rounds up to a multiple of 128: a block at 0x1010 gives pixels at 0x1080. The address from the
  // partition is kept apart in block, since the two may differ.
  record->pixels = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(block) + 127) &
                                                   ~static_cast<std::uintptr_t>(127));
  // The record's address makes the name differ between records. Ten characters, up to 16 hex
  // digits and the terminator fit in 32.
  char name[32];
  std::snprintf(name, sizeof(name), "flexitexi_%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record)));
  record->texture = ShaderCore::EngineTextureManager::CreateFromMemory(
      kFormats[format].textureFormat, name, width, height, record->pixels, nullptr, 0, kTextureFlags);
  RenderLayer* layer = RenderLayers::FindOrCreate(layerName, -1);
  const std::uint16_t slot = RenderLayers::GetSlot(layer, 0, 2);
  record->renderObject =
      ShaderCore::CreateRenderObject(record->texture, slot, ShaderCore::kRenderObjectOrdered, shaderName);
  ShaderCore::SetRenderObjectShaderMode(record->renderObject, blendMode);
  if (ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(record->renderObject)) {
    // With the depth test (bit 16) and depth writes (bit 20) off, the quad is neither hidden by
    // the scene's depth nor leaves any of its own.
    object->depthWord &= ~((1u << 16) | (1u << 20));
  }
  SetStageWrap(0, 0, record->renderObject);
  ShaderCore::SetRenderObjectStageParam(record->renderObject, 1);
  if (ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(record->renderObject)) {
    object->blendWord |= kBindTextures;
  }
  record->inUse = 1;
  return true;
}

bool FlexiTexiRender::Lock(FlexiTexi* record) {
  if (record == nullptr) return false;
  // Cleared first, so a failed lock does not leave the flag of an earlier one standing.
  record->locked = 0;
  if (record->texture == nullptr) return false;
  // The cast gives null when the device texture is absent or of another kind, and the lock is then
  // refused.
  auto* texture = dynamic_cast<platform::d3d9::Texture*>(record->texture->block.deviceTexture);
  if (texture == nullptr) return false;
  platform::d3d9::LockedRect locked;
  if (texture->LockRect(0, &locked, 0) != platform::d3d9::kOk) return false;
  record->lockedBits = static_cast<std::uint8_t*>(locked.bits);
  record->lockedPitch = static_cast<std::uint32_t>(locked.pitch);
  record->locked = 1;
  return true;
}

void FlexiTexiRender::Unlock(FlexiTexi* record) {
  if (record == nullptr || record->texture == nullptr) return;
  auto* texture = dynamic_cast<platform::d3d9::Texture*>(record->texture->block.deviceTexture);
  if (texture != nullptr) texture->UnlockRect(0);
}

void FlexiTexiRender::PaintTexel(std::int32_t x, std::int32_t y, FlexiTexi* record, std::uint32_t colour) {
  if (record == nullptr || record->lockedBits == nullptr || x < 0 || y < 0 ||
      static_cast<std::uint32_t>(x) >= record->width || static_cast<std::uint32_t>(y) >= record->height) {
    return;
  }
  const std::uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF,
                      a = colour >> 24;
  // Rows are stepped by the pitch the lock reported, not by width times texel size, because rows
  // may carry padding.
  std::uint8_t* row = record->lockedBits + static_cast<std::size_t>(y) * record->lockedPitch;
  switch (record->format) {
    case 0: {
      // Keeps the top 5, 6 and 5 bits: red 255 becomes 31 in bits 11 to 15, or 0xF800.
      const std::uint16_t v = static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      std::memcpy(row + 2 * x, &v, 2);
      break;
    }
    case 1: {
      // Alpha shrinks to one bit, set from 128 up. Opaque red is 0x8000 | 0x7C00 = 0xFC00.
      const std::uint16_t v =
          static_cast<std::uint16_t>((a >= 128 ? 0x8000 : 0) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      std::memcpy(row + 2 * x, &v, 2);
      break;
    }
    case 2: {
      const std::uint32_t v = SwapRedBlue(colour);
      std::memcpy(row + 4 * x, &v, 4);
      break;
    }
    default:
      break;
  }
}

void FlexiTexiRender::SetTransform(FlexiTexiHandle* handle, const cMatrix& matrix) {
  if (handle != nullptr) handle->transform = matrix;
}

void FlexiTexiRender::RenderTexture(const FlexiTexiHandle* handle) {
  if (handle == nullptr || handle->texture == nullptr) return;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kQuadFormat)) return;
  // Halved because the corners lie on both sides of the origin: scale 1 gives a quad from -0.5 to
  // 0.5, so the transform's translation is its centre.
  const float sx = handle->scaleX * 0.5f, sy = handle->scaleY * 0.5f;
  // The four arrays are read in step, going round the quad's edge; reordering one alone would
  // twist the quad or its picture.
  const float xs[4] = {-sx, -sx, sx, sx};
  const float ys[4] = {-sy, sy, sy, -sy};
  const float us[4] = {0, 0, 1, 1};
  const float vs[4] = {0, 1, 1, 0};
  const cMatrix& m = handle->transform;
  const std::uint32_t colour = SwapRedBlue(handle->colour);
  ShaderCore::Vertex v[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Row vector times matrix, with row 3 as the translation. The quad is flat at z 0, so row 2
    // drops out. With m[0][0] 60 and m[3][0] 80, the left edge lands at -0.5 * 60 + 80 = 50.
    v[i].x = xs[i] * m.m[0][0] + ys[i] * m.m[1][0] + m.m[3][0];
    v[i].y = xs[i] * m.m[0][1] + ys[i] * m.m[1][1] + m.m[3][1];
    v[i].z = xs[i] * m.m[0][2] + ys[i] * m.m[1][2] + m.m[3][2];
    v[i].w = 1.0f;
    ShaderCore::SetPackedTexCoords(&v[i], 0, us[i], vs[i]);
    v[i].colour = colour;
  }
  ShaderCore::AddQuadArray(v, &builder);
  ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
  if (primitive == nullptr) return;
  ShaderCore::DrawCommand command;
  // The corners were already transformed above, so the command carries the identity; passing the
  // handle's transform here would apply it twice.
  command.matrix = ShaderCore::FrameIdentityMatrix();
  command.flags = kQuadFlags;
  command.primitive = primitive;
  ShaderCore::SubmitDrawCommand(handle->texture->renderObject, &command);
}

}  // namespace RFW
