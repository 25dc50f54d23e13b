// The shader core's built-in debug font "ConsoleFont": a 256 x 128
// palettised glyph image built into the program (a "FntF" block holding an
// engine image block and its palette), made into a texture and one render
// object on the "FEDEBUG" layer. The front end's 2-D manager sets it up and
// releases it in pairs; the interface movies' renderer sets their text in
// it. Each character code has a 16 x 16 cell (codes 32 to 126 a letter,
// the others an empty frame); a letter's ink is 10 x 14 texels.
//
// The render layers belong to the render framework, which installs how the
// font finds its layer slot and releases its object; until it does, the
// object takes the shader core's default slot and is released directly.
// Main thread only.
#ifndef ZANVIL_SHADERCORE_CAPTURE_CONSOLE_FONT_H_
#define ZANVIL_SHADERCORE_CAPTURE_CONSOLE_FONT_H_

#include <cstdint>

#include "shadercore/objects/render_objects.h"

namespace ShaderCore {

using ConsoleFontSlotFunction = std::uint16_t (*)(const char* layerName, std::int16_t key, std::int32_t list);
using ConsoleFontReleaseFunction = bool (*)(RenderObjectHandle& handle);
// Null restores the defaults.
void SetConsoleFontLayerFunctions(ConsoleFontSlotFunction slot, ConsoleFontReleaseFunction release);

// Builds the font anew (after clearing the built flag).
void ConsoleFontInit();
// Releases the font's render object and texture; nothing when not built.
void ConsoleFontShutdown();

struct ConsoleFontState {
  bool built = false;
  EngineTexture* texture = nullptr;
  RenderObjectHandle renderObjects[3] = {};
  int renderObjectCount = 0;
  std::uint32_t colours[2] = {};
  std::int16_t sortKey = 0;
  std::uint32_t lineHeight = 0;
  std::uint32_t glyphBytes = 0;
};
const ConsoleFontState& GetConsoleFontState();

// Where a character's ink lies on the sheet, as texture coordinates from 0
// to 1 (codes of 128 and above wrap round to the first 128).
struct ConsoleGlyph {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
ConsoleGlyph GetConsoleGlyph(unsigned char code);

// The built-in "FntF" block.
const std::uint8_t* ConsoleFontData(std::uint32_t* size);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_CAPTURE_CONSOLE_FONT_H_
