/*
 * Turns the movie kit's drawing calls into primitives and draw commands on a render backend. The
 * kit sets up a display, a matrix, fill styles and vertex and index data, and the draw calls then
 * read that stored state, so the order of calls matters. Textures register with the renderer that
 * made them and own the render objects used to draw them, while the renderer owns the objects for
 * untextured fills. Colours arrive as 0xAARRGGBB and are converted to the backend's byte order on
 * their way into vertices.
 */
#include "frontend/gfx/scaleform_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace mk = platform::moviekit;

namespace {

constexpr const char* kLayer = "FE";
constexpr uint32_t kDrawFlags = 0x40008020u;
constexpr uint32_t kTexturedFlag = 0x40000u;
constexpr int32_t kMultiplyBlend = 3;

// a x b: b applied first.
mk::Matrix2D Multiply(const mk::Matrix2D& a, const mk::Matrix2D& b) {
  // The matrices are 2 x 3 with an implied last row of 0 0 1, which is why only the third column
  // adds a's own offset. If a scales by 2 and b moves by 3, the result moves by 6.
  mk::Matrix2D r;
  for (int row = 0; row < 2; ++row) {
    r.m[row][0] = a.m[row][0] * b.m[0][0] + a.m[row][1] * b.m[1][0];
    r.m[row][1] = a.m[row][0] * b.m[0][1] + a.m[row][1] * b.m[1][1];
    r.m[row][2] = a.m[row][0] * b.m[0][2] + a.m[row][1] * b.m[1][2] + a.m[row][2];
  }
  return r;
}

// Converts to 1/4096 units, so 0.5 becomes 2048, and clamps at roughly -8 and 8. The comparisons
// are negated so that NaN also takes the first return; casting it or an oversized value to int16_t
// would be undefined.
int16_t TexCoord(float v) {
  const float scaled = v * 4096.0f;
  if (!(scaled > -32768.0f)) return -32768;
  if (!(scaled < 32767.0f)) return 32767;
  return static_cast<int16_t>(scaled);
}

// The index counts elements, not bytes. Copying with memcpy lets the kit's buffer have any
// alignment.
uint32_t ReadU32(const void* base, int64_t index) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + index * 4, 4);
  return v;
}
uint16_t ReadU16(const void* base, int64_t index) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + index * 2, 2);
  return v;
}

}  // namespace

// --- Textures ---------------------------------------------------------------

ScaleformTexture::ScaleformTexture(ScaleformRenderer* owner) : mOwner(owner) {
  // A texture may have no owner; the other methods test for that and then do nothing.
  if (owner != nullptr) {
    owner->mTextures.push_back(this);
    mEngineTexture = owner->mBackend->DefaultTexture();
  }
}

ScaleformTexture::~ScaleformTexture() {
  // Resources go first, while the owner still gives access to the backend. Forget then removes the
  // pointers the renderer holds to this object.
  ReleaseResources();
  if (mOwner != nullptr) mOwner->Forget(this);
}

void ScaleformTexture::ReleaseResources() {
  if (mOwner == nullptr) return;
  MovieRenderBackend* b = mOwner->mBackend;
  if (mDynamic >= 0) b->ReleaseDynamicTexture(mDynamic);
  // The default texture is shared with other users, so it is not released here.
  if (mEngineTexture >= 0 && mEngineTexture != b->DefaultTexture()) b->ReleaseEngineTexture(mEngineTexture);
  // Handles are reset to -1 as they are released, so a second call does not release them again.
  for (int32_t* object : {&mGouraudObject, &mTextObject, &mTextAlphaObject}) {
    if (*object >= 0) b->ReleaseRenderObject(*object);
    *object = -1;
  }
  mDynamic = -1;
  mEngineTexture = b->DefaultTexture();
}

// Overwrites the three object handles without releasing them, so callers run ReleaseResources
// first.
void ScaleformTexture::MakeObjects(int32_t texture) {
  MovieRenderBackend* b = mOwner->mBackend;
  mGouraudObject = b->CreateRenderObject(texture, kLayer, 1, "SHADERTYPE_SCALEFORM_GAURAUD_TEXTURE");
  mTextObject = b->CreateRenderObject(texture, kLayer, 1, "SHADERTYPE_SCALEFORM_TEXT");
  mTextAlphaObject = b->CreateRenderObject(texture, kLayer, 1, "SHADERTYPE_SCALEFORM_TEXT_ALPHA");
  b->SetTextRenderState(mTextObject);
  b->SetTextRenderState(mTextAlphaObject);
  if (b->FallbackPath()) {
    b->SetRenderObjectShaderMode(mGouraudObject, 29);
    b->SetRenderObjectShaderMode(mTextObject, 31);
    b->SetRenderObjectShaderMode(mTextAlphaObject, 30);
  }
}

bool ScaleformTexture::InitDynamic(int32_t width, int32_t height, int32_t format) {
  if (mOwner == nullptr) return false;
  ReleaseResources();
  mAlphaOnly = format == mk::kImageAlpha;
  // The conditional covers the whole chain of ||, so RGBA, RGB and alpha images all get format 2
  // and the rest get 4. Alpha images thus use 32-bit texels too.
  const int32_t pixelFormat = format == mk::kImageRgba || format == mk::kImageRgb || mAlphaOnly ? 2 : 4;
  mDynamic = mOwner->mBackend->InitDynamicTexture(width, height, pixelFormat);
  MakeObjects(mDynamic);
  mWidth = width;
  mHeight = height;
  return true;
}

bool ScaleformTexture::InitFromImage(const mk::Image& image) {
  if (mOwner == nullptr || image.width <= 0 || image.height <= 0) return false;
  if (!InitDynamic(image.width, image.height, image.format)) return false;
  MovieRenderBackend* b = mOwner->mBackend;
  // Widened before multiplying, since the product of two int32_t sizes could overflow.
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  const size_t bytesPerPixel = image.format == mk::kImageRgba ? 4 : image.format == mk::kImageRgb ? 3 : 1;
  const bool known =
      image.format == mk::kImageRgba || image.format == mk::kImageRgb || image.format == mk::kImageAlpha;
  // Images of other formats, or short of their pixels, stay empty.
  if (!known || image.pixels.size() < pixels * bytesPerPixel || !b->LockTexture(mDynamic)) return true;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * bytesPerPixel;
      uint32_t colour;
      if (image.format == mk::kImageRgba) {
        // Red lands in the low byte: bytes 10 20 30 FF (hex) become 0xFF302010. The alpha byte is
        // cast first because shifting a promoted int by 24 could reach its sign bit.
        colour = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      } else if (image.format == mk::kImageRgb) {
        colour = p[0] | p[1] << 8 | p[2] << 16 | 0xFF000000u;
      } else {
        // Coverage becomes the alpha of a white texel, so 0x80 is stored as 0x80FFFFFF.
        colour = 0x00FFFFFFu | static_cast<uint32_t>(p[0]) << 24;
      }
      b->PaintTexel(mDynamic, x, y, colour);
    }
  }
  b->TextureChanged(mDynamic);
  return true;
}

void ScaleformTexture::Update(int32_t, int32_t rectCount, const mk::UpdateRect* rects,
                              const mk::Image& image) {
  // Only alpha images can be updated, and only into a texture made by InitDynamic; a bound engine
  // texture has no dynamic handle and is left alone.
  if (mOwner == nullptr || rects == nullptr || image.format != mk::kImageAlpha || mDynamic < 0) return;
  MovieRenderBackend* b = mOwner->mBackend;
  if (static_cast<int64_t>(image.pixels.size()) < int64_t{image.width} * image.height) return;
  if (!b->LockTexture(mDynamic)) return;
  for (int32_t i = 0; i < rectCount; ++i) {
    const mk::UpdateRect& r = rects[i];
    // Clipped to the image on the source side and the texture on the other.
    const int32_t left = std::max(r.left, 0), top = std::max(r.top, 0);
    const int32_t right = std::min(r.right, image.width), bottom = std::min(r.bottom, image.height);
    for (int32_t y = top; y < bottom; ++y) {
      for (int32_t x = left; x < right; ++x) {
        // Measured from the unclipped corner so that clipping does not shift the picture. With
        // r.left = -2 and destX = 10, the first source column read is 0 and it lands at 12.
        const int64_t dx = int64_t{r.destX} + (x - r.left), dy = int64_t{r.destY} + (y - r.top);
        if (dx < 0 || dy < 0 || dx >= mWidth || dy >= mHeight) continue;
        const uint8_t alpha = image.pixels[static_cast<size_t>(y) * image.width + x];
        b->PaintTexel(mDynamic, static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                      0x00FFFFFFu | static_cast<uint32_t>(alpha) << 24);
      }
    }
  }
  b->TextureChanged(mDynamic);
}

// The texture takes over the handle: ReleaseResources later gives it back to the backend unless it
// is the default one.
void ScaleformTexture::BindEngineTexture(int32_t engineTexture) {
  if (mOwner == nullptr) return;
  ReleaseResources();
  mEngineTexture = engineTexture;
  MakeObjects(engineTexture);
}

// --- Renderer ---------------------------------------------------------------

ScaleformRenderer* ScaleformRenderer::CreateRenderer(MovieRenderBackend* backend) {
  // Returns null without a backend or when allocation fails. The backend is kept by pointer and
  // used in the destructor, so it must outlive the renderer.
  if (backend == nullptr) return nullptr;
  return new (std::nothrow) ScaleformRenderer(backend);
}

ScaleformRenderer::ScaleformRenderer(MovieRenderBackend* backend) : mBackend(backend) {
  const int32_t texture = backend->DefaultTexture();
  // Slot 1 of each pair is picked under multiply blending and slot 0 otherwise; DrawIndexedTriList
  // makes that choice.
  for (int i = 0; i < 2; ++i) {
    mSolid[i] = backend->CreateRenderObject(texture, kLayer, 1, "VLIT");
    backend->SetRenderObjectShaderMode(mSolid[i], i == 0 ? 2 : 19);
    mGouraud[i] = backend->CreateRenderObject(texture, kLayer, 1, "SHADERTYPE_SCALEFORM_GAURAUD");
    mNoAddAlpha[i] =
        backend->CreateRenderObject(texture, kLayer, 1, "SHADERTYPE_SCALEFORM_GAURAUD_NOADDALPHA");
    if (backend->FallbackPath()) {
      backend->SetRenderObjectShaderMode(mGouraud[i], 27);
      backend->SetRenderObjectShaderMode(mNoAddAlpha[i], 28);
    }
  }
}

ScaleformRenderer::~ScaleformRenderer() {
  // Textures are detached before the renderer goes away, since they reach the backend through it.
  ReleaseResources();
  for (int32_t* pair : {mSolid, mGouraud, mNoAddAlpha}) {
    for (int i = 0; i < 2; ++i) mBackend->ReleaseRenderObject(pair[i]);
  }
}

void ScaleformRenderer::ReleaseResources() {
  // Textures stay valid and empty; the kit may still hold them.
  std::vector<ScaleformTexture*> textures;
  // The list is emptied before the loop, so the loop walks its own copy and mTextures can change
  // meanwhile.
  textures.swap(mTextures);
  for (ScaleformTexture* t : textures) t->Detach();
}

void ScaleformRenderer::Forget(ScaleformTexture* texture) {
  mTextures.erase(std::remove(mTextures.begin(), mTextures.end(), texture), mTextures.end());
  // A current fill may still point at the texture being destroyed, and a later draw would follow
  // that pointer.
  for (ScaleformTexture*& fill : mFillTexture) {
    if (fill == texture) fill = nullptr;
  }
}

// The caller owns the result, which is null if allocation fails. The constructor adds it to
// mTextures.
mk::Texture* ScaleformRenderer::CreateTexture() { return new (std::nothrow) ScaleformTexture(this); }

// Swaps red and blue and doubles alpha, with 128 and above becoming 255. For example 0x40112233
// has alpha 64, which becomes 128, giving 0x80332211.
uint32_t ScaleformRenderer::ConvertColour(uint32_t c) {
  const uint32_t a = c >> 24;
  const uint32_t alpha = a < 128 ? a * 2 : 255;
  return alpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

uint32_t ScaleformRenderer::ApplyCxform(uint32_t colour) const {
  uint32_t out = 0;
  // Channels by shift: red 16, green 8, blue 0, alpha 24 (0xAARRGGBB).
  const int shifts[4] = {16, 8, 0, 24};
  for (int i = 0; i < 4; ++i) {
    const float v = static_cast<float>(colour >> shifts[i] & 0xFF) * mCxform.mul[i] + mCxform.add[i];
    // Multipliers apply to the 0 to 255 value and offsets use the same scale: 200 * 0.5 + 10 gives
    // 110. A NaN or infinite result becomes 0, as converting it to an integer would be undefined.
    const float c = std::isfinite(v) ? std::min(std::max(v, 0.0f), 255.0f) : 0.0f;
    out |= static_cast<uint32_t>(c) << shifts[i];
  }
  return out;
}

// Points pass through mCurrent first and mDisplay second. This has to run again whenever either
// changes, because Transform reads only the combined matrix.
void ScaleformRenderer::UpdateVertexMatrix() { mVertex = Multiply(mDisplay, mCurrent); }

void ScaleformRenderer::SetMatrix(const mk::Matrix2D& matrix) {
  mCurrent = matrix;
  UpdateVertexMatrix();
}

void ScaleformRenderer::Transform(float x, float y, MovieVertex* out) const {
  out->x = mVertex.m[0][0] * x + mVertex.m[0][1] * y + mVertex.m[0][2];
  out->y = mVertex.m[1][0] * x + mVertex.m[1][1] * y + mVertex.m[1][2];
  out->z = 0.0f;
}

void ScaleformRenderer::BeginDisplay(uint32_t, const mk::Viewport& viewport, float x0, float x1, float y0,
                                     float y1) {
  // At least 1, so the divisions below are defined even for an empty or reversed range.
  float dx = std::max(x1 - x0, 1.0f);
  float dy = std::max(y1 - y0, 1.0f);
  mk::Viewport vp = viewport;
  if (vp.width > 0 && vp.left < 0) {
    // Moves the movie's left edge by the part cut off. With left = -100, width = 400 and dx = 800,
    // x0 rises by 200 and the width becomes 300.
    x0 += static_cast<float>(-vp.left) * dx / static_cast<float>(vp.width);
    vp.width = -vp.left >= vp.width ? 0 : vp.width + vp.left;
    vp.left = 0;
  }
  // Keeps the right edge within 800: left 500 with width 400 is cut to 300, and a left beyond 800
  // gives width 0.
  if (vp.left + vp.width >= 801) vp.width = std::max(800 - vp.left, 0);
  if (vp.height > 0 && vp.top < 0) {
    y0 += static_cast<float>(-vp.top) * dy / static_cast<float>(vp.height);
    vp.height = -vp.top >= vp.height ? 0 : vp.height + vp.top;
    vp.top = 0;
  }
  if (vp.top + vp.height >= 451) vp.height = std::max(450 - vp.top, 0);
  // Flag 4 turns the scissor rectangle on. Both sizes must be positive because they are divisors
  // below.
  if ((vp.flags & 4u) != 0 && vp.width > 0 && vp.height > 0) {
    const int32_t left = std::max(vp.left, vp.scissorLeft);
    const int32_t top = std::max(vp.top, vp.scissorTop);
    const int32_t right = std::min(vp.left + vp.width, vp.scissorLeft + vp.scissorWidth);
    const int32_t bottom = std::min(vp.top + vp.height, vp.scissorTop + vp.scissorHeight);
    const int32_t width = std::max(right - left, 0), height = std::max(bottom - top, 0);
    // Uses the viewport from before the scissor, so vp may only be overwritten after these four
    // lines. A scissor from 200 to 600 in a viewport of 0 to 800 with dx = 800 adds 200 to x0 and
    // makes dx 400.
    x0 += static_cast<float>(left - vp.left) * dx / static_cast<float>(vp.width);
    y0 += static_cast<float>(top - vp.top) * dy / static_cast<float>(vp.height);
    dx = std::max(dx * static_cast<float>(width) / static_cast<float>(vp.width), 1.0f);
    dy = std::max(dy * static_cast<float>(height) / static_cast<float>(vp.height), 1.0f);
    vp.left = left;
    vp.top = top;
    vp.width = width;
    vp.height = height;
  }
  mViewport = vp;
  mX0 = x0;
  mY0 = y0;
  mk::Matrix2D display;
  // Maps x0 to 0 and x0 + dx to kVirtualWidth; the second row does the same for y.
  display.m[0][0] = kVirtualWidth / dx;
  display.m[0][1] = 0;
  display.m[0][2] = -x0 * kVirtualWidth / dx;
  display.m[1][0] = 0;
  display.m[1][1] = kVirtualHeight / dy;
  display.m[1][2] = -y0 * kVirtualHeight / dy;
  mDisplay = Multiply(display, mUser);
  UpdateVertexMatrix();
  // Clears the data pointers of the previous display, so a triangle draw before new data is set
  // returns early.
  mVertices = nullptr;
  mIndices = nullptr;
  mVertexCount = mIndexCount = 0;
  mFillTexture[0] = mFillTexture[1] = nullptr;
  mMask = false;
}

void ScaleformRenderer::PushBlendMode(int32_t mode) {
  mBlendStack.push_back(mBlend);
  // Modes up to 2 leave the current mode in force: pushing 1 while mBlend is 3 keeps 3.
  if (mode > 2) mBlend = mode;
}

void ScaleformRenderer::PopBlendMode() {
  if (!mBlendStack.empty()) mBlendStack.pop_back();
  mBlend = 0;
  for (auto it = mBlendStack.rbegin(); it != mBlendStack.rend(); ++it) {
    if (*it > 2) {
      mBlend = *it;
      break;
    }
  }
}

void ScaleformRenderer::SetVertexData(const void* vertices, int32_t count, int32_t format) {
  // Only the pointer is kept, so the data must stay alive until the draws that use it are done.
  // The count is the bound that vertex indices are checked against.
  mVertices = vertices;
  mVertexCount = count;
  mVertexFormat = format;
}

void ScaleformRenderer::SetIndexData(const void* indices, int32_t count, int32_t format) {
  // Not copied either; the count is in indices, not triangles.
  mIndices = indices;
  mIndexCount = count;
  mIndexFormat = format;
}

void ScaleformRenderer::LineStyleColour(uint32_t colour) {
  mLineColour = ApplyCxform(colour);
  mLineOn = true;
}

void ScaleformRenderer::FillStyleDisable() {
  mFillMode = 0;
  mFillTexture[0] = mFillTexture[1] = nullptr;
}

void ScaleformRenderer::FillStyleColour(uint32_t colour) {
  // The colour transform is applied now, so changing it later does not affect a fill already set.
  mFillColour = ApplyCxform(colour);
  mFillMode = 1;
  mFillTexture[0] = mFillTexture[1] = nullptr;
}

void ScaleformRenderer::FillStyleBitmap(mk::Texture* texture, const mk::Matrix2D& matrix) {
  mFillMode = 2;
  // The cast is unchecked, so the texture must be a ScaleformTexture. Null is accepted and makes
  // triangle draws take an untextured object.
  mFillTexture[0] = static_cast<ScaleformTexture*>(texture);
  mFillTexture[1] = nullptr;
  mFillMatrix[0] = matrix;
  mFillColour = 0xFFFFFFFFu;
}

void ScaleformRenderer::FillStyleGouraud(int32_t type, mk::Texture* t0, mk::Texture* t1, mk::Texture* t2) {
  mFillMode = 4;
  mGouraudType = type;
  mFillTexture[0] = mFillTexture[1] = nullptr;
  if (t0 != nullptr || t1 != nullptr || t1 != t2) {
    mFillTexture[0] = static_cast<ScaleformTexture*>(t0 != nullptr ? t0 : t1);
    mFillColour = 0xFFFFFFFFu;
    if (t1 != nullptr) mFillTexture[1] = static_cast<ScaleformTexture*>(t1);
  }
}

// Closes the open primitive and queues it, so a caller with more to draw must begin a new one.
// With `textured` set, the colour transform goes along as constants, because those vertices carry
// colours it has not been applied to.
void ScaleformRenderer::Submit(int32_t object, bool textured) {
  mBackend->EndPrimitiveBatch();
  if (!textured) {
    mBackend->SubmitDrawCommand(object, kDrawFlags, nullptr);
    return;
  }
  MovieConstants constants;
  constants.header = 8;
  for (int i = 0; i < 4; ++i) {
    constants.registers[0][i] = mCxform.mul[i];
    // The constants use a 0 to 1 colour scale, unlike ApplyCxform, so an offset of 51 is sent as
    // 0.2. The block is a local, so the backend must take what it needs during the call.
    constants.registers[1][i] = mCxform.add[i] / 255.0f;
  }
  mBackend->SubmitDrawCommand(object, kDrawFlags | kTexturedFlag, &constants);
}

void ScaleformRenderer::DrawIndexedTriList(int32_t baseVertex, int32_t, int32_t vertexCount,
                                           int32_t startIndex, int32_t triangleCount) {
  if (vertexCount <= 0 || triangleCount <= 0 || mMask || mVertices == nullptr || mIndices == nullptr) return;
  if (mVertexFormat != mk::kVertexXY16i && mVertexFormat != mk::kVertexXY16iC32 &&
      mVertexFormat != mk::kVertexXY16iCF32) {
    return;
  }
  if (mIndexFormat != mk::kIndex16 && mIndexFormat != mk::kIndex32) return;
  const bool plain = mVertexFormat != mk::kVertexXY16iCF32;
  ScaleformTexture* fill = mFillTexture[0];
  // These vertex formats are given no texture coordinates below, so they cannot be drawn with a
  // texture.
  if (plain && fill != nullptr) return;
  const bool fallback = mBackend->FallbackPath();
  int32_t format = kVertexFormatColour;
  if (!plain) {
    format =
        fallback
            ? kVertexFormatTwoColours
            : static_cast<int32_t>(static_cast<uint32_t>(kVertexFormatTwoColours) | kVertexFormatExtended);
  }
  const int pair = mBlend == kMultiplyBlend ? 1 : 0;
  int32_t object;
  bool textured = false;
  if (fill != nullptr) {
    object = fill->GouraudObject();
    textured = true;
  } else if (mFillMode == 1) {
    object = mSolid[pair];
  } else if (mFillMode == 4) {
    object = mVertexFormat == mk::kVertexXY16iC32 ? mNoAddAlpha[pair] : mGouraud[pair];
    // Set even though there is no texture: the vertex colours still need the transform that Submit
    // sends.
    textured = true;
  } else {
    object = mSolid[pair];
  }

  const uint32_t fillColour = ConvertColour(mFillColour);
  mBackend->BeginPrimitive(format);
  int32_t inPrimitive = 0;
  MovieVertex strip[3];
  for (int32_t k = 0; k < triangleCount; ++k) {
    const int64_t first = int64_t{startIndex} + int64_t{3} * k;
    // Later triangles start further on, so the loop can end here. With 7 indices from 0, triangles
    // at 0 and 3 are drawn and the one at 6 would need index 8.
    if (first < 0 || first + 2 >= mIndexCount) break;
    bool usable = true;
    for (int corner = 0; corner < 3 && usable; ++corner) {
      const int64_t raw = mIndexFormat == mk::kIndex16 ? ReadU16(mIndices, first + corner)
                                                       : ReadU32(mIndices, first + corner);
      // Computed in 64 bits so that a large 32-bit index plus the base cannot wrap back into
      // range.
      const int64_t i = raw + baseVertex;
      if (i < 0 || i >= mVertexCount) {
        usable = false;
        break;
      }
      MovieVertex& v = strip[corner];
      float x, y;
      if (mVertexFormat == mk::kVertexXY16i) {
        const mk::VertexXY16i* p = static_cast<const mk::VertexXY16i*>(mVertices) + i;
        x = p->x;
        y = p->y;
        v.colour = v.colour2 = fillColour;
      } else if (mVertexFormat == mk::kVertexXY16iC32) {
        const mk::VertexXY16iC32* p = static_cast<const mk::VertexXY16iC32*>(mVertices) + i;
        x = p->x;
        y = p->y;
        v.colour = v.colour2 = ConvertColour(p->colour);
      } else {
        const mk::VertexXY16iCF32* p = static_cast<const mk::VertexXY16iCF32*>(mVertices) + i;
        x = p->x;
        y = p->y;
        v.colour = ConvertColour(p->colour);
        v.colour2 = fallback ? v.colour : ConvertColour(p->factors);
        float u = x, t = y;
        if (fill != nullptr) {
          // The fill matrix takes the untransformed shape position to texture coordinates, so the
          // texture stays fixed to the shape when the shape moves.
          const mk::Matrix2D& m = mFillMatrix[0];
          u = m.m[0][0] * x + m.m[0][1] * y + m.m[0][2];
          t = m.m[1][0] * x + m.m[1][1] * y + m.m[1][2];
        }
        v.u = TexCoord(u);
        v.v = TexCoord(t);
      }
      Transform(x, y, &v);
    }
    if (!usable) continue;  // an index outside the data: the triangle is skipped
    mBackend->AddStrip(strip, 3);
    // A full primitive is submitted and another begun at once, which may leave an empty one open
    // after the last triangle.
    if (++inPrimitive == kMaxTrianglesPerPrimitive) {
      Submit(object, textured);
      mBackend->BeginPrimitive(format);
      inPrimitive = 0;
    }
  }
  if (inPrimitive > 0) {
    Submit(object, textured);
  } else {
    // Nothing was added since the last begin, so the primitive is closed without a draw command.
    mBackend->EndPrimitiveBatch();
  }
}

void ScaleformRenderer::DrawBitmaps(const mk::BitmapDesc* list, int32_t listSize, int32_t start,
                                    int32_t count, mk::Texture* texture, const mk::Matrix2D& matrix) {
  if (texture == nullptr || count <= 0 || list == nullptr || start < 0) return;
  ScaleformTexture* t = static_cast<ScaleformTexture*>(texture);
  mFillMode = 2;
  mFillTexture[0] = t;
  mFillTexture[1] = nullptr;
  mFillMatrix[0] = mk::Matrix2D();
  // Replaces the current matrix, and it stays in force after this call.
  SetMatrix(matrix);
  mBackend->BeginPrimitive(kVertexFormatColour);
  // The end is clipped to the list: start 8 and count 5 in a list of 10 stop at 10. The sum is
  // made in 64 bits to avoid overflow.
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{start} + count, listSize));
  for (int32_t i = start; i < end; ++i) {
    const mk::BitmapDesc& d = list[i];
    const uint32_t colour = ConvertColour(d.colour);
    MovieVertex quad[4];
    // Corners run left-top, right-top, left-bottom, right-bottom; the four arrays must keep the
    // same order.
    const float xs[4] = {d.coords.left, d.coords.right, d.coords.left, d.coords.right};
    const float ys[4] = {d.coords.top, d.coords.top, d.coords.bottom, d.coords.bottom};
    const float us[4] = {d.textureCoords.left, d.textureCoords.right, d.textureCoords.left,
                         d.textureCoords.right};
    const float vs[4] = {d.textureCoords.top, d.textureCoords.top, d.textureCoords.bottom,
                         d.textureCoords.bottom};
    for (int c = 0; c < 4; ++c) {
      Transform(xs[c], ys[c], &quad[c]);
      quad[c].colour = quad[c].colour2 = colour;
      quad[c].u = TexCoord(us[c]);
      quad[c].v = TexCoord(vs[c]);
    }
    mBackend->AddQuadArray(quad);
  }
  Submit(t->TextAlphaObject(), true);
}

void ScaleformRenderer::DrawText(const mk::TextField& field) {
  if (mMask || field.text.empty()) return;
  MovieVertex at;
  Transform(field.x, field.y, &at);
  // Only the vertical scale counts, without its sign: a height of 20 under a scale of -0.5 gives
  // 10. Rotation does not turn the text.
  const float height = field.height * std::fabs(mVertex.m[1][1]);
  // The negated test rejects NaN as well as zero heights.
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || !(height > 0.0f) || !std::isfinite(height)) return;
  // This call takes no constants, so the colour transform is applied here. It must come before
  // ConvertColour, because it expects the 0xAARRGGBB order.
  mBackend->DrawText(field.text.c_str(), at.x, at.y, height, ConvertColour(ApplyCxform(field.colour)));
}
