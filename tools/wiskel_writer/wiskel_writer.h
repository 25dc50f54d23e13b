// Writes Wiskel material files ("WKR") and bind-group files ("WKB") as the
// effects runtime loads them. Tests, fuzz seeds and the demo data describe
// passes, UV controllers and bindings by value; every name, waveform and
// controller is laid out after the records that point at it.
#ifndef ZANVIL_TOOLS_WISKEL_WRITER_WISKEL_WRITER_H_
#define ZANVIL_TOOLS_WISKEL_WRITER_WISKEL_WRITER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/orvi/orvi_waveform.h"

namespace wiskel_writer {

struct Controller {
  uint32_t type = 0;
  float baseU = 0, baseV = 0, speedU = 0, speedV = 0, quantiseU = 0, quantiseV = 0;
  std::array<float, 16> matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  std::optional<OrviWaveform> wave;
};

struct Pass {
  uint32_t flags = 0;
  uint32_t baseTextures = 0;  // FLAG_TEXTUREn_BASE bits
  float duration = 0, fadeIn = 0, fadeOut = 0, loopTime = 0, pauseTime = 0, animSpeed = 0;
  std::vector<std::string> textures;  // TEXTURECOUNT is their number
  std::optional<OrviWaveform> alphaWave, alphaTestWave, mipBiasWave, rgbWave;
  std::vector<Controller> uv;
  uint32_t rgba0 = 0x80808080u, rgba1 = 0x80808080u;
  uint8_t cull = 0, shader = 0, rgbWiskel = 0, alphaWiskel = 0, mipBiasWiskel = 0, alphaTestWiskel = 0;
  uint32_t stateFlags = 0;
  int32_t layer = 0;
  float mipBias = 0;
  uint32_t surface = 0;
  int32_t zBias = 0;
  std::string renderRegion, layerGroup;
  uint16_t blendMode = 0;
  uint8_t textureMode = 0, alphaTestMode = 0, alphaTestValue = 0, zTestMode = 0;
  // Forces TEXTURECOUNT (tests of refused files); 0: the number of textures.
  uint8_t textureCountOverride = 0;
};

struct Material {
  std::string name;
  std::vector<Pass> passes;
};

struct Binding {
  uint32_t flags = 0;
  float crossFadeTime = 0;
  std::string variable;
  std::vector<std::string> entries;
};

struct Group {
  std::string baseName;
  std::string node;
  uint32_t flags = 0;
  std::vector<Binding> bindings;
};

std::vector<uint8_t> WriteMaterial(const Material& material);
std::vector<uint8_t> WriteGroup(const Group& group);

// A waveform record of the given type with amplitude 1 and frequency 1.
OrviWaveform Wave(uint32_t type, float base = 0.0f, float amp = 1.0f, float freq = 1.0f);

// The demo levels' animated material "ZanvilGlow" (a pulsing colour pass and
// a scrolling additive pass over the demo texture, both drawn whatever the depth) and the bind group that
// shows it on "ZanvilDemo".
Material DemoGlow();
Group DemoGroup();

// The demo sheet's (acetate's) animated material "SheetRipple": four frames
// of a ripple running out over the grey disc, two a second, blended over
// what lies behind; and the bind group "SoftSheet" that plays it on the
// sheet's texture "paint_sheet".
Material SheetRipple();
Group SheetGroup();

// Named fixtures for the fuzz corpora: {file name, bytes}.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures();

}  // namespace wiskel_writer

#endif  // ZANVIL_TOOLS_WISKEL_WRITER_WISKEL_WRITER_H_
