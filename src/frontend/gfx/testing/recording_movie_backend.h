// A movie render back end that stands in for the shader core in the front
// end's tests and benches (never linked by the game): it hands out handles
// and records what was drawn, every primitive and text when asked to keep
// them, else counts only, so a long run keeps constant memory. Main thread
// only; unknown handles are ignored.
#ifndef ZANVIL_FRONTEND_GFX_TESTING_RECORDING_MOVIE_BACKEND_H_
#define ZANVIL_FRONTEND_GFX_TESTING_RECORDING_MOVIE_BACKEND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/gfx/movie_render_backend.h"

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
  const std::vector<Primitive>& Primitives() const { return submitted_; }
  const std::vector<RenderObject>& Objects() const { return objects_; }
  // Kept only with keepPrimitives, like the primitives.
  const std::vector<Text>& Texts() const { return texts_; }
  const Counts& GetCounts() const { return counts_; }
  // The texels of a dynamic texture (red in the low byte).
  const std::vector<uint32_t>* Texels(int32_t texture) const;
  int32_t TextureWidth(int32_t texture) const;
  std::vector<std::string> LoadedEngineTextures() const { return engine_textures_; }
  void ClearRecords();

 private:
  struct DynamicTexture {
    int32_t width = 0, height = 0, format = 0;
    bool locked = false;
    bool released = false;
    std::vector<uint32_t> texels;
  };
  std::vector<RenderObject> objects_;
  std::vector<DynamicTexture> textures_;
  std::vector<std::string> engine_textures_;
  Primitive open_;
  bool have_open_ = false;
  bool have_closed_ = false;
  std::vector<Primitive> submitted_;
  std::vector<Text> texts_;
  Counts counts_;
};

#endif  // ZANVIL_FRONTEND_GFX_TESTING_RECORDING_MOVIE_BACKEND_H_
