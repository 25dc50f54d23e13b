// The movie kit's renderer on the shader core: the kit's shapes arrive as
// indexed triangle lists with 16-bit positions and fill styles, its text as
// lists of textured rectangles, and they leave as primitives submitted to
// render objects of the render layer "FE"; text fields reach the back end
// as strings, which it sets in its own font. Masks, line strips, render
// targets and filters are not supported: shapes drawn while a mask is being
// submitted are dropped.
//
// The frame rectangle is mapped to a virtual screen of 800 x 450 units;
// vertex colours leave in the shader core's byte order with the alpha
// doubled and saturated. One primitive holds at most 2730 triangles.
//
// Bad input: triangles with an index outside the index data or outside the
// vertex data are skipped; texture updates are clipped to the texture and
// to the image. Main thread only.
#ifndef ZANVIL_FRONTEND_GFX_SCALEFORM_RENDERER_H_
#define ZANVIL_FRONTEND_GFX_SCALEFORM_RENDERER_H_

#include <cstdint>
#include <vector>

#include "frontend/gfx/movie_render_backend.h"
#include "platform/moviekit/moviekit.h"

class ScaleformRenderer;

class ScaleformTexture final : public platform::moviekit::Texture {
 public:
  explicit ScaleformTexture(ScaleformRenderer* owner);
  ~ScaleformTexture() override;
  bool InitFromImage(const platform::moviekit::Image& image) override;
  bool InitDynamic(int32_t width, int32_t height, int32_t format) override;
  void Update(int32_t level, int32_t rectCount, const platform::moviekit::UpdateRect* rects,
              const platform::moviekit::Image& image) override;
  // The game's own operation for images given by file name.
  void BindEngineTexture(int32_t engineTexture);
  void SetSize(int32_t width, int32_t height) {
    mWidth = width;
    mHeight = height;
  }
  void ReleaseResources();
  void Detach() {
    ReleaseResources();
    mOwner = nullptr;
  }

  int32_t GouraudObject() const { return mGouraudObject; }
  int32_t TextObject() const { return mTextObject; }
  int32_t TextAlphaObject() const { return mTextAlphaObject; }
  int32_t DynamicTexture() const { return mDynamic; }
  int32_t Width() const { return mWidth; }
  int32_t Height() const { return mHeight; }
  bool AlphaOnly() const { return mAlphaOnly; }

 private:
  void MakeObjects(int32_t texture);
  ScaleformRenderer* mOwner;
  int32_t mEngineTexture = -1;
  int32_t mDynamic = -1;
  int32_t mGouraudObject = -1;
  int32_t mTextObject = -1;
  int32_t mTextAlphaObject = -1;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  bool mAlphaOnly = false;
};

class ScaleformRenderer final : public platform::moviekit::Renderer {
 public:
  static constexpr int32_t kMaxTrianglesPerPrimitive = 2730;
  static constexpr float kVirtualWidth = 800.0f;
  static constexpr float kVirtualHeight = 450.0f;
  struct Caps {
    uint32_t capBits = 70412;
    uint32_t blendModes = 27;
    uint32_t vertexFormats = 779;
    uint32_t maxTextureSize = 1024;
  };

  // Makes the renderer's six render objects through the back end.
  static ScaleformRenderer* CreateRenderer(MovieRenderBackend* backend);
  explicit ScaleformRenderer(MovieRenderBackend* backend);
  ~ScaleformRenderer() override;

  Caps GetRenderCaps() const { return Caps(); }
  platform::moviekit::Texture* CreateTexture() override;
  void BeginDisplay(uint32_t background, const platform::moviekit::Viewport& viewport, float x0, float x1,
                    float y0, float y1) override;
  void EndDisplay() override {}
  void SetMatrix(const platform::moviekit::Matrix2D& matrix) override;
  void SetUserMatrix(const platform::moviekit::Matrix2D& matrix) override { mUser = matrix; }
  void SetColourTransform(const platform::moviekit::ColourTransform& transform) override {
    mCxform = transform;
  }
  void PushBlendMode(int32_t mode) override;
  void PopBlendMode() override;
  void SetVertexData(const void* vertices, int32_t count, int32_t format) override;
  void SetIndexData(const void* indices, int32_t count, int32_t format) override;
  void DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount, int32_t startIndex,
                          int32_t triangleCount) override;
  void DrawBitmaps(const platform::moviekit::BitmapDesc* list, int32_t listSize, int32_t start, int32_t count,
                   platform::moviekit::Texture* texture, const platform::moviekit::Matrix2D& matrix) override;
  void LineStyleDisable() override { mLineOn = false; }
  void LineStyleColour(uint32_t colour) override;
  void FillStyleDisable() override;
  void FillStyleColour(uint32_t colour) override;
  void FillStyleBitmap(platform::moviekit::Texture* texture,
                       const platform::moviekit::Matrix2D& matrix) override;
  void FillStyleGouraud(int32_t type, platform::moviekit::Texture* t0, platform::moviekit::Texture* t1,
                        platform::moviekit::Texture* t2) override;
  void BeginSubmitMask() override { mMask = true; }
  void EndSubmitMask() override { mMask = false; }
  // Hands the string to the back end at its place on the virtual screen,
  // its colour through the colour transform.
  void DrawText(const platform::moviekit::TextField& field) override;
  // Every live texture loses its resources (and its renderer).
  void ReleaseResources();

  // The shader core's byte order with the alpha doubled and saturated.
  static uint32_t ConvertColour(uint32_t kitColour);

  MovieRenderBackend* Backend() const { return mBackend; }
  int32_t BlendMode() const { return mBlend; }
  // The clipped viewport and frame origin of the last BeginDisplay.
  const platform::moviekit::Viewport& DisplayViewport() const { return mViewport; }
  float FrameX0() const { return mX0; }
  float FrameY0() const { return mY0; }
  const float* DisplayMatrix() const { return &mDisplay.m[0][0]; }
  int32_t FillMode() const { return mFillMode; }

 private:
  friend class ScaleformTexture;
  void Forget(ScaleformTexture* texture);
  uint32_t ApplyCxform(uint32_t colour) const;
  void Transform(float x, float y, MovieVertex* out) const;
  void UpdateVertexMatrix();
  void Submit(int32_t object, bool textured);

  MovieRenderBackend* mBackend;
  std::vector<ScaleformTexture*> mTextures;
  platform::moviekit::Matrix2D mUser, mCurrent, mDisplay, mVertex;
  platform::moviekit::ColourTransform mCxform;
  int32_t mBlend = 0;
  std::vector<int32_t> mBlendStack;
  const void* mVertices = nullptr;
  int32_t mVertexCount = 0;
  int32_t mVertexFormat = 0;
  const void* mIndices = nullptr;
  int32_t mIndexCount = 0;
  int32_t mIndexFormat = 0;
  int32_t mFillMode = 0;
  uint32_t mFillColour = 0;
  ScaleformTexture* mFillTexture[2] = {nullptr, nullptr};
  platform::moviekit::Matrix2D mFillMatrix[2];
  int32_t mGouraudType = 0;
  bool mLineOn = false;
  uint32_t mLineColour = 0;
  bool mMask = false;
  platform::moviekit::Viewport mViewport;
  float mX0 = 0, mY0 = 0;
  // Solid, gouraud and no-added-alpha gouraud objects; [1] for multiply.
  int32_t mSolid[2] = {-1, -1};
  int32_t mGouraud[2] = {-1, -1};
  int32_t mNoAddAlpha[2] = {-1, -1};
  std::vector<MovieVertex> mStrip;
};

#endif  // ZANVIL_FRONTEND_GFX_SCALEFORM_RENDERER_H_
