// Textures that show a render target. A texture bound or created here keeps
// the target's record and a source rectangle (x, y, width and height in the
// target's surface) and waits (texture state 1) until a render object that
// uses it is next applied; the frame execution then resolves it: with the
// rectangle covering the whole surface it shows the surface's own texture
// (the target's current pixels), otherwise, or when asked to copy, a
// texture of the surface manager receives the rectangle and the record
// shows that. The device texture is then borrowed, never released by the
// record; a surface that goes away takes it from every record showing it.
//
// A null or destroyed record, or a slot not declared this frame, is refused
// with false and nothing changes. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_RENDER_TARGET_TEXTURES_H_
#define ZANVIL_SHADERCORE_FRAME_RENDER_TARGET_TEXTURES_H_

#include <cstdint>

namespace platform::d3d9 {
class BaseTexture;
}  // namespace platform::d3d9

namespace ShaderCore {

class EngineTexture;

// Render-target flag bits of the two calls (the low six bits; kept in the
// texture's flags word shifted up by 13).
enum RenderTargetTextureFlag : std::uint32_t {
  kTargetTextureDepth = 0x1,        // the target's depth (the stand-in keeps no depth textures)
  kTargetTextureCopy = 0x4,         // always copy, even a whole surface
  kTargetTextureClearAfter = 0x10,  // clear the target again once resolved
};

// The texture shows the target as it is: its whole area; an empty record
// (texture state 0) takes the target's format and size.
bool BindRenderTargetTexture(int targetSlot, std::uint32_t flags, EngineTexture* record);
// The texture shows the rectangle (x, y, width, height in the target's
// surface; null: the target's own area), copied at the target's size when
// resolved; width by height is its size until then.
bool CreateRenderTargetTexture(std::uint32_t width, std::uint32_t flags, int targetSlot,
                               EngineTexture* record, std::uint32_t height, const std::uint16_t* rectangle);

// Every record showing this device texture forgets it (and waits for a new
// resolve); the surface manager calls it before releasing a surface.
void ForgetTexturesShowing(const platform::d3d9::BaseTexture* texture);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_RENDER_TARGET_TEXTURES_H_
