/*
 * Builds a small font blob in memory, makes a paletted texture from it and sets up one render
 * object that uses the texture. ConsoleFontInit reads the blob back through its own header and
 * offsets, so builder and reader must agree on the layout. The results sit in g_state, which
 * callers see read-only. Layer functions have to be set before Init to affect the slot; without
 * them a default slot and the plain release call are used. Shutdown undoes Init and does nothing
 * when nothing is built.
 */
#include "shadercore/capture/console_font.h"

#include <cstring>
#include <vector>

#include "shadercore/textures/engine_image.h"
#include "shadercore/textures/texture_manager.h"

namespace ShaderCore {

namespace {

constexpr std::uint32_t kGlyphWidth = 256;
constexpr std::uint32_t kGlyphHeight = 128;
constexpr std::uint32_t kImageOffset = 16;
constexpr std::uint8_t kP8Code = 123;
constexpr std::uint8_t kPaletteCode = 42;
constexpr std::uint32_t kLargeGlyphs = 0x40000;
constexpr std::uint32_t kFontTextureFlags = 0x60001;
constexpr std::uint32_t kAlphaBlend = 1u << 6;
constexpr std::uint32_t kDepthWrite = 1u << 20;
constexpr std::uint8_t kClampBits = 0x3;

ConsoleFontSlotFunction g_slot = nullptr;
ConsoleFontReleaseFunction g_release = nullptr;
ConsoleFontState g_state;

// Writes the low byte first and does not grow the vector, so at + 4 must lie within it.
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Our own glyph sheet: 16 x 8 cells of 16 x 16 texels, each cell a frame
// with a bar whose length is the character code's low nibble; index 1 is
// ink, 0 is clear.
std::vector<std::uint8_t> BuildFontData() {
  const std::uint32_t pixels = kGlyphWidth * kGlyphHeight;
  // Layout: 16 bytes of font header, an image block header, 256 x 128 = 32768 one-byte texels, a
  // second block header, then 1024 bytes for 256 four-byte palette entries. The vector gets its
  // full size at once, so the pointers taken into it below stay valid.
  const std::uint32_t palette = kImageOffset + kEngineImageBlockHeaderBytes + pixels;
  std::vector<std::uint8_t> data(palette + kEngineImageBlockHeaderBytes + 1024, 0);
  std::memcpy(data.data(), "FntF", 4);
  Put32(data, 4, 0);
  data[8] = 14;
  data[9] = 2;
  Put32(data, 12, kImageOffset);
  std::uint8_t* block = &data[kImageOffset];
  const std::uint32_t next = palette - kImageOffset;
  // The low byte holds the format code and the upper 24 bits the distance from this block to the
  // palette block, which Init recovers with a shift by 8.
  Put32(data, kImageOffset, kP8Code | next << 8);
  block[4] = static_cast<std::uint8_t>(kGlyphWidth);
  block[5] = static_cast<std::uint8_t>(kGlyphWidth >> 8);
  block[6] = static_cast<std::uint8_t>(kGlyphHeight);
  block[7] = static_cast<std::uint8_t>(kGlyphHeight >> 8);
  std::uint8_t* ink = block + kEngineImageBlockHeaderBytes;
  for (std::uint32_t y = 0; y < kGlyphHeight; ++y) {
    for (std::uint32_t x = 0; x < kGlyphWidth; ++x) {
      // Texel (35, 20) lies in column 2, row 1, so its code is 18 and its place in the cell is (3,
      // 4).
      const std::uint32_t cx = x % 16, cy = y % 16, code = (y / 16) * 16 + x / 16;
      const bool frame = cx == 1 || cx == 14 || cy == 1 || cy == 14;
      // The remainder by 12 keeps the bar inside the frame: a low nibble of 11 fills cx 2 to 12,
      // while 13 wraps to a single texel.
      const bool bar = cy == 8 && cx >= 2 && cx < 2 + (code & 15) % 12;
      ink[y * kGlyphWidth + x] = (frame || bar) ? 1 : 0;
    }
  }
  data[palette] = kPaletteCode;
  std::uint8_t* entries = &data[palette + kEngineImageBlockHeaderBytes];
  // Bytes 4 to 7 are palette entry 1, the ink; entry 0 keeps the zero fill.
  entries[4] = entries[5] = entries[6] = entries[7] = 0xFF;
  return data;
}

// Exact powers come back unchanged and 0 gives 1; v must not exceed 2^31, the largest power that
// fits.
std::uint32_t NextPowerOfTwo(std::uint32_t v) {
  std::uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

const std::uint8_t* ConsoleFontData(std::uint32_t* size) {
  // Built on the first call and kept, so the returned pointer stays valid between calls. The size
  // may be skipped with null.
  static const std::vector<std::uint8_t> data = BuildFontData();
  if (size != nullptr) *size = static_cast<std::uint32_t>(data.size());
  return data.data();
}

void SetConsoleFontLayerFunctions(ConsoleFontSlotFunction slot, ConsoleFontReleaseFunction release) {
  g_slot = slot;
  g_release = release;
}

const ConsoleFontState& GetConsoleFontState() { return g_state; }

// Overwrites the texture and handle in g_state without releasing them, so a second Init needs a
// Shutdown first.
void ConsoleFontInit() {
  g_state.built = false;
  g_state.colours[0] = 0x00808080u;
  g_state.colours[1] = 0x80808080u;
  g_state.sortKey = 0;
  std::uint32_t size = 0;
  const std::uint8_t* font = ConsoleFontData(&size);
  // 14 + 2 = 16, the height of one cell in the sheet.
  g_state.lineHeight = static_cast<std::uint32_t>(font[8]) + font[9];
  std::uint32_t flags;
  std::memcpy(&flags, font + 4, 4);
  g_state.glyphBytes = (flags & kLargeGlyphs) != 0 ? 16 : 12;
  std::uint32_t imageAt;
  std::memcpy(&imageAt, font + 12, 4);
  const std::uint8_t* image = font + imageAt;
  std::uint32_t word0;
  std::memcpy(&word0, image, 4);
  // This offset counts from the image block, whereas imageAt counts from the start of the font.
  const std::uint8_t* paletteBlock = image + (word0 >> 8);
  const std::uint32_t bytes = EngineImageLevelSize(image, 0);
  // The texture is made from a copy the size of the next power of two.
  static std::vector<std::uint8_t> copy;
  // The static buffer outlives this call and is rewritten only by the next Init; bytes past the
  // image stay zero.
  copy.assign(NextPowerOfTwo(bytes), 0);
  std::memcpy(copy.data(), image + kEngineImageBlockHeaderBytes, bytes);
  g_state.texture = EngineTextureManager::CreateFromMemory(
      EngineImageFormat(image), "ConsoleFont", EngineImageWidth(image), EngineImageHeight(image), copy.data(),
      paletteBlock + kEngineImageBlockHeaderBytes, EngineImageFormat(paletteBlock), kFontTextureFlags);
  if (g_state.texture != nullptr) g_state.texture->block.flags |= 1;
  const std::uint16_t slot = g_slot != nullptr ? g_slot("FEDEBUG", g_state.sortKey, 2)
                                               : static_cast<std::uint16_t>(kDefaultLayerSlot);
  const RenderObjectHandle handle = CreateRenderObject(g_state.texture, slot, 0, "VLIT");
  SetRenderObjectShaderMode(handle, 2);
  // A handle that yields no object skips these settings. Apart from writeMask, the fields are
  // edited by single bits or masked, so this must follow the creation and mode calls whose values
  // it adjusts.
  if (RenderObject* o = GetRenderObject(handle)) {
    o->stages[0].addressByte = static_cast<std::uint8_t>(o->stages[0].addressByte & kClampBits);
    o->blendWord |= kAlphaBlend;
    o->writeMask = 0;
    o->depthWord &= ~kDepthWrite;
  }
  g_state.renderObjects[0] = handle;
  g_state.renderObjectCount = 1;
  g_state.built = true;
}

void ConsoleFontShutdown() {
  if (!g_state.built) return;
  for (int i = 0; i < g_state.renderObjectCount; ++i) {
    // A reference into g_state, so resetting h below clears the stored handle even when g_release
    // received only a copy.
    RenderObjectHandle& h = g_state.renderObjects[i];
    if (g_release != nullptr) {
      g_release(h);
    } else {
      ReleaseRenderObject(&h);
    }
    h = NullRenderObject();
  }
  g_state.renderObjectCount = 0;
  // The texture goes after the render objects that were created with it.
  EngineTextureManager::Release(&g_state.texture);
  g_state.texture = nullptr;
  g_state.built = false;
}

}  // namespace ShaderCore
