// The shader programs the rendering stand-in runs. Compiled shader code is
// opaque to the device, so the stand-in reads code of its own small format:
// the bytes 'Z', 'S', 'P' and 'V' (vertex) or 'P' (pixel), then a u32
// program number and a u32 argument, little-endian (MakeProgramCode writes
// them). Code in any other form still makes a shader; a vertex shader of
// unknown code draws nothing, and a pixel shader of unknown code draws as
// the default modulating program.
//
// Register use follows the shader core: vertex registers 0-3 the world
// matrix times the projection (rows, for row vectors), 4 the material
// colour, 5 the selector pair, 6 the second colour, 17 the texture-set
// scales, 48 and up the bone palette (three registers a bone, the columns of
// its matrix); the fallback programs read registers 0-3 as columns. Vertex
// colours (0x80 = full intensity) are doubled by the modulating pixel
// program. Pure functions of their inputs: the same draw gives the same bytes.
#ifndef PLATFORM_D3D9_SHADER_PROGRAMS_H_
#define PLATFORM_D3D9_SHADER_PROGRAMS_H_

#include <array>
#include <cstdint>

namespace platform::d3d9 {

enum ShaderProgram : std::uint32_t {
  // Vertex programs.
  kProgramTransform = 1,     // position by registers 0-3; colour by the selector pair; bones with argument 1
  kProgramFallback = 2,      // the same with registers 0-3 as columns and no selector
  kProgramPassThrough = 3,   // the position is already in clip space
  kProgramPositionOnly = 4,  // position by registers 0-3; colour from register 4
  // Pixel programs.
  kProgramModulate = 100,  // texture 0 times colour, doubled
  kProgramColour = 101,    // colour, doubled
};

constexpr std::size_t kProgramCodeBytes = 12;

inline std::array<std::uint8_t, kProgramCodeBytes> MakeProgramCode(bool pixel, std::uint32_t program,
                                                                   std::uint32_t argument) {
  std::array<std::uint8_t, kProgramCodeBytes> code{'Z', 'S', 'P',
                                                   static_cast<std::uint8_t>(pixel ? 'P' : 'V')};
  for (int i = 0; i < 4; ++i) {
    code[4 + i] = static_cast<std::uint8_t>(program >> (8 * i));
    code[8 + i] = static_cast<std::uint8_t>(argument >> (8 * i));
  }
  return code;
}

}  // namespace platform::d3d9

#endif  // PLATFORM_D3D9_SHADER_PROGRAMS_H_
