#include "frontend/gfx/testing/recording_movie_backend.h"

#include <utility>

int32_t RecordingMovieBackend::CreateRenderObject(int32_t texture, const char* layer, int32_t kind,
                                                  const char* shader) {
  RenderObject o;
  o.texture = texture;
  o.layer = layer != nullptr ? layer : "";
  o.kind = kind;
  o.shader = shader != nullptr ? shader : "";
  mObjects.push_back(o);
  return static_cast<int32_t>(mObjects.size() - 1);
}

void RecordingMovieBackend::SetRenderObjectShaderMode(int32_t object, int32_t mode) {
  if (object >= 0 && object < static_cast<int32_t>(mObjects.size())) mObjects[object].mode = mode;
}

void RecordingMovieBackend::SetTextRenderState(int32_t object) {
  if (object >= 0 && object < static_cast<int32_t>(mObjects.size())) mObjects[object].textState = true;
}

void RecordingMovieBackend::ReleaseRenderObject(int32_t object) {
  if (object >= 0 && object < static_cast<int32_t>(mObjects.size())) mObjects[object].released = true;
}

void RecordingMovieBackend::BeginPrimitive(int32_t vertexFormat) {
  mOpen = Primitive();
  mOpen.format = vertexFormat;
  mHaveOpen = true;
  mHaveClosed = false;
}

void RecordingMovieBackend::AddStrip(const MovieVertex* vertices, int32_t count) {
  if (!mHaveOpen || count <= 0) return;
  ++mOpen.strips;
  mCounts.vertices += static_cast<uint64_t>(count);
  if (keepPrimitives) mOpen.vertices.insert(mOpen.vertices.end(), vertices, vertices + count);
}

void RecordingMovieBackend::AddQuadArray(const MovieVertex vertices[4]) {
  if (!mHaveOpen) return;
  ++mOpen.quads;
  ++mCounts.quads;
  mCounts.vertices += 4;
  if (keepPrimitives) mOpen.vertices.insert(mOpen.vertices.end(), vertices, vertices + 4);
}

void RecordingMovieBackend::EndPrimitiveBatch() {
  if (!mHaveOpen) return;
  mHaveOpen = false;
  mHaveClosed = true;
  ++mCounts.primitives;
}

void RecordingMovieBackend::SubmitDrawCommand(int32_t object, uint32_t flags,
                                              const MovieConstants* constants) {
  if (!mHaveClosed) return;
  mHaveClosed = false;
  ++mCounts.draws;
  if (!keepPrimitives) return;
  mOpen.object = object;
  mOpen.flags = flags;
  mOpen.hasConstants = constants != nullptr;
  if (constants != nullptr) mOpen.constants = *constants;
  mSubmitted.push_back(std::move(mOpen));
}

void RecordingMovieBackend::SubmitPrimitive(uint32_t flags, int32_t object) {
  SubmitDrawCommand(object, flags, nullptr);
}

void RecordingMovieBackend::DrawText(const char* text, float x, float y, float height, uint32_t colour) {
  ++mCounts.texts;
  if (keepPrimitives) mTexts.push_back(Text{text != nullptr ? text : "", x, y, height, colour});
}

void RecordingMovieBackend::BackBufferSize(int32_t* width, int32_t* height) {
  *width = backBufferWidth;
  *height = backBufferHeight;
}

int32_t RecordingMovieBackend::LoadEngineTexture(uint32_t, const char* name) {
  mEngineTextures.push_back(name != nullptr ? name : "");
  return 1000 + static_cast<int32_t>(mEngineTextures.size());
}

void RecordingMovieBackend::ReleaseEngineTexture(int32_t) {}

int32_t RecordingMovieBackend::InitDynamicTexture(int32_t width, int32_t height, int32_t pixelFormat) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
  DynamicTexture t;
  t.width = width;
  t.height = height;
  t.format = pixelFormat;
  t.texels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  mTextures.push_back(std::move(t));
  return static_cast<int32_t>(mTextures.size() - 1);
}

bool RecordingMovieBackend::LockTexture(int32_t texture) {
  if (texture < 0 || texture >= static_cast<int32_t>(mTextures.size()) || mTextures[texture].released)
    return false;
  mTextures[texture].locked = true;
  return true;
}

void RecordingMovieBackend::PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) {
  if (texture < 0 || texture >= static_cast<int32_t>(mTextures.size())) return;
  DynamicTexture& t = mTextures[texture];
  if (t.released || x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  t.texels[static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x)] = colour;
}

void RecordingMovieBackend::TextureChanged(int32_t texture) {
  if (texture >= 0 && texture < static_cast<int32_t>(mTextures.size())) mTextures[texture].locked = false;
}

void RecordingMovieBackend::ReleaseDynamicTexture(int32_t texture) {
  if (texture < 0 || texture >= static_cast<int32_t>(mTextures.size())) return;
  mTextures[texture].released = true;
  mTextures[texture].texels.clear();
}

const std::vector<uint32_t>* RecordingMovieBackend::Texels(int32_t texture) const {
  if (texture < 0 || texture >= static_cast<int32_t>(mTextures.size())) return nullptr;
  return &mTextures[texture].texels;
}

int32_t RecordingMovieBackend::TextureWidth(int32_t texture) const {
  if (texture < 0 || texture >= static_cast<int32_t>(mTextures.size())) return 0;
  return mTextures[texture].width;
}

void RecordingMovieBackend::ClearRecords() {
  mSubmitted.clear();
  mTexts.clear();
  mCounts = Counts();
}
