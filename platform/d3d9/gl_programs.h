// The card's programs as GLSL, made for the state a draw needs
// (gl_programs.cpp): a software GL driver runs every instruction of its
// pixel program for every pixel, branches included, so each program holds
// only the work of its own draw and branches on no uniform.
#ifndef ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_
#define ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::d3d9::gl {

// One stage of the combiners as it draws: ops and arguments in the
// device's numbers.
struct StageSetup {
  std::uint32_t colour_op = 0;  // above 1: the stage is on
  std::uint32_t colour_arg1 = 0;
  std::uint32_t colour_arg2 = 0;
  std::uint32_t alpha_op = 0;  // 1 or less: the alpha goes through
  std::uint32_t alpha_arg1 = 0;
  std::uint32_t alpha_arg2 = 0;
  bool second_set = false;  // the stage reads the second texture set
  bool bound = false;       // a 2D texture is bound to the stage's unit
};

// Everything that decides a draw's pair of programs.
struct ProgramSetup {
  // The vertex side: the vertex program (1-4, shader_programs.h) and what
  // it reads.
  std::uint32_t vertex_program = 0;
  bool has_position = false;
  bool has_colour = false;
  bool lit = false;      // lit by the program's light set (a normal is there)
  bool skinned = false;  // follows its bone (a blend weight is there)
  // The pixel side: 0 for the stage combiners, else the pixel program.
  std::uint32_t pixel_program = 0;
  std::array<StageSetup, 8> stages{};   // the combiners; the first off ends them
  bool texture0_bound = false;          // pixel programs: unit 0 holds a 2D texture
  bool table1 = false, table2 = false;  // the colour look-up's volume tables
  bool graded = false;                  // the look-up is mixed in at all (pixel register 32 w)
  bool two_tables = false;              // the second table is mixed in (32 z)
  bool shadowed = false;                // darkened where the shadow map holds another caster
  std::uint32_t alpha_func = 0;         // the alpha test's comparison, 0 without the test
  bool whole_bytes = false;             // the result is cut to whole bytes (nothing blends it)
};

// The setup packed so that two setups drawing alike have the same key and
// two drawing differently never do.
using ProgramKey = std::array<std::uint32_t, 17>;
ProgramKey KeyOf(const ProgramSetup& setup);
struct ProgramKeyHash {
  std::size_t operator()(const ProgramKey& key) const;
};

std::string VertexSource(const ProgramSetup& setup);
std::string PixelSource(const ProgramSetup& setup);

// Units the pixel programs sample: 0-7 the stages' textures, then these.
constexpr int kShadowUnit = 8;
constexpr int kTable1Unit = 9;
constexpr int kTable2Unit = 10;

}  // namespace platform::d3d9::gl

#endif  // ZANVIL_PLATFORM_D3D9_GL_PROGRAMS_H_
