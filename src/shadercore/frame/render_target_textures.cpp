/*
 * Ties texture records to render targets and unties them when a surface goes. Binding and creating
 * both leave the record waiting, with its target and source rectangle stored for a later resolve.
 * ForgetTexturesShowing finds records by the borrowed device texture and sends them back to
 * waiting, so the borrowed flag has to be right for it to work.
 */
#include "shadercore/frame/render_target_textures.h"

#include "shadercore/frame/frame_memory.h"
#include "shadercore/textures/texture_manager.h"

namespace ShaderCore {

namespace {

constexpr std::uint32_t kTargetFlagsShift = 13;
constexpr std::uint32_t kTargetFlagsMask = 0x3Fu << kTargetFlagsShift;
constexpr std::uint32_t kDepthFormat = 75;
constexpr std::uint32_t kColourFormat = 21;

// Null is ruled out before the tag is read through the pointer.
bool Usable(const EngineTexture* record) {
  return record != nullptr && record != ReleasedTexture() && record->block.tag == kTextureBlockTag;
}

// The state sits in the top two bits and the low 14 are kept: 0xC005 becomes 0x4005, state 1.
void SetWaiting(TextureBlock& b) {
  b.textureState = static_cast<std::uint16_t>((b.textureState & 0x3FFF) | 0x4000);
}

// The old six bits are cleared first, so a flag from an earlier binding does not linger. Flag 0x4
// is stored as 0x8000.
void SetTargetFlags(TextureBlock& b, std::uint32_t flags) {
  b.flags = (b.flags & ~kTargetFlagsMask) | ((flags & 0x3F) << kTargetFlagsShift);
}

void SetSourceRect(TextureBlock& b, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  b.sourceRect[0] = static_cast<std::uint16_t>(x);
  b.sourceRect[1] = static_cast<std::uint16_t>(y);
  b.sourceRect[2] = static_cast<std::uint16_t>(w);
  b.sourceRect[3] = static_cast<std::uint16_t>(h);
}

}  // namespace

bool BindRenderTargetTexture(int targetSlot, std::uint32_t flags, EngineTexture* record) {
  RenderTarget* target = GetRenderTarget(targetSlot);
  if (!Usable(record) || target == nullptr) return false;
  TextureBlock& b = record->block;
  b.state |= kStateRenderTarget;
  SetTargetFlags(b, flags);
  // Only an empty record is set up; one bound before keeps its format and size, even if the new
  // target differs.
  if ((b.textureState >> 14) == 0) {
    const std::uint32_t format =
        (flags & kTargetTextureDepth) ? kDepthFormat : static_cast<std::uint32_t>(target->format);
    b.Setup(format, static_cast<std::uint32_t>(target->width), static_cast<std::uint32_t>(target->height),
            nullptr, 0, nullptr, 0, 1);
  }
  SetWaiting(b);
  SetSourceRect(b, target->x, target->y, target->width, target->height);
  b.renderTarget = target;
  return true;
}

bool CreateRenderTargetTexture(std::uint32_t width, std::uint32_t flags, int targetSlot,
                               EngineTexture* record, std::uint32_t height, const std::uint16_t* rectangle) {
  RenderTarget* target = GetRenderTarget(targetSlot);
  if (!Usable(record) || target == nullptr || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    return false;
  TextureBlock& b = record->block;
  // The record shows a texture of the surface manager from now on: one of
  // its own goes now, or it would be lost when the borrowed one takes its place.
  if (b.deviceTexture != nullptr && (b.flags & kFlagsBorrowedTexture) == 0) DestroyTextureBlock(&b);
  b.ready = 1;
  SetWaiting(b);
  SetTargetFlags(b, flags);
  // Set only after the check above, which reads this bit to tell an owned texture from a borrowed
  // one.
  b.flags |= kFlagsBorrowedTexture;
  // Nothing is uploaded: the pixels come from the target when it is resolved.
  b.Setup(kColourFormat, width, height, nullptr, 0, nullptr, kCreateImage, 1);
  if (rectangle != nullptr) {
    SetSourceRect(b, rectangle[0], rectangle[1], rectangle[2], rectangle[3]);
  } else {
    SetSourceRect(b, target->x, target->y, target->width, target->height);
  }
  b.state &= ~kStatePalettised;
  b.renderTarget = target;
  return true;
}

void ForgetTexturesShowing(const platform::d3d9::BaseTexture* texture) {
  if (texture == nullptr) return;
  const int end = EngineTextureManager::HighWaterMark();
  for (int slot = 0; slot < end; ++slot) {
    EngineTexture* t = EngineTextureManager::Slot(slot);
    // A record that owns its texture is left alone, even on a pointer match.
    if (t == nullptr || t->block.deviceTexture != texture || (t->block.flags & kFlagsBorrowedTexture) == 0)
      continue;
    t->block.deviceTexture = nullptr;
    // Without a target there is nothing to resolve from, so such a record keeps its state and only
    // loses the texture.
    if (t->block.renderTarget != nullptr) SetWaiting(t->block);
  }
}

}  // namespace ShaderCore
