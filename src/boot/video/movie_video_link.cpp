/*
 * Draws movie frames and subtitle text through the shader core, as callbacks handed to the movie
 * renderer. DrawFrame brings the pixels into a texture, finds or makes a render object for the
 * wanted layer and submits the frame's quads; DrawSubtitle takes the same path with glyphs of the
 * console font. Both work on one shared Link, which remembers the layer, slot, blending or font
 * its objects were made with, so that an object is kept from frame to frame and remade only when
 * one of these no longer fits.
 */
#include "boot/video/movie_video_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/math/vector_maths.h"
#include "media/movie/player/video_renderer.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "platform/d3d9/device.h"
#include "render/framework/render_layers.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

constexpr std::uint32_t kArgb32 = 21;
constexpr std::uint32_t kFormat =
    ShaderCore::kFormatPosition | ShaderCore::kFormatColour | ShaderCore::kFormatFloatSet0;
// This bit is set in a render object's blendWord; the two below are cleared from its depthWord.
constexpr std::uint32_t kAlphaBlend = 1u << 6;
constexpr std::uint32_t kDepthTest = 1u << 16;
constexpr std::uint32_t kDepthWrite = 1u << 20;
// Device vertex colours are alpha, red, green, blue with 0x80 as full.
constexpr std::uint32_t kFullColour = 0x80808080u;
constexpr std::uint32_t kShadowColour = 0x80000000u;  // opaque black

struct Link {
  // The picture's texture, remade when the movie's size changes.
  ShaderCore::EngineTexture* texture = nullptr;
  int32_t width = 0, height = 0;
  // Counts the textures made so far, so that each gets a new name: mvtxRGB_1, then mvtxRGB_2.
  // ReleaseAll leaves it alone.
  uint32_t serial = 0;
  // A negative handle means that there is no object; the same holds for textObject.
  ShaderCore::RenderObjectHandle movieObject = -1;
  std::string movieLayer;
  int32_t movieSlot = 0;
  bool movieBlends = false;
  ShaderCore::RenderObjectHandle textObject = -1;
  // The font texture the text object was made over. It belongs to the font and is kept only for
  // comparison, so it is never released here.
  const ShaderCore::EngineTexture* textFont = nullptr;
  std::string textLayer;
  int32_t textSlot = 0;
  // Raised only after a successful Submit and never set back, so the counts run on through a
  // removal and a new install.
  MovieVideoDrawCounts counts;
};

Link& L() {
  static Link link;
  return link;
}

// Leaves -1 behind in every case, so a second call on the same handle releases nothing.
void ReleaseObject(ShaderCore::RenderObjectHandle* handle) {
  if (*handle >= 0) RFW::RenderLayers::ReleaseRenderObject(*handle);
  *handle = -1;
}

// The render objects go before the texture that the movie object draws with. If the texture
// manager has already stopped, the pointer is only dropped. A change of picture size also comes
// through here, so the text object goes too and is made again with the next subtitle.
void ReleaseAll() {
  Link& l = L();
  ReleaseObject(&l.movieObject);
  ReleaseObject(&l.textObject);
  if (l.texture != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
    ShaderCore::EngineTextureManager::Release(&l.texture);
  l.texture = nullptr;
  l.textFont = nullptr;
  l.width = l.height = 0;
}

// A screen-space object over `texture` in list 2 of the layer, so that it
// draws after the layer's interface panels; key orders it among the movie's own.
ShaderCore::RenderObjectHandle MakeObject(ShaderCore::EngineTexture* texture, const char* layer, int32_t key,
                                          bool blend) {
  RFW::RenderLayer* found = RFW::RenderLayers::FindOrCreate(layer, -1);
  if (found == nullptr) return -1;
  // The key is narrowed to 16 bits, and clamping keeps a large one at the end of the range: 40000
  // becomes 32767, where a bare cast would turn it into -25536 and move it to the other end of the
  // order.
  const std::uint16_t slot =
      RFW::RenderLayers::GetSlot(found, static_cast<std::int16_t>(std::clamp(key, -32768, 32767)), 2);
  ShaderCore::RenderObjectHandle handle =
      ShaderCore::CreateRenderObject(texture, slot, ShaderCore::kRenderObjectOrdered, nullptr);
  ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
  // A refusal may show as an unknown handle or as the null render object; both become -1, the
  // value the callers test for.
  if (object == nullptr || handle == ShaderCore::NullRenderObject()) return -1;
  ShaderCore::SetRenderObjectShaderMode(handle, 2);
  if (blend) object->blendWord |= kAlphaBlend;
  // With depth testing and writing off, the order of the slots alone decides what covers what.
  object->depthWord &= ~(kDepthTest | kDepthWrite);
  return handle;
}

// The result says whether there is a texture to draw with, not whether the new pixels arrived: a
// failed lock still gives true.
bool UploadPicture(const qn::movie::MovieDrawFrame& frame) {
  Link& l = L();
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return false;
  // A texture keeps the size it was made with, so another size drops it, and with it the movie
  // object that was made over it.
  if (l.texture != nullptr && (l.width != frame.width || l.height != frame.height)) ReleaseAll();
  if (l.texture == nullptr) {
    char name[32];
    std::snprintf(name, sizeof(name), "mvtxRGB_%u", ++l.serial);
    l.texture = ShaderCore::EngineTextureManager::CreateFromMemory(
        kArgb32, name, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height), frame.bgra,
        nullptr, 0, 0);
    if (l.texture == nullptr) return false;
    l.width = frame.width;
    l.height = frame.height;
    return true;
  }
  // The cast gives null for a missing device texture or one of another class, and the copy is then
  // skipped.
  auto* device = dynamic_cast<platform::d3d9::Texture*>(l.texture->block.deviceTexture);
  platform::d3d9::LockedRect locked;
  // A texture that cannot be locked keeps its last picture.
  if (device == nullptr || device->LockRect(0, &locked, 0) != platform::d3d9::kOk) return true;
  // Four bytes a pixel, so a picture 64 wide has 256 bytes in a row. Rows are copied one by one
  // because the source and the locked texture each have their own pitch, which may be larger than
  // that.
  const size_t row = 4 * static_cast<size_t>(frame.width);
  for (int32_t y = 0; y < frame.height; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<ptrdiff_t>(y) * locked.pitch,
                frame.bgra + static_cast<ptrdiff_t>(y) * frame.pitch, row);
  device->UnlockRect(0);
  return true;
}

// False means that nothing was submitted, and the callers then leave their counter as it is. A
// subtitle made only of spaces adds no quads and ends here.
bool Submit(ShaderCore::RenderObjectHandle handle, ShaderCore::Primitive* primitive) {
  if (primitive == nullptr || primitive->primitiveCount == 0 ||
      primitive->vertexBuffer == ShaderCore::kNoBuffer)
    return false;
  // The identity leaves the positions alone, since the quads are already given in pixels.
  const float* matrix = ShaderCore::AllocFrameMatrix(cMatrix::kIdentity);
  if (matrix == nullptr) return false;
  ShaderCore::DrawCommand command;
  command.matrix = matrix;
  command.flags = ShaderCore::kCommandScreenSpace | ShaderCore::kCommandNoCull;
  command.primitive = primitive;
  ShaderCore::SubmitDrawCommand(handle, &command);
  return true;
}

// The point x, y is the top left corner. For 10, 20, 30, 40 the corners are (10, 20), (40, 20),
// (40, 60) and (10, 60), and the texture coordinates go round the same way.
void AddRect(ShaderCore::PrimitiveBuilder* builder, float x, float y, float w, float h, float u0, float v0,
             float u1, float v1, std::uint32_t colour) {
  ShaderCore::Vertex quad[4] = {};
  // Round the quad, as the builder takes them.
  const float xs[4] = {x, x + w, x + w, x};
  const float ys[4] = {y, y, y + h, y + h};
  const float us[4] = {u0, u1, u1, u0};
  const float vs[4] = {v0, v0, v1, v1};
  for (int k = 0; k < 4; ++k) {
    quad[k].x = xs[k];
    quad[k].y = ys[k];
    quad[k].z = 0.9f;
    quad[k].w = 1.0f;
    quad[k].set0U = us[k];
    quad[k].set0V = vs[k];
    quad[k].colour = quad[k].colour2 = colour;
  }
  ShaderCore::AddQuadArray(quad, builder);
}

void DrawFrame(const qn::movie::MovieDrawFrame& frame, void*) {
  Link& l = L();
  // The upload has to come before the object is looked at: on a change of size it releases the
  // movie object, and the code below then finds -1 and makes a new one over the new texture.
  if (frame.bgra == nullptr || frame.width <= 0 || frame.height <= 0 || !UploadPicture(frame)) return;
  const char* layer = frame.layer != nullptr ? frame.layer : "FE";
  // Layer, slot and blending are fixed when the object is made, so a change in one of them calls
  // for a new object, as does a handle the shader core no longer knows.
  if (l.movieObject >= 0 && (ShaderCore::GetRenderObject(l.movieObject) == nullptr || l.movieLayer != layer ||
                             l.movieSlot != frame.slot || l.movieBlends != frame.alpha))
    ReleaseObject(&l.movieObject);
  if (l.movieObject < 0) {
    // An opaque movie covers what is below it; one with transparency blends.
    l.movieObject = MakeObject(l.texture, layer, frame.slot, frame.alpha);
    if (l.movieObject < 0) return;
    l.movieBlends = frame.alpha;
    l.movieLayer = layer;
    l.movieSlot = frame.slot;
  }
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
  for (int32_t k = 0; k < frame.quad_count; ++k) {
    const qn::movie::MovieQuad& q = frame.quads[k];
    // The bars (colour 0) are black and as opaque as the picture: a
    // transparent black would let the alpha test drop them.
    AddRect(&builder, q.x, q.y, q.width, q.height, 0, 0, 1, 1, q.colour == 0 ? kShadowColour : kFullColour);
  }
  if (Submit(l.movieObject, ShaderCore::EndPrimitive(&builder))) ++l.counts.frames;
}

// Gives true when textObject can be drawn with for this layer and key. While the font is not built
// it gives false, and the subtitle is left out for that frame.
bool EnsureTextObject(const char* layer, int32_t key) {
  Link& l = L();
  const ShaderCore::ConsoleFontState& font = ShaderCore::GetConsoleFontState();
  if (!font.built || font.texture == nullptr) return false;
  if (l.textObject >= 0 &&
      (l.textFont != font.texture || ShaderCore::GetRenderObject(l.textObject) == nullptr ||
       l.textLayer != layer || l.textSlot != key))
    ReleaseObject(&l.textObject);
  if (l.textObject >= 0) return true;
  l.textObject = MakeObject(font.texture, layer, key, true);
  if (l.textObject < 0) return false;
  l.textFont = font.texture;
  l.textLayer = layer;
  l.textSlot = key;
  return true;
}

// The decoder's 8-bit text as lines of printable characters: an escaped
// character beyond the font ("\x" and four hex digits) shows as "?".
std::vector<std::string> SubtitleLines(const char* text) {
  // There is at least one line: an empty text gives one empty line, and a newline at the end adds
  // another, which counts in the height of the block.
  std::vector<std::string> lines(1);
  // The tests on an escape run from left to right, so text + i + 2 is looked at only once text[i +
  // 1] is known to be 'x' and not the terminator.
  for (size_t i = 0; text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      lines.emplace_back();
    } else if (c == '\\' && text[i + 1] == 'x' && std::strspn(text + i + 2, "0123456789abcdef") >= 4) {
      lines.back().push_back('?');
      // With the loop's own step this passes all six characters: for "\x00e9!" i goes from 0 to 5,
      // and ++i then lands on the "!".
      i += 5;
    } else {
      lines.back().push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    }
  }
  return lines;
}

void DrawSubtitle(const qn::movie::MovieSubtitleLine& line, void*) {
  Link& l = L();
  const char* layer = line.layer != nullptr ? line.layer : "FE";
  // One above the movie's slot, so that the text is drawn in front of the picture.
  if (line.text == nullptr || !EnsureTextObject(layer, line.slot + 1)) return;
  const qn::movie::MovieQuad& m = line.movie;
  // A letter's ink is 10 x 14 texels; one ink column more keeps letters apart.
  const float height = std::max(8.0f, m.height / 12.0f);
  const float width = height * 10.0f / 14.0f, advance = height * 12.0f / 14.0f;
  const float leading = height * 1.25f, margin = height * 0.75f;
  const std::vector<std::string> lines = SubtitleLines(line.text);
  const float block = leading * static_cast<float>(lines.size());
  // For that quad at y = 80 and a single line, the margin is 20 and the block 33.3, so top is 80 +
  // 320 - 20 - 33.3 = 346.7.
  float top = m.y + m.height - margin - block;  // bottom, and any other alignment
  if (line.vertical == qn::movie::kAlignTop) top = m.y + margin;
  if (line.vertical == qn::movie::kAlignCentre) top = m.y + (m.height - block) / 2;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
  const float shadow = std::max(1.0f, height / 12.0f);
  for (size_t n = 0; n < lines.size(); ++n) {
    // A batch holds 8192 vertices: longer lines are cut.
    const std::string text = lines[n].substr(0, 200);
    const float span = advance * static_cast<float>(text.size());
    // "Hello" spans 5 * 22.9 = 114.3 pixels, so in a quad 640 wide at x = 0 it starts at 262.9.
    float left = m.x + (m.width - span) / 2;
    if (line.horizontal == qn::movie::kAlignLeft) left = m.x + margin;
    if (line.horizontal == qn::movie::kAlignRight) left = m.x + m.width - margin - span;
    const float y = top + leading * static_cast<float>(n);
    // A dark copy a little down and right keeps the letters readable on any picture.
    for (int pass = 0; pass < 2; ++pass) {
      // The shadows of the whole line are drawn before its first letter, so no shadow falls on a
      // neighbouring letter.
      const float offset = pass == 0 ? shadow : 0.0f;
      for (size_t i = 0; i < text.size(); ++i) {
        // A space needs no quad but keeps its place, since the position is worked out from i.
        if (text[i] == ' ') continue;
        const ShaderCore::ConsoleGlyph g = ShaderCore::GetConsoleGlyph(static_cast<unsigned char>(text[i]));
        AddRect(&builder, left + advance * static_cast<float>(i) + offset, y + offset, width, height, g.u0,
                g.v0, g.u1, g.v1, pass == 0 ? kShadowColour : kFullColour);
      }
    }
  }
  if (Submit(l.textObject, ShaderCore::EndPrimitive(&builder))) ++l.counts.subtitles;
}

void Sizes(int32_t* displayWidth, int32_t* displayHeight, int32_t* targetWidth, int32_t* targetHeight,
           void*) {
  *displayWidth = ShaderCore::DisplayWidth();
  *displayHeight = ShaderCore::DisplayHeight();
  // The two fallbacks depend on their order: the target's size is settled first, because a missing
  // display size is then copied from it.
  const int target = ShaderCore::GetCurrentRenderTarget();
  *targetWidth = ShaderCore::GetRenderTargetWidth(target);
  *targetHeight = ShaderCore::GetRenderTargetHeight(target);
  if (*targetWidth <= 0 || *targetHeight <= 0) {
    *targetWidth = ShaderCore::ScreenWidth();
    *targetHeight = ShaderCore::ScreenHeight();
  }
  // Without a display mode the picture fills the target.
  if (*displayWidth <= 0 || *displayHeight <= 0) {
    *displayWidth = *targetWidth;
    *displayHeight = *targetHeight;
  }
}

}  // namespace

// Makes no texture or object yet; these come with the first frame and the first subtitle drawn.
void InstallMovieVideoLink() {
  qn::movie::MovieDrawHook hook;
  hook.draw = &DrawFrame;
  hook.subtitle = &DrawSubtitle;
  hook.sizes = &Sizes;
  qn::movie::SetMovieDrawHook(hook);
}

void RemoveMovieVideoLink() {
  // An empty hook goes in first, so that no draw can make again what ReleaseAll is letting go.
  qn::movie::SetMovieDrawHook(qn::movie::MovieDrawHook());
  ReleaseAll();
}

MovieVideoDrawCounts GetMovieVideoDrawCounts() { return L().counts; }
