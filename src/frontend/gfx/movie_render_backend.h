// What the movie renderer needs of the shader core and the render
// framework: render objects on a named layer with their shader modes,
// immediate-mode primitives (strips and quads) submitted as draw commands
// with an optional constant block, the back-buffer size, the fallback-path
// flag, engine textures by name and CPU-written dynamic textures.
//
// `RecordingMovieBackend` stands in for the shader core in tests: it hands
// out handles and records what was drawn (every primitive and text when
// asked to keep them, else counts only, so a long run keeps constant
// memory). Main thread only. Handles are -1 when none could be made.
#ifndef ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_
#define ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_

#include <cstdint>
#include <string>
#include <vector>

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

class RecordingMovieBackend : public MovieRenderBackend {
 public:
  struct RenderObject {
    int32_t texture = -1;
    std::string layer;
    int32_t kind = 0;
    std::string shader;
    int32_t mode = 0;
    bool textState = false;
    bool released = false;
  };
  struct Primitive {
    int32_t format = 0;
    int32_t object = -1;
    uint32_t flags = 0;
    bool hasConstants = false;
    MovieConstants constants;
    int32_t strips = 0;
    int32_t quads = 0;
    std::vector<MovieVertex> vertices;
  };
  struct Text {
    std::string text;
    float x = 0, y = 0, height = 0;
    uint32_t colour = 0;
  };
  struct Counts {
    uint64_t primitives = 0;
    uint64_t draws = 0;
    uint64_t vertices = 0;
    uint64_t quads = 0;
    uint64_t texts = 0;
  };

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
  void DrawText(const char* text, float x, float y, float height, uint32_t colour) override;
  bool FallbackPath() override { return fallback; }
  void BackBufferSize(int32_t* width, int32_t* height) override;
  int32_t DefaultTexture() override { return 0; }
  int32_t LoadEngineTexture(uint32_t flags, const char* name) override;
  void ReleaseEngineTexture(int32_t texture) override;
  int32_t InitDynamicTexture(int32_t width, int32_t height, int32_t pixelFormat) override;
  bool LockTexture(int32_t texture) override;
  void PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) override;
  void TextureChanged(int32_t texture) override;
  void ReleaseDynamicTexture(int32_t texture) override;

  // Test and report controls.
  bool fallback = false;
  int32_t backBufferWidth = 1280;
  int32_t backBufferHeight = 720;
  bool keepPrimitives = false;
  const std::vector<Primitive>& Primitives() const { return mSubmitted; }
  const std::vector<RenderObject>& Objects() const { return mObjects; }
  // Kept only with keepPrimitives, like the primitives.
  const std::vector<Text>& Texts() const { return mTexts; }
  const Counts& GetCounts() const { return mCounts; }
  // The texels of a dynamic texture (red in the low byte).
  const std::vector<uint32_t>* Texels(int32_t texture) const;
  int32_t TextureWidth(int32_t texture) const;
  std::vector<std::string> LoadedEngineTextures() const { return mEngineTextures; }
  void ClearRecords();

 private:
  struct DynamicTexture {
    int32_t width = 0, height = 0, format = 0;
    bool locked = false;
    bool released = false;
    std::vector<uint32_t> texels;
  };
  std::vector<RenderObject> mObjects;
  std::vector<DynamicTexture> mTextures;
  std::vector<std::string> mEngineTextures;
  Primitive mOpen;
  bool mHaveOpen = false;
  bool mHaveClosed = false;
  std::vector<Primitive> mSubmitted;
  std::vector<Text> mTexts;
  Counts mCounts;
};

#endif  // ZANVIL_FRONTEND_GFX_MOVIE_RENDER_BACKEND_H_
