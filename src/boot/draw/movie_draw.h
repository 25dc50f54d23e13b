// The interface movies' renderer back end on the shader core: the movie
// renderer's render objects become shader-core render objects on their
// named render layer ("FE"), its primitives are built with the shader
// core's primitive builder and queued as screen-space draw commands, so the
// movies reach the picture over the level. The movies' 800 x 450 virtual
// screen is scaled to the render target current at the draw (the back
// buffer when none is).
//
// Render objects are made when first drawn, so a renderer made before the
// shader core and the render layers are up still draws once they are. A
// primitive the shader core refuses (frame memory or buffers full) is
// dropped and not counted as drawn. Pictures the movies name by file are
// the engine textures of that name; CPU-written textures are kept by the
// back end and become engine textures when they change. Text (UTF-8) is set
// in the shader core's console font, and letters beyond ASCII in a sheet of
// our own that matches it (glyph_text.h), one quad a letter, on the same
// layer. Colour transforms
// of textured draws are not applied.
//
// Main thread only. Handles are -1 when none could be made; unknown handles
// are ignored.
#ifndef ZANVIL_BOOT_DRAW_MOVIE_DRAW_H_
#define ZANVIL_BOOT_DRAW_MOVIE_DRAW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/gfx/movie_render_backend.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {
class EngineTexture;
}

// The screen-space draw set-up the movies use, shared with the other
// back ends that draw in the 800 x 450 interface space (the edit overlays,
// the pointer's trail; draw_backends.h).
namespace screen_draw {

// A render object showing `texture` on slot 0 of the named layer, alpha
// blended, without depth test or writes; -1 when none could be made.
ShaderCore::RenderObjectHandle MakeObject(ShaderCore::EngineTexture* texture, const char* layer,
                                          std::uint32_t kind);
// Appends the rectangle (left, top, right, bottom) with the texture
// coordinates (u0, v0) at its top left and (u1, v1) at its bottom right, in
// one device colour (alpha, red, green, blue from the high byte, 0x80 full).
void AddRect(ShaderCore::PrimitiveBuilder* builder, const float box[4], const float uv[4],
             std::uint32_t colour);
// Queues a closed primitive of the 800 x 450 space on the render object,
// scaled to the render target current now (the back buffer when none is).
// False, and nothing queued, for an empty primitive or when the shader core
// refuses.
bool Submit(ShaderCore::RenderObjectHandle handle, ShaderCore::Primitive* primitive);

}  // namespace screen_draw

class ShaderCoreMovieBackend final : public MovieRenderBackend {
 public:
  ~ShaderCoreMovieBackend() override;

  int32_t CreateRenderObject(int32_t texture, const char* layer, int32_t kind, const char* shader) override;
  void SetRenderObjectShaderMode(int32_t object, int32_t mode) override;
  void SetTextRenderState(int32_t object) override;
  void ReleaseRenderObject(int32_t object) override;
  void BeginPrimitive(int32_t vertexFormat) override;
  void AddStrip(const MovieVertex* vertices, int32_t count) override;
  void AddQuadArray(const MovieVertex vertices[4]) override;
  void EndPrimitiveBatch() override;
  void SubmitDrawCommand(int32_t object, uint32_t flags, const MovieConstants* constants) override;
  void SubmitPrimitive(uint32_t flags, int32_t object) override;
  // In the shader core's console font and the Latin sheet; nothing while
  // the font is not built.
  void DrawText(const char* text, float x, float y, float height, uint32_t colour) override;
  bool FallbackPath() override;
  void BackBufferSize(int32_t* width, int32_t* height) override;
  int32_t DefaultTexture() override { return 0; }
  int32_t LoadEngineTexture(uint32_t flags, const char* name) override;
  void ReleaseEngineTexture(int32_t texture) override;
  int32_t InitDynamicTexture(int32_t width, int32_t height, int32_t pixelFormat) override;
  bool LockTexture(int32_t texture) override;
  void PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) override;
  void TextureChanged(int32_t texture) override;
  void ReleaseDynamicTexture(int32_t texture) override;

  // Primitives (a line of text is one) queued for drawing since the start.
  uint64_t PrimitivesDrawn() const { return drawn_; }
  // Lets go of every shader-core object and texture (before the shader core
  // stops); objects are made again when next drawn.
  void ReleaseShaderCoreObjects();

 private:
  bool Submit(ShaderCore::RenderObjectHandle handle, ShaderCore::Primitive* primitive);
  struct Object {
    int32_t texture = 0;
    std::string layer;
    int32_t kind = 0;
    int32_t mode = 2;
    bool text = false;
    bool released = false;
    ShaderCore::RenderObjectHandle handle = -1;
  };
  // Index 0 is the plain white texture; engine and dynamic textures follow.
  struct Texture {
    std::string name;
    ShaderCore::EngineTexture* engine = nullptr;
    bool dynamic = false;
    bool released = false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> texels;
  };
  ShaderCore::EngineTexture* TextureOf(int32_t texture);
  bool EnsureObject(Object* object);
  void Draw(int32_t object);
  bool EnsureTextObject();
  bool EnsureLatinObject();

  std::vector<Object> objects_;
  std::vector<Texture> textures_{Texture{}};
  ShaderCore::PrimitiveBuilder builder_;
  bool open_ = false;
  ShaderCore::Primitive* closed_ = nullptr;
  ShaderCore::RenderObjectHandle text_object_ = -1;
  const ShaderCore::EngineTexture* text_font_ = nullptr;
  ShaderCore::RenderObjectHandle latin_object_ = -1;
  ShaderCore::EngineTexture* latin_texture_ = nullptr;
  uint64_t drawn_ = 0;
  uint32_t texture_serial_ = 0;
};

#endif  // ZANVIL_BOOT_DRAW_MOVIE_DRAW_H_
