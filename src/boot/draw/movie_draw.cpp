/*
 * Turns movie drawing calls into vertices, engine textures and queued screen draws. The backend
 * hands out indices into objects_ and textures_, which only grow, so an index stays tied to its
 * entry for good. The entries record what was asked for, and the shader-core side is made from
 * them at the first draw that needs it. A batch runs in a fixed order: BeginPrimitive opens
 * builder_, AddStrip and AddQuadArray fill it, EndPrimitiveBatch leaves the result in closed_, and
 * the next Draw takes it. Text bypasses that state with builders and render objects of its own.
 */
#include "boot/draw/movie_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "boot/draw/draw_backends.h"
#include "boot/draw/draw_words.h"
#include "boot/draw/glyph_text.h"
#include "framework/math/vector_maths.h"
#include "render/framework/render_layers.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using draw_words::kAlphaBlend;
using draw_words::kArgb32;
using draw_words::kDepthTest;
using draw_words::kDepthWrite;
using draw_words::kFormat;
// Vertices stay in this space all the way through the builder; screen_draw::Submit alone scales
// them to pixels.
constexpr float kVirtualWidth = 800.0f;
constexpr float kVirtualHeight = 450.0f;

// Movie colours arrive alpha, blue, green, red from the high byte down with
// 255 as full; the device's vertex colours are alpha, red, green, blue with
// 0x80 as full intensity.
std::uint32_t DeviceColour(std::uint32_t c) {
  // Adding one before halving takes 255 to 128, which is exactly 0x80; plain halving would stop at
  // 127, just short of full. 0xFF2040C0 (red 0xC0, green 0x40, blue 0x20) becomes 0x80602010.
  auto half = [](std::uint32_t v) { return (v + 1) / 2; };
  const std::uint32_t r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF, a = c >> 24;
  return half(a) << 24 | half(r) << 16 | half(g) << 8 | half(b);
}

// Texture coordinates arrive as fixed point with 4096 for one whole texture, so 2048 becomes 0.5.
// Both colours need the same conversion, or they would disagree on byte order and on what counts
// as full.
ShaderCore::Vertex DeviceVertex(const MovieVertex& m) {
  ShaderCore::Vertex v = {};
  v.x = m.x;
  v.y = m.y;
  v.z = 0.0f;
  v.w = 1.0f;
  v.set0U = static_cast<float>(m.u) / 4096.0f;
  v.set0V = static_cast<float>(m.v) / 4096.0f;
  v.colour = DeviceColour(m.colour);
  v.colour2 = DeviceColour(m.colour2);
  return v;
}

}  // namespace

namespace screen_draw {

// A null texture gives -1 straight away, so callers may pass on whatever their texture lookup
// returned.
ShaderCore::RenderObjectHandle MakeObject(ShaderCore::EngineTexture* texture, const char* layer,
                                          std::uint32_t kind) {
  if (texture == nullptr) return -1;
  const std::uint16_t slot = RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(layer, -1), 0, 2);
  // Every screen draw is vertex-coloured and modulated by its texture; the
  // shader types named for them choose nothing more on the rasterising
  // device.
  const ShaderCore::RenderObjectHandle handle = ShaderCore::CreateRenderObject(texture, slot, kind, nullptr);
  ShaderCore::RenderObject* r = ShaderCore::GetRenderObject(handle);
  // The null render object counts as a failure too, so callers can take a handle of 0 or more as
  // one of their own to draw with and release.
  if (r == nullptr || handle == ShaderCore::NullRenderObject()) return -1;
  ShaderCore::SetRenderObjectShaderMode(handle, 2);
  // The two state words are edited in place: blending is added to whatever is already set, while
  // both depth bits are cleared so that screen draws neither test against nor write depth.
  r->blendWord |= kAlphaBlend;
  r->depthWord &= ~(kDepthTest | kDepthWrite);
  return handle;
}

void AddRect(ShaderCore::PrimitiveBuilder* builder, const float box[4], const float uv[4],
             std::uint32_t colour) {
  // Round the rectangle, as the builder takes quads.
  const float xs[4] = {box[0], box[2], box[2], box[0]};
  // Paired with xs this walks top left, top right, bottom right, bottom left: a box of 10, 20, 30,
  // 40 gives (10, 20), (30, 20), (30, 40), (10, 40). The texture coordinates below must follow the
  // same order, or the picture would twist.
  const float ys[4] = {box[1], box[1], box[3], box[3]};
  const float us[4] = {uv[0], uv[2], uv[2], uv[0]};
  const float vs[4] = {uv[1], uv[1], uv[3], uv[3]};
  ShaderCore::Vertex quad[4] = {};
  for (int k = 0; k < 4; ++k) {
    quad[k].x = xs[k];
    quad[k].y = ys[k];
    // The array is zeroed, which suits z, but w must be 1 for the position to pass through the
    // matrix as a point.
    quad[k].w = 1.0f;
    quad[k].set0U = us[k];
    quad[k].set0V = vs[k];
    quad[k].colour = quad[k].colour2 = colour;
  }
  ShaderCore::AddQuadArray(quad, builder);
}

bool Submit(ShaderCore::RenderObjectHandle handle, ShaderCore::Primitive* primitive) {
  if (primitive == nullptr || primitive->primitiveCount == 0 ||
      primitive->vertexBuffer == ShaderCore::kNoBuffer)
    return false;
  // Screen-space draws are in pixels of the target they are queued for.
  const int target = ShaderCore::GetCurrentRenderTarget();
  int32_t width = ShaderCore::GetRenderTargetWidth(target),
          height = ShaderCore::GetRenderTargetHeight(target);
  if (width <= 0 || height <= 0) {
    width = ShaderCore::ScreenWidth();
    height = ShaderCore::ScreenHeight();
  }
  if (width <= 0 || height <= 0) return false;
  cMatrix scale = cMatrix::kIdentity;
  // On a 640 x 480 target the factors are 0.8 and about 1.067, so x 700 lands on pixel 560 and y
  // 45 on pixel 48. The axes scale separately, so other shapes of target stretch the picture.
  scale.m[0][0] = static_cast<float>(width) / kVirtualWidth;
  scale.m[1][1] = static_cast<float>(height) / kVirtualHeight;
  // The command holds just a pointer to its matrix, so the matrix goes into frame memory instead
  // of staying in this local, which ends with the call.
  const float* matrix = ShaderCore::AllocFrameMatrix(scale);
  if (matrix == nullptr) return false;
  ShaderCore::DrawCommand command;
  command.matrix = matrix;
  command.flags = ShaderCore::kCommandScreenSpace | ShaderCore::kCommandNoCull;
  command.primitive = primitive;
  ShaderCore::SubmitDrawCommand(handle, &command);
  return true;
}

}  // namespace screen_draw

ShaderCoreMovieBackend::~ShaderCoreMovieBackend() { ReleaseShaderCoreObjects(); }

// Drops the shader-core side and keeps the recorded descriptions, so EnsureObject and TextureOf
// can rebuild from them. A second run, such as the destructor's after an explicit call, finds
// handles at -1 and null pointers and releases nothing more. Entries the movie released itself
// keep their released mark and do not come back.
void ShaderCoreMovieBackend::ReleaseShaderCoreObjects() {
  for (Object& o : objects_) {
    if (o.handle >= 0) RFW::RenderLayers::ReleaseRenderObject(o.handle);
    o.handle = -1;
  }
  for (Texture& t : textures_) {
    // With the texture manager already stopped the pointer is simply forgotten, not handed back.
    if (t.engine != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
      ShaderCore::EngineTextureManager::Release(&t.engine);
    t.engine = nullptr;
  }
  if (text_object_ >= 0) RFW::RenderLayers::ReleaseRenderObject(text_object_);
  text_object_ = -1;
  if (latin_object_ >= 0) RFW::RenderLayers::ReleaseRenderObject(latin_object_);
  latin_object_ = -1;
  if (latin_texture_ != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
    ShaderCore::EngineTextureManager::Release(&latin_texture_);
  latin_texture_ = nullptr;
  // The font texture belongs to the console font; this is a remembered pointer for comparison, so
  // it is cleared and not released.
  text_font_ = nullptr;
  // A batch still open is abandoned: further strips and quads are ignored until the next
  // BeginPrimitive.
  open_ = false;
  closed_ = nullptr;
}

// Gives the engine texture of an entry, making it on first use. Null comes back for an unknown or
// released index or when making it fails; a failure is not remembered, so the next draw tries
// again.
ShaderCore::EngineTexture* ShaderCoreMovieBackend::TextureOf(int32_t texture) {
  if (texture < 0 || texture >= static_cast<int32_t>(textures_.size())) return nullptr;
  Texture& t = textures_[static_cast<size_t>(texture)];
  if (t.released) return nullptr;
  if (t.engine != nullptr) return t.engine;
  // White leaves the vertex colour unchanged when the two are multiplied, so untextured shapes can
  // share the textured path.
  if (texture == 0) {
    const uint32_t white[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    t.engine =
        ShaderCore::EngineTextureManager::CreateFromMemory(kArgb32, "MovieWhite", 4, 4, white, nullptr, 0, 0);
  } else if (t.dynamic) {
    if (t.width <= 0 || t.height <= 0) return nullptr;
    // Texels hold red in the low byte; the texture wants blue there.
    std::vector<uint32_t> argb(t.texels.size());
    for (size_t i = 0; i < argb.size(); ++i) {
      const uint32_t c = t.texels[i];
      // Alpha and green stay put while red and blue trade places: 0xFF0000C0 becomes 0xFFC00000.
      argb[i] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
    }
    char name[40];
    // The serial rises with each build, so a texture rebuilt after TextureChanged gets a new name
    // instead of the one its predecessor had.
    std::snprintf(name, sizeof(name), "MovieTexture%u", ++texture_serial_);
    t.engine = ShaderCore::EngineTextureManager::CreateFromMemory(
        kArgb32, name, static_cast<uint32_t>(t.width), static_cast<uint32_t>(t.height), argb.data(), nullptr,
        0, 0);
  } else {
    t.engine = ShaderCore::EngineTextureManager::Load(0, t.name.c_str());
  }
  return t.engine;
}

bool ShaderCoreMovieBackend::EnsureObject(Object* o) {
  if (o->released) return false;
  // Holding a handle is not enough: the shader core must still know it, otherwise the object is
  // made again below.
  if (o->handle >= 0 && ShaderCore::GetRenderObject(o->handle) != nullptr) return true;
  // Draws that come before the texture manager is up end here, with the entry left as it was for a
  // later try.
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return false;
  ShaderCore::EngineTexture* texture = TextureOf(o->texture);
  if (texture == nullptr) return false;
  o->handle = screen_draw::MakeObject(texture, o->layer.c_str(), static_cast<std::uint32_t>(o->kind));
  return o->handle >= 0;
}

// Records the request and touches no shader-core state. The texture index is not checked here: an
// object over texture -1 still gets an index, but TextureOf turns it down at each draw, so nothing
// appears.
int32_t ShaderCoreMovieBackend::CreateRenderObject(int32_t texture, const char* layer, int32_t kind,
                                                   const char*) {
  Object o;
  o.texture = texture;
  o.layer = layer != nullptr ? layer : "FE";
  o.kind = kind;
  objects_.push_back(o);
  return static_cast<int32_t>(objects_.size() - 1);
}

void ShaderCoreMovieBackend::SetRenderObjectShaderMode(int32_t object, int32_t mode) {
  if (object >= 0 && object < static_cast<int32_t>(objects_.size()))
    objects_[static_cast<size_t>(object)].mode = mode;
}

void ShaderCoreMovieBackend::SetTextRenderState(int32_t object) {
  if (object >= 0 && object < static_cast<int32_t>(objects_.size()))
    objects_[static_cast<size_t>(object)].text = true;
}

void ShaderCoreMovieBackend::ReleaseRenderObject(int32_t object) {
  if (object < 0 || object >= static_cast<int32_t>(objects_.size())) return;
  Object& o = objects_[static_cast<size_t>(object)];
  if (o.handle >= 0) RFW::RenderLayers::ReleaseRenderObject(o.handle);
  // The entry stays in the vector so that the indices after it do not shift. The released mark
  // makes EnsureObject refuse it from now on, and the -1 makes a repeated release harmless.
  o.handle = -1;
  o.released = true;
}

// Discards a closed batch that was never drawn. The requested format is not looked at, since
// DeviceVertex converts every vertex to the one layout the builder is opened with. If the builder
// refuses, open_ stays false and the rest of the batch is skipped.
void ShaderCoreMovieBackend::BeginPrimitive(int32_t) {
  closed_ = nullptr;
  open_ = ShaderCore::BeginPrimitive(&builder_, kFormat);
}

void ShaderCoreMovieBackend::AddStrip(const MovieVertex* vertices, int32_t count) {
  // Fewer than three vertices make no triangle; a strip of n makes n - 2.
  if (!open_ || vertices == nullptr || count < 3) return;
  std::vector<ShaderCore::Vertex> strip(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) strip[static_cast<size_t>(i)] = DeviceVertex(vertices[i]);
  ShaderCore::AddStrip(strip.data(), &builder_, static_cast<std::uint32_t>(count));
}

// Input corners 0, 1, 2, 3 go out as 0, 1, 3, 2. Without the swap the outline would cross itself.
void ShaderCoreMovieBackend::AddQuadArray(const MovieVertex vertices[4]) {
  if (!open_ || vertices == nullptr) return;
  // The movie renderer's corners go left to right, then top to bottom; the
  // shader core's go round the quad.
  const ShaderCore::Vertex quad[4] = {DeviceVertex(vertices[0]), DeviceVertex(vertices[1]),
                                      DeviceVertex(vertices[3]), DeviceVertex(vertices[2])};
  ShaderCore::AddQuadArray(quad, &builder_);
}

void ShaderCoreMovieBackend::EndPrimitiveBatch() {
  if (!open_) return;
  open_ = false;
  ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder_);
  // An empty or refused primitive becomes null, which Draw reads as nothing to draw.
  closed_ = p != nullptr && p->primitiveCount > 0 && p->vertexBuffer != ShaderCore::kNoBuffer ? p : nullptr;
}

// With the interface hidden (the level's thumbnail) no movie is drawn.
bool ShaderCoreMovieBackend::Submit(ShaderCore::RenderObjectHandle handle, ShaderCore::Primitive* primitive) {
  if (InterfaceHidden() || !screen_draw::Submit(handle, primitive)) return false;
  // Reached only once the command is queued, so hidden or refused primitives leave the count
  // alone.
  ++drawn_;
  return true;
}

void ShaderCoreMovieBackend::Draw(int32_t object) {
  ShaderCore::Primitive* p = closed_;
  // Cleared before any check, so a batch is used up even when its object turns out to be unusable;
  // otherwise a later draw could pick up the stale primitive.
  closed_ = nullptr;
  if (p == nullptr || object < 0 || object >= static_cast<int32_t>(objects_.size())) return;
  if (!EnsureObject(&objects_[static_cast<size_t>(object)])) return;
  Submit(objects_[static_cast<size_t>(object)].handle, p);
}

// text_font_ remembers which texture the object was made over. A different font texture, or a
// handle the shader core no longer knows, leads to a new object; without the comparison text would
// go on using the old font's texture.
bool ShaderCoreMovieBackend::EnsureTextObject() {
  const ShaderCore::ConsoleFontState& font = ShaderCore::GetConsoleFontState();
  if (!font.built || font.texture == nullptr) return false;
  // The font is built anew when the 2-D manager starts again.
  if (text_object_ >= 0 &&
      (text_font_ != font.texture || ShaderCore::GetRenderObject(text_object_) == nullptr)) {
    RFW::RenderLayers::ReleaseRenderObject(text_object_);
    text_object_ = -1;
  }
  if (text_object_ >= 0) return true;
  text_object_ = screen_draw::MakeObject(font.texture, "FE", ShaderCore::kRenderObjectOrdered);
  if (text_object_ < 0) return false;
  text_font_ = font.texture;
  return true;
}

bool ShaderCoreMovieBackend::EnsureLatinObject() {
  if (latin_object_ >= 0 && ShaderCore::GetRenderObject(latin_object_) != nullptr) return true;
  if (latin_object_ >= 0) RFW::RenderLayers::ReleaseRenderObject(latin_object_);
  latin_object_ = -1;
  // The texture outlives its render object, so losing just the object does not mean uploading the
  // sheet again.
  if (latin_texture_ == nullptr) {
    const std::vector<uint32_t>& sheet = glyph_text::LatinSheet();
    latin_texture_ = ShaderCore::EngineTextureManager::CreateFromMemory(
        kArgb32, "MovieLatinGlyphs", glyph_text::kSheetWidth, glyph_text::kSheetHeight, sheet.data(), nullptr, 0, 0);
    if (latin_texture_ == nullptr) return false;
  }
  latin_object_ = screen_draw::MakeObject(latin_texture_, "FE", ShaderCore::kRenderObjectOrdered);
  return latin_object_ >= 0;
}

void ShaderCoreMovieBackend::DrawText(const char* text, float x, float y, float height, uint32_t colour) {
  // Written as a negated comparison so that a NaN height is refused along with zero and negative
  // ones.
  if (text == nullptr || text[0] == '\0' || !(height > 0.0f) || !EnsureTextObject()) return;
  // A batch holds 8192 vertices: longer lines are cut.
  std::vector<char32_t> letters;
  bool beyondAscii = false;
  const size_t size = std::strlen(text);
  // The limit counts letters, not bytes: 2000 quads of four vertices make 8000, which fits the
  // batch. NextCodePoint moves the position on, by more than one byte for a multi-byte letter.
  for (size_t at = 0; at < size && letters.size() < 2000;) {
    letters.push_back(glyph_text::NextCodePoint(text, size, &at));
    beyondAscii = beyondAscii || letters.back() >= 127;
  }
  // A letter's ink is 10 x 14 texels; one ink column more keeps letters apart.
  const float width = height * 10.0f / 14.0f, advance = height * 12.0f / 14.0f;
  const uint32_t device = DeviceColour(colour);
  // ASCII comes from the console font, everything else from the Latin
  // sheet: one primitive a sheet.
  for (const bool latin : {false, true}) {
    // By this point the ASCII letters are already queued, so a line still shows those when the
    // Latin sheet cannot be made.
    if (latin && (!beyondAscii || !EnsureLatinObject())) return;
    // A local builder leaves builder_ and a batch waiting in closed_ undisturbed.
    ShaderCore::PrimitiveBuilder builder;
    if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
    float left = x;
    bool any = false;
    // The position moves on for skipped letters too, so both passes agree on where each letter
    // goes. At height 35 a letter is 25 wide and the step is 30, so the third letter starts at x +
    // 60 in either pass.
    for (size_t i = 0; i < letters.size(); ++i, left += advance) {
      const char32_t c = letters[i];
      // Spaces, including the no-break space, take room but no quad. The last test skips letters
      // of the other sheet: 127 and up in the first pass, below 127 in the second.
      if (c == ' ' || c == 0xA0 || (c < 127) == latin) continue;
      ShaderCore::ConsoleGlyph g;
      if (latin) {
        const int cell = glyph_text::LatinCell(c);
        // Cells are 16 x 16 texels, 16 to a row, with the ink starting 3 across and 1 down. Cell
        // 18 is column 2 of row 1, so its ink starts at texel (35, 17) and ends at (45, 31).
        const float gx = static_cast<float>(cell % 16 * 16 + 3), gy = static_cast<float>(cell / 16 * 16 + 1);
        g = {gx / glyph_text::kSheetWidth, gy / glyph_text::kSheetHeight, (gx + 10.0f) / glyph_text::kSheetWidth,
             (gy + 14.0f) / glyph_text::kSheetHeight};
      } else {
        g = ShaderCore::GetConsoleGlyph(static_cast<unsigned char>(c));
      }
      const float box[4] = {left, y, left + width, y + height};
      const float uv[4] = {g.u0, g.v0, g.u1, g.v1};
      screen_draw::AddRect(&builder, box, uv, device);
      any = true;
    }
    // The primitive is ended even if no letter was added, so that each begun builder is closed;
    // any then keeps a line of nothing but spaces from being queued.
    ShaderCore::Primitive* primitive = ShaderCore::EndPrimitive(&builder);
    if (any) Submit(latin ? latin_object_ : text_object_, primitive);
  }
}

// Flags and constants have no effect here. This and SubmitPrimitive take the same closed batch, so
// whichever is called first draws it and the other finds nothing.
void ShaderCoreMovieBackend::SubmitDrawCommand(int32_t object, uint32_t, const MovieConstants*) {
  Draw(object);
}

void ShaderCoreMovieBackend::SubmitPrimitive(uint32_t, int32_t object) { Draw(object); }

bool ShaderCoreMovieBackend::FallbackPath() { return ShaderCore::FallbackPath(); }

void ShaderCoreMovieBackend::BackBufferSize(int32_t* width, int32_t* height) {
  *width = ShaderCore::ScreenWidth();
  *height = ShaderCore::ScreenHeight();
}

// Stores the name alone; the load happens in TextureOf. An index is returned even for a name that
// cannot be loaded, and the failure shows as a missing draw. Indices start at 1, behind the white
// entry.
int32_t ShaderCoreMovieBackend::LoadEngineTexture(uint32_t, const char* name) {
  Texture t;
  t.name = name != nullptr ? name : "";
  textures_.push_back(t);
  return static_cast<int32_t>(textures_.size() - 1);
}

void ShaderCoreMovieBackend::ReleaseEngineTexture(int32_t texture) { ReleaseDynamicTexture(texture); }

int32_t ShaderCoreMovieBackend::InitDynamicTexture(int32_t width, int32_t height, int32_t) {
  // The upper limit bounds one texture to 4096 x 4096 texels, 64 MiB at four bytes each.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return -1;
  Texture t;
  t.dynamic = true;
  t.width = width;
  t.height = height;
  t.texels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  textures_.push_back(std::move(t));
  return static_cast<int32_t>(textures_.size() - 1);
}

// Takes no lock: it answers whether the index is a live CPU-written texture, and PaintTexel and
// TextureChanged use it as their guard. The white entry and textures loaded by name give false.
bool ShaderCoreMovieBackend::LockTexture(int32_t texture) {
  return texture > 0 && texture < static_cast<int32_t>(textures_.size()) &&
         textures_[static_cast<size_t>(texture)].dynamic && !textures_[static_cast<size_t>(texture)].released;
}

void ShaderCoreMovieBackend::PaintTexel(int32_t texture, int32_t x, int32_t y, uint32_t colour) {
  if (!LockTexture(texture)) return;
  Texture& t = textures_[static_cast<size_t>(texture)];
  if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
  // Rows follow one another from the top: in a texture 4 wide, texel (1, 2) is element 9. This
  // changes the CPU copy alone, so a texture already drawn keeps its old picture until
  // TextureChanged is called.
  t.texels[static_cast<size_t>(y) * static_cast<size_t>(t.width) + static_cast<size_t>(x)] = colour;
}

void ShaderCoreMovieBackend::TextureChanged(int32_t texture) {
  if (!LockTexture(texture)) return;
  Texture& t = textures_[static_cast<size_t>(texture)];
  // Nothing has been uploaded yet, so the first draw will convert the current texels anyway.
  if (t.engine == nullptr) return;
  // Made again from the new texels; objects over it pick the new one up.
  ShaderCore::EngineTextureManager::Release(&t.engine);
  t.engine = nullptr;
  // These render objects were made over the engine texture just released. Setting their handles to
  // -1 sends the next draw through EnsureObject, which uploads the new texels and builds the
  // object over them.
  for (Object& o : objects_) {
    if (o.texture == texture && o.handle >= 0) {
      RFW::RenderLayers::ReleaseRenderObject(o.handle);
      o.handle = -1;
    }
  }
}

void ShaderCoreMovieBackend::ReleaseDynamicTexture(int32_t texture) {
  // Index 0 is refused as well, so no caller can take away the white texture that DefaultTexture
  // hands out.
  if (texture <= 0 || texture >= static_cast<int32_t>(textures_.size())) return;
  Texture& t = textures_[static_cast<size_t>(texture)];
  if (t.engine != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
    ShaderCore::EngineTextureManager::Release(&t.engine);
  t.engine = nullptr;
  t.released = true;
  t.texels.clear();
  // Clearing keeps the vector's capacity, so the memory has to be asked back separately. The entry
  // itself stays, marked released, to hold its index.
  t.texels.shrink_to_fit();
}
