// What the movie renderer needs of the shader core and the render
// framework: render objects on a named layer with their shader modes,
// immediate-mode primitives (strips and quads) submitted as draw commands
// with an optional constant block, the back-buffer size, the fallback-path
// flag, engine textures by name and CPU-written dynamic textures.
// Main thread only. Handles are -1 when none could be made.
#ifndef ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_
#define ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_

#include <cstdint>

// A primitive vertex: position, colours in the shader core's byte order
// (alpha, blue, green, red from the high byte down) and texture
// coordinates in 1/4096 units.
struct MovieVertex {
  float x = 0, y = 0, z = 0;
  uint32_t colour = 0;
  uint32_t colour2 = 0;
  int16_t u = 0, v = 0;
};

// A frame-memory constant block: a header word and eight registers.
struct MovieConstants {
  uint32_t header = 0;
  float registers[8][4] = {};
};

constexpr int32_t kVertexFormatColour = 26;
constexpr int32_t kVertexFormatTwoColours = 266;
constexpr uint32_t kVertexFormatExtended = 0x40000000u;

class MovieRenderBackend {
 public:
  virtual ~MovieRenderBackend() = default;
  virtual int32_t CreateRenderObject(int32_t texture, const char* layer, int32_t kind,
                                     const char* shader) = 0;
  virtual void SetRenderObjectShaderMode(int32_t object, int32_t mode) = 0;
  // Sampler and blend settings that draw glyphs from an alpha texture.
  virtual void SetTextRenderState(int32_t object) = 0;
  virtual void ReleaseRenderObject(int32_t object) = 0;

  virtual void BeginPrimitive(int32_t vertexFormat) = 0;
  virtual void AddStrip(const MovieVertex* vertices, int32_t count) = 0;
  virtual void AddQuadArray(const MovieVertex vertices[4]) = 0;
  virtual void EndPrimitiveBatch() = 0;
  // Queues the closed primitive on the object; constants may be null.
  virtual void SubmitDrawCommand(int32_t object, uint32_t flags, const MovieConstants* constants) = 0;
  virtual void SubmitPrimitive(uint32_t flags, int32_t object) = 0;
  // A line of text with its top left at (x, y), letters `height` tall,
  // all on the 800 x 450 virtual screen, in a font of the back end's own.
  virtual void DrawText(const char* text, float x, float y, float height, uint32_t colour) = 0;

  virtual bool FallbackPath() = 0;
  virtual void BackBufferSize(int32_t* width, int32_t* height) = 0;

  virtual int32_t DefaultTexture() = 0;
  virtual int32_t LoadEngineTexture(uint32_t flags, const char* name) = 0;
  virtual void ReleaseEngineTexture(int32_t texture) = 0;
  // A CPU-written texture on the "FE" layer (pixel format 2: 32-bit colour).
  virtual int32_t InitDynamicTexture(int32_t width, int32_t height, int32_t pixelFormat) = 0;
  virtual bool LockTexture(int32_t texture) = 0;
  // Colour word with red in the low byte and alpha in the high byte.
  virtual void PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) = 0;
  virtual void TextureChanged(int32_t texture) = 0;
  virtual void ReleaseDynamicTexture(int32_t texture) = 0;
};

#endif  // ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_
