/*
 * Records render calls in memory so that tests can read them back. A primitive passes through
 * three steps: BeginPrimitive opens it, strips and quads add to it, EndPrimitiveBatch closes it,
 * and a submit moves it to the kept list; calls out of that order are ignored. Handles are indexes
 * into vectors that never shrink, so a release only marks its entry and later handles keep their
 * meaning. Totals are counted in either mode, but vertices, primitives and texts are stored only
 * with keepPrimitives.
 */
#include "frontend/gfx/testing/recording_movie_backend.h"

#include <utility>

int32_t RecordingMovieBackend::CreateRenderObject(int32_t texture, const char* layer, int32_t kind,
                                                  const char* shader) {
  RenderObject o;
  o.texture = texture;
  // A std::string must not be built from a null pointer, so null names are stored as empty ones.
  o.layer = layer != nullptr ? layer : "";
  o.kind = kind;
  o.shader = shader != nullptr ? shader : "";
  objects_.push_back(o);
  return static_cast<int32_t>(objects_.size() - 1);
}

void RecordingMovieBackend::SetRenderObjectShaderMode(int32_t object, int32_t mode) {
  if (object >= 0 && object < static_cast<int32_t>(objects_.size())) objects_[object].mode = mode;
}

void RecordingMovieBackend::SetTextRenderState(int32_t object) {
  if (object >= 0 && object < static_cast<int32_t>(objects_.size())) objects_[object].textState = true;
}

void RecordingMovieBackend::ReleaseRenderObject(int32_t object) {
  if (object >= 0 && object < static_cast<int32_t>(objects_.size())) objects_[object].released = true;
}

void RecordingMovieBackend::BeginPrimitive(int32_t vertexFormat) {
  // A primitive that was begun or closed but not submitted is discarded here.
  open_ = Primitive();
  open_.format = vertexFormat;
  have_open_ = true;
  have_closed_ = false;
}

void RecordingMovieBackend::AddStrip(const MovieVertex* vertices, int32_t count) {
  if (!have_open_ || count <= 0) return;
  ++open_.strips;
  counts_.vertices += static_cast<uint64_t>(count);
  // The vertices are copied, so the caller may reuse its buffer for the next strip.
  if (keepPrimitives) open_.vertices.insert(open_.vertices.end(), vertices, vertices + count);
}

void RecordingMovieBackend::AddQuadArray(const MovieVertex vertices[4]) {
  if (!have_open_) return;
  ++open_.quads;
  ++counts_.quads;
  counts_.vertices += 4;
  if (keepPrimitives) open_.vertices.insert(open_.vertices.end(), vertices, vertices + 4);
}

void RecordingMovieBackend::EndPrimitiveBatch() {
  if (!have_open_) return;
  have_open_ = false;
  have_closed_ = true;
  ++counts_.primitives;
}

void RecordingMovieBackend::SubmitDrawCommand(int32_t object, uint32_t flags,
                                              const MovieConstants* constants) {
  // Closing allows one submit: a second one, or one made while the primitive is still open, adds
  // no draw.
  if (!have_closed_) return;
  have_closed_ = false;
  ++counts_.draws;
  if (!keepPrimitives) return;
  open_.object = object;
  open_.flags = flags;
  open_.hasConstants = constants != nullptr;
  if (constants != nullptr) open_.constants = *constants;
  // The move leaves open_ unspecified, which is fine because BeginPrimitive assigns a fresh one
  // before its next use.
  submitted_.push_back(std::move(open_));
}

void RecordingMovieBackend::SubmitPrimitive(uint32_t flags, int32_t object) {
  SubmitDrawCommand(object, flags, nullptr);
}

void RecordingMovieBackend::DrawText(const char* text, float x, float y, float height, uint32_t colour) {
  ++counts_.texts;
  if (keepPrimitives) texts_.push_back(Text{text != nullptr ? text : "", x, y, height, colour});
}

void RecordingMovieBackend::BackBufferSize(int32_t* width, int32_t* height) {
  *width = backBufferWidth;
  *height = backBufferHeight;
}

int32_t RecordingMovieBackend::LoadEngineTexture(uint32_t, const char* name) {
  engine_textures_.push_back(name != nullptr ? name : "");
  // The size is taken after the push, so the first handle is 1001; loading the same name again
  // gives a new handle.
  return 1000 + static_cast<int32_t>(engine_textures_.size());
}

void RecordingMovieBackend::ReleaseEngineTexture(int32_t) {}

int32_t RecordingMovieBackend::InitDynamicTexture(int32_t width, int32_t height, int32_t pixelFormat) {
  // Each side must be 1 to 4096; the upper limit also bounds the texel array, at 64 MiB for the
  // largest texture.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
  DynamicTexture t;
  t.width = width;
  t.height = height;
  t.format = pixelFormat;
  t.texels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  textures_.push_back(std::move(t));
  return static_cast<int32_t>(textures_.size() - 1);
}

bool RecordingMovieBackend::LockTexture(int32_t texture) {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size()) || textures_[texture].released)
    return false;
  // The lock is only noted: PaintTexel does not ask for it, and TextureChanged clears it.
  textures_[texture].locked = true;
  return true;
}

void RecordingMovieBackend::PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size())) return;
  DynamicTexture& t = textures_[texture];
  if (t.released || x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  // Texels lie row by row: (3, 3) in a texture 4 wide is index 15.
  t.texels[static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x)] = colour;
}

void RecordingMovieBackend::TextureChanged(int32_t texture) {
  if (texture >= 0 && texture < static_cast<int32_t>(textures_.size())) textures_[texture].locked = false;
}

void RecordingMovieBackend::ReleaseDynamicTexture(int32_t texture) {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size())) return;
  textures_[texture].released = true;
  // The entry stays, so Texels then returns an empty vector rather than null, while TextureWidth
  // still gives the old width.
  textures_[texture].texels.clear();
}

const std::vector<uint32_t>* RecordingMovieBackend::Texels(int32_t texture) const {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size())) return nullptr;
  // The pointer leads into textures_, so creating another dynamic texture may invalidate it.
  return &textures_[texture].texels;
}

int32_t RecordingMovieBackend::TextureWidth(int32_t texture) const {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size())) return 0;
  return textures_[texture].width;
}

void RecordingMovieBackend::ClearRecords() {
  // Render objects and textures survive, so their handles stay valid across a clear; so does a
  // primitive still being built.
  submitted_.clear();
  texts_.clear();
  counts_ = Counts();
}
