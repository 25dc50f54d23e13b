// The shader programs the rendering stand-in runs. Compiled shader code is
// opaque to the device, so the stand-in reads code of its own small format:
// the bytes 'Z', 'S', 'P' and 'V' (vertex) or 'P' (pixel), then a u32
// program number and a u32 argument, little-endian (MakeProgramCode writes
// them). The device refuses code in any other form, of another size, of the
// other kind, naming a program it does not have or with argument bits the
// program does not read, as a device refuses code it cannot run.
//
// Register use follows the shader core: vertex registers 0-3 the world
// matrix times the projection (rows, for row vectors), 4 the material
// colour, 5 the selector pair, 6 the second colour, 17 the texture-set
// scales, 48 and up the bone palette (three registers a bone, the columns of
// its matrix); the fallback programs read registers 0-3 as columns. Vertex
// colours (0x80 = full intensity) are doubled by the modulating pixel
// program. Pure functions of their inputs: the same draw gives the same bytes.
//
// Lighting. A transform program lights a vertex that has a normal when
// boolean register kLitBoolRegister is set; a fallback program lights with
// the argument bit kArgumentLit. Both read the light set as the shader core
// lays it out, its colours already halved:
//   transform (registers 7-16): 7 ambient, 8-11 the colours of lights 0-3,
//     12, 13 and 14 the x, y and z of the four light directions (light i in
//     component i);
//   fallback (registers 8-16): 8 ambient, then per light i a colour at
//     9 + 2i and a direction at 10 + 2i.
// A light's direction points from the lit surface toward the light (the
// convention of the light gather), in the frame of the vertex positions:
// object space, the model code carries its lights there. The normal is the
// vertex normal (turned by its bone for a skinned vertex) made unit length.
// The lit colour is
//   base x 2 x (ambient + sum over lights of max(0, N . L) x colour)
// per channel, alpha = base alpha, where base is the colour the selector
// pair picks, with a vertex that has no colour counting as the neutral
// 0x80 grey. With the halved colours that is base x (ambient + sum of
// N . L x light colour) in the light list's own units: white light on a
// 0x80 material gives the texture's own colour.
//
// Shadow receiving. A transform program with the argument bit
// kArgumentShadowReceiver (the shader core's dual-shader permutations)
// carries the position through vertex registers 31-34 (rows, row vector,
// like registers 0-3) into the shadow map's clip space. When a texture is
// bound to sampler 8 (the shadow map; read point-sampled, clamped) a
// pixel program's result is darkened to kShadowDarkening of its colour
// where the map holds another caster:
//   u = (x / w + 1) / 2, v = (1 - y / w) / 2; outside 0..1 nothing is
//   shadowed;
//   the texel's caster code is red + 64 x green (bytes): kProgramShadowId
//   writes red = 2 x (code mod 64) and green = 2 x (code / 64 mod 64), so
//   the texel holds 2 x code; 0 is empty (or the ground, code 0);
//   the receiver's own value is pixel register 38 (x), its table entry
//   (2 x code); the pixel is shadowed when the texel's value is neither 0
//   nor the receiver's own, and none of the eight texels around it holds
//   the receiver's own (faces edge-on to the light sample the rim of their
//   own footprint).
//
// Colour look-up. kProgramColourLookUp reads texture 0 at the first texture
// set, looks the colour up in the volume textures on stages 1 and 2 (red
// along the width, green the height, blue the depth; texel centres at the
// ends, so an identity table gives the colour back), mixes the two by pixel
// register 32 z and the result with the source by 32 w; alpha stays the
// source's. A stage without a volume texture looks up the colour itself.
#ifndef ZANVIL_PLATFORM_D3D9_SHADER_PROGRAMS_H_
#define ZANVIL_PLATFORM_D3D9_SHADER_PROGRAMS_H_

#include <array>
#include <cstdint>

namespace platform::d3d9 {

enum ShaderProgram : std::uint32_t {
  // Vertex programs.
  kProgramTransform = 1,     // position by registers 0-3 (and a bone); colour by the selector pair
  kProgramFallback = 2,      // the same with registers 0-3 as columns and no selector
  kProgramPassThrough = 3,   // the position is already in clip space
  kProgramPositionOnly = 4,  // position by registers 0-3; colour from register 4
  // Pixel programs.
  kProgramModulate = 100,      // texture 0 times colour, doubled
  kProgramColour = 101,        // colour, doubled
  kProgramColourLookUp = 102,  // texture 0 through the look-up tables on stages 1 and 2
  kProgramShadowId = 103,      // pixel register 32 as it is: a shadow caster's code
};

// Bits of a vertex program's argument.
enum ProgramArgument : std::uint32_t {
  kArgumentSkinned = 1,         // transform: the vertex follows its bone
  kArgumentShadowReceiver = 2,  // transform: shadow-map position from registers 31-34
  kArgumentLit = 4,             // fallback: lit by the fallback light set
};

constexpr std::uint32_t kLitBoolRegister = 8;
constexpr std::uint32_t kShadowMapSampler = 8;
constexpr std::uint32_t kShadowMatrixRegister = 31;
constexpr std::uint32_t kShadowTileRegister = 38;
// The first pixel register of a constant block's pixel part.
constexpr std::uint32_t kPixelBlockRegister = 32;
constexpr float kShadowDarkening = 0.5f;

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

#endif  // ZANVIL_PLATFORM_D3D9_SHADER_PROGRAMS_H_
