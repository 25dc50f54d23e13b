// The shader programs as GLSL, each pair written for one draw state. They
// read the device's registers in the same layout as the software programs
// (rasteriser.cpp) and do the same arithmetic, so a picture drawn on the
// card matches the software one within rounding.
#include "platform/d3d9/gl_programs.h"

#include <string>

namespace platform::d3d9::gl {

namespace {

// The combiners' ops the device draws; every other op modulates, as in the
// rasteriser.
std::uint32_t OpOf(std::uint32_t op) {
  // Callers deal with ops 0 and 1, which switch a stage or its alpha off, before coming here;
  // passed in, they would turn into modulation.
  switch (op) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
      return op;
    default:
      return 4;
  }
}

// An argument's source (the low three bits) and its complement (0x10) and
// alpha-replicate (0x20) modifiers; the other bits change nothing.
std::uint32_t ArgOf(std::uint32_t arg) { return arg & 0x37; }

// The modifier bits are masked off, so 0x12 and 0x22 read the texture just as 2 does.
bool ReadsTexture(std::uint32_t arg) { return (arg & 7) == 2; }
bool ReadsSecondColour(std::uint32_t arg) { return (arg & 7) == 4; }
bool ReadsFactor(std::uint32_t arg) { return (arg & 7) == 3; }

// Brings a setup down to what the program text depends on. KeyOf and both source writers start
// from it, so setups that differ in something unread share one key. A new field that changes the
// text has to be carried here and put into the key.
ProgramSetup Canonical(const ProgramSetup& in) {
  ProgramSetup s;
  s.vertex_program = in.vertex_program >= 1 && in.vertex_program <= 4 ? in.vertex_program : 4;
  s.has_position = in.has_position;
  s.has_colour = s.vertex_program != 4 && in.has_colour;
  s.lit = (s.vertex_program == 1 || s.vertex_program == 2) && in.lit;
  s.skinned = s.vertex_program == 1 && in.skinned;
  const std::uint32_t p = in.pixel_program;
  s.pixel_program = p == 0 || p == 100 || p == 102 || p == 103 ? p : 101;
  if (s.pixel_program == 0) {
    for (std::size_t i = 0; i < s.stages.size(); ++i) {
      const StageSetup& from = in.stages[i];
      // The first stage with op 0 or 1 ends the chain; later ones keep StageSetup's starting
      // values, whatever the device holds for them.
      if (from.colour_op <= 1) break;
      StageSetup& to = s.stages[i];
      to.colour_op = OpOf(from.colour_op);
      to.colour_arg1 = ArgOf(from.colour_arg1);
      // Op 2 uses the first argument alone and op 3 the second, so the other is set to 0. With op
      // 2, second arguments 1 and 2 thus give the same key.
      to.colour_arg2 = to.colour_op == 2 ? 0 : ArgOf(from.colour_arg2);
      if (to.colour_op == 3) to.colour_arg1 = 0;
      if (from.alpha_op > 1) {
        to.alpha_op = OpOf(from.alpha_op);
        to.alpha_arg1 = to.alpha_op == 3 ? 0 : ArgOf(from.alpha_arg1);
        to.alpha_arg2 = to.alpha_op == 2 ? 0 : ArgOf(from.alpha_arg2);
      } else {
        to.alpha_op = 1;
      }
      // Asked of the arguments that are left, so a bound texture that nothing reads counts as
      // unbound and gets no sampler.
      const bool samples = ReadsTexture(to.colour_arg1) || ReadsTexture(to.colour_arg2) ||
                           ReadsTexture(to.alpha_arg1) || ReadsTexture(to.alpha_arg2);
      to.bound = samples && from.bound;
      to.second_set = to.bound && from.second_set;
    }
  } else if (s.pixel_program == 100 || s.pixel_program == 102) {
    s.texture0_bound = in.texture0_bound;
  }
  if (s.pixel_program == 102) {
    s.graded = in.graded;
    s.table1 = s.graded && in.table1;
    s.two_tables = s.graded && in.two_tables;
    s.table2 = s.two_tables && in.table2;
  }
  // Vertex program 1 is the one that writes v_shadow, and the stage combiners take no shadow.
  s.shadowed = s.pixel_program != 0 && s.vertex_program == 1 && in.shadowed;
  // Always passes: no test; never: every pixel goes.
  s.alpha_func = in.alpha_func >= 1 && in.alpha_func <= 7 ? in.alpha_func : 0;
  s.whole_bytes = in.whole_bytes;
  return s;
}

// What the pixel program reads of the vertex program's outputs.
struct Needs {
  bool colour2 = false;
  bool tex = false;
  bool factor = false;
};

// Expects a canonical setup. VertexSource and PixelSource both ask here, which keeps the outputs
// of one and the inputs of the other alike; an input read without its output would not link.
Needs NeedsOf(const ProgramSetup& s) {
  Needs n;
  if (s.pixel_program == 0) {
    for (const StageSetup& st : s.stages) {
      if (st.colour_op <= 1) break;
      for (std::uint32_t arg : {st.colour_arg1, st.colour_arg2, st.alpha_arg1, st.alpha_arg2}) {
        n.colour2 = n.colour2 || ReadsSecondColour(arg);
        n.factor = n.factor || ReadsFactor(arg);
      }
      n.tex = n.tex || st.bound;
    }
  } else {
    n.tex = s.texture0_bound;
  }
  return n;
}

}  // namespace

ProgramKey KeyOf(const ProgramSetup& setup) {
  const ProgramSetup s = Canonical(setup);
  ProgramKey key{};
  // Bits 0-2 hold the vertex program, 8-15 the pixel program and 21-23 the alpha function, with
  // flags between and above; Canonical's ranges make them fit. Vertex program 3 with position and
  // colour and an untextured pixel program 100 give 3 + 8 + 16 + 0x6400 = 0x641B.
  key[0] = s.vertex_program | (s.has_position ? 1u << 3 : 0) | (s.has_colour ? 1u << 4 : 0) |
           (s.lit ? 1u << 5 : 0) | (s.skinned ? 1u << 6 : 0) | (s.shadowed ? 1u << 7 : 0) |
           (s.pixel_program << 8) | (s.texture0_bound ? 1u << 16 : 0) | (s.table1 ? 1u << 17 : 0) |
           (s.table2 ? 1u << 18 : 0) | (s.graded ? 1u << 19 : 0) | (s.two_tables ? 1u << 20 : 0) |
           (s.alpha_func << 21) | (s.whole_bytes ? 1u << 25 : 0);
  for (std::size_t i = 0; i < s.stages.size(); ++i) {
    const StageSetup& st = s.stages[i];
    // Two words a stage follow the first, so the key needs 1 + 2 * stages words. ArgOf keeps
    // arguments within their eight bits. Op 4 on arguments 2 and 0x10 with alpha op 2 gives
    // 0x02100204.
    key[1 + 2 * i] = st.colour_op | (st.colour_arg1 << 8) | (st.colour_arg2 << 16) | (st.alpha_op << 24);
    key[2 + 2 * i] =
        st.alpha_arg1 | (st.alpha_arg2 << 8) | (st.second_set ? 1u << 16 : 0) | (st.bound ? 1u << 17 : 0);
  }
  return key;
}

std::size_t ProgramKeyHash::operator()(const ProgramKey& key) const {
  std::uint64_t h = 1469598103934665603ull;
  // Xor and multiply a word at a time, wrapping at 64 bits. The return folds the high half into
  // the low, so it still counts where size_t has 32 bits.
  for (std::uint32_t word : key) {
    h ^= word;
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Attribute locations follow the rasteriser's inputs: 0 position, 1 blend
// weight, 3 normal, 4 the colour, 6 and 7 the first two texture sets. The
// y axis is turned over so that row 0 of every frame buffer is the top row
// of the surface, as in the surface's memory; the device's clip volume
// (0 <= z <= w) becomes GL's (-w <= z <= w).
std::string VertexSource(const ProgramSetup& setup) {
  const ProgramSetup s = Canonical(setup);
  const Needs n = NeedsOf(s);
  std::string src = R"(#version 330 core
layout(std140) uniform VertexRegisters { vec4 c[256]; };
out vec4 v_colour;
)";
  if (s.has_position) src += "layout(location = 0) in vec4 a_position;\n";
  if (s.skinned) src += "layout(location = 1) in vec4 a_weight;\n";
  if (s.lit) src += "layout(location = 3) in vec4 a_normal;\n";
  if (s.has_colour) src += "layout(location = 4) in vec4 a_colour;\n";
  // Both sets come in even when one is used, as the xy and zw of a single varying.
  if (n.tex)
    src += "layout(location = 6) in vec4 a_tex0;\nlayout(location = 7) in vec4 a_tex1;\nout vec4 v_tex;\n";
  if (n.colour2) src += "out vec4 v_colour2;\n";
  if (s.shadowed) src += "out vec4 v_shadow;\n";
  src += R"(vec4 Rows(vec4 v, int r) { return v.x * c[r] + v.y * c[r + 1] + v.z * c[r + 2] + v.w * c[r + 3]; }
)";
  // Rows sums registers scaled by the vector's parts; this takes dot products, for a matrix stored
  // the other way round, with the translation in the w parts instead of the fourth register.
  if (s.vertex_program == 2)
    src +=
        "vec4 Columns(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), "
        "dot(v, c[r + 3])); }\n";
  if (s.lit) {
    // A zero normal is returned as it is, not divided by zero; its dot products are then 0 and the
    // ambient alone lights the vertex.
    src += R"(vec3 Unit(vec3 n) {
  float l2 = dot(n, n);
  return (l2 > 0.0 && !isinf(l2)) ? n * (1.0 / sqrt(l2)) : n;
}
vec4 Light(vec4 base, vec3 n) {
)";
    // Program 1 stores the four directions by component: light i is (c[12][i], c[13][i],
    // c[14][i]), its colour c[8 + i]. Program 2 keeps pairs, the colour in c[9 + 2 * i] and the
    // direction in the register after it.
    if (s.vertex_program == 1) {
      src += R"(  vec4 sum = c[7];
  for (int i = 0; i < 4; ++i) {
    float d = n.x * c[12][i] + n.y * c[13][i] + n.z * c[14][i];
    if (d > 0.0) sum += c[8 + i] * d;
  }
)";
    } else {
      src += R"(  vec4 sum = c[8];
  for (int i = 0; i < 4; ++i) {
    float d = dot(n, c[10 + 2 * i].xyz);
    if (d > 0.0) sum += c[9 + 2 * i] * d;
  }
)";
    }
    // The doubling makes a base of one half come out white under a light sum of 1. Alpha stays the
    // base's.
    src += "  return vec4(base.xyz * 2.0 * sum.xyz, base.w);\n}\n";
  }
  src += "void main() {\n";
  src += s.has_position ? "  vec4 pos = a_position;\n" : "  vec4 pos = vec4(0.0, 0.0, 0.0, 1.0);\n";
  if (n.tex) src += "  vec4 tex = vec4(a_tex0.xy, a_tex1.xy);\n";
  const char* scaled = "tex * vec4(c[17].x, c[17].x, c[17].y, c[17].y)";
  switch (s.vertex_program) {
    case 1:
      if (s.skinned) {
        // A bone takes three registers from 48 on: index 2 reads 54 to 56. Index 68 (252 to 254)
        // is the last that fits; beyond it the position stays unskinned and `bone` stays 0, which
        // leaves the normal alone too.
        src += R"(  int bone = 0;
  int reg = 48 + 3 * int(max(0.0, a_weight.x));
  if (reg + 2 < 256) {
    vec4 p = vec4(pos.xyz, 1.0);
    pos = vec4(dot(p, c[reg]), dot(p, c[reg + 1]), dot(p, c[reg + 2]), 1.0);
    bone = reg;
  }
)";
      }
      src += "  vec4 clip = Rows(pos, 0);\n";
      // A lit vertex without a colour starts at 128 / 255, which Light doubles to about white.
      src += std::string("  vec4 vertex_colour = ") +
             (s.has_colour ? "a_colour"
              : s.lit      ? "vec4(128.0 / 255.0)"
                           : "vec4(1.0)") +
             ";\n";
      src += "  v_colour = vertex_colour * c[5].x + c[4] * c[5].y;\n";
      if (s.lit) {
        // With w at 0 the bone turns the normal without moving it.
        src += "  vec4 n = vec4(a_normal.xyz, 0.0);\n";
        if (s.skinned)
          src +=
              "  if (bone != 0) n = vec4(dot(n, c[bone]), dot(n, c[bone + 1]), dot(n, c[bone + 2]), 0.0);\n";
        src += "  v_colour = Light(v_colour, Unit(n.xyz));\n";
      }
      if (n.colour2) src += "  v_colour2 = c[6];\n";
      if (n.tex) src += std::string("  v_tex = ") + scaled + ";\n";
      // Taken from the position after skinning, through registers 31 to 34.
      if (s.shadowed) src += "  v_shadow = Rows(pos, 31);\n";
      break;
    case 2:
      src += "  vec4 clip = Columns(pos, 0);\n";
      src += std::string("  v_colour = ") + (s.has_colour ? "a_colour" : "c[4]") + ";\n";
      if (s.lit) src += "  v_colour = Light(v_colour, Unit(a_normal.xyz));\n";
      if (n.colour2) src += "  v_colour2 = c[6];\n";
      if (n.tex) src += std::string("  v_tex = ") + scaled + ";\n";
      break;
    case 3:
      src += "  vec4 clip = pos;\n";
      src += std::string("  v_colour = ") + (s.has_colour ? "a_colour" : "vec4(1.0)") + ";\n";
      if (n.colour2) src += "  v_colour2 = vec4(1.0);\n";
      if (n.tex) src += "  v_tex = tex;\n";
      break;
    default:
      src += "  vec4 clip = Rows(pos, 0);\n  v_colour = c[4];\n";
      if (n.colour2) src += "  v_colour2 = vec4(1.0);\n";
      if (n.tex) src += "  v_tex = vec4(0.0);\n";
      break;
  }
  // Turning y over also reverses the winding of triangles on the card, which the cull state has to
  // allow for.
  src += "  gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);\n}\n";
  return src;
}

namespace {

// A stage argument as an expression: its source, then the complement, then
// the alpha spread over all four.
std::string Argument(std::uint32_t arg, int stage) {
  std::string v;
  switch (arg & 7) {
    case 0:
      v = "v_colour";
      break;
    case 2:
      v = "t" + std::to_string(stage);
      break;
    case 3:
      v = "u_factor";
      break;
    case 4:
      v = "v_colour2";
      break;
    default:
      v = "current";
      break;
  }
  // The order matters: 0x32 on stage 1 gives vec4((vec4(1.0) - t1).a), one minus the alpha.
  if ((arg & 0x10) != 0) v = "(vec4(1.0) - " + v + ")";
  if ((arg & 0x20) != 0) v = "vec4(" + v + ".a)";
  return v;
}

std::string Combine(std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2, int stage) {
  // The result is neither clamped nor bracketed; PixelSource brackets it before taking .a and
  // clamps at the stage's end.
  const std::string a1 = Argument(arg1, stage), a2 = Argument(arg2, stage);
  switch (op) {
    case 2:
      return a1;
    case 3:
      return a2;
    case 5:
      return a1 + " * " + a2 + " * 2.0";
    case 6:
      return a1 + " * " + a2 + " * 4.0";
    case 7:
      return a1 + " + " + a2;
    case 8:
      return a1 + " + " + a2 + " - 0.5";
    case 10:
      return a1 + " - " + a2;
    default:
      return a1 + " * " + a2;
  }
}

// Coordinates that are not finite give zero in all four channels; the rest are held to 4096
// repeats either way.
const char* kSample = R"(vec4 Sample(sampler2D s, vec2 uv) {
  if (any(isnan(uv)) || any(isinf(uv))) return vec4(0.0);
  return texture(s, clamp(uv, -4096.0, 4096.0));
}
)";

std::string Grade(const ProgramSetup& s) {
  std::string src;
  // Appends the look-up to src and returns the name of its result, so it has to be called before
  // text using that name is added. Without a table it returns the untouched colour.
  auto look_up = [&](int table, bool bound) {
    if (!bound) return std::string("colour");
    const std::string name = "s_table" + std::to_string(table);
    src += "  {\n    vec3 n = vec3(textureSize(" + name + ", 0));\n";
    // Puts 0 and 1 on the centres of the first and last texels: with 16 a side, 0 goes to 0.5 / 16
    // and 1 to 15.5 / 16.
    src += "    look" + std::to_string(table) + " = texture(" + name +
           ", (clamp(colour, 0.0, 1.0) * (n - 1.0) + 0.5) / n).rgb;\n  }\n";
    return "look" + std::to_string(table);
  };
  src += "vec4 Grade(vec4 source) {\n";
  if (!s.graded) return src + "  return clamp(source, 0.0, 1.0);\n}\n";
  src += "  vec3 colour = source.rgb, look1, look2;\n";
  const std::string first = look_up(1, s.table1);
  src += "  vec3 graded = " + first + ";\n";
  if (s.two_tables) {
    const std::string second = look_up(2, s.table2);
    // u_block.z moves from the first look to the second; u_block.w then fades the whole grading
    // in.
    src += "  graded = " + first + " + (" + second + " - " + first + ") * clamp(u_block.z, 0.0, 1.0);\n";
  }
  src += R"(  float amount = clamp(u_block.w, 0.0, 1.0);
  return clamp(vec4(source.rgb + (graded - source.rgb) * amount, source.a), 0.0, 1.0);
}
)";
  return src;
}

// Two bytes make a code: red 3 and green 2 give 3 + 64 * 2 = 131. The colour is halved unless the
// point lies outside the map, the code is 0 or u_shadow_tile, or a neighbouring texel holds
// u_shadow_tile, which spares a tile's own edge.
const char* kShadowed = R"(int CasterCode(ivec2 at) {
  vec4 t = texelFetch(s_shadow, at, 0);
  return int(t.r * 255.0 + 0.5) + 64 * int(t.g * 255.0 + 0.5);
}
vec4 Shadowed(vec4 c) {
  vec4 p = v_shadow;
  if (!(p.w > 0.0)) return c;
  float u = (p.x / p.w + 1.0) * 0.5, v = (1.0 - p.y / p.w) * 0.5;
  if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0)) return c;
  ivec2 size = textureSize(s_shadow, 0);
  ivec2 at = min(ivec2(vec2(u, v) * vec2(size)), size - 1);
  int code = CasterCode(at);
  if (code == 0 || code == u_shadow_tile) return c;
  for (int ty = max(at.y - 1, 0); ty <= min(at.y + 1, size.y - 1); ++ty) {
    for (int tx = max(at.x - 1, 0); tx <= min(at.x + 1, size.x - 1); ++tx) {
      if (CasterCode(ivec2(tx, ty)) == u_shadow_tile) return c;
    }
  }
  return vec4(c.rgb * 0.5, c.a);
}
)";

// Reached for functions 2 to 7, as PixelSource handles 0 and 1 itself, so the default stands for
// 7.
const char* CompareOf(std::uint32_t func) {
  switch (func) {
    case 2:
      return "<";
    case 3:
      return "==";
    case 4:
      return "<=";
    case 5:
      return ">";
    case 6:
      return "!=";
    default:
      return ">=";
  }
}

}  // namespace

// Units 0-7 hold the stages' 2D textures, kShadowUnit the shadow map, the
// table units the look-up's volume tables of stages 1 and 2. Only what the
// draw reads is declared.
std::string PixelSource(const ProgramSetup& setup) {
  const ProgramSetup s = Canonical(setup);
  const Needs n = NeedsOf(s);
  std::string src = "#version 330 core\nin vec4 v_colour;\nout vec4 o_colour;\n";
  if (n.tex) src += "in vec4 v_tex;\n";
  if (n.colour2) src += "in vec4 v_colour2;\n";
  if (s.shadowed) src += "in vec4 v_shadow;\nuniform sampler2D s_shadow;\nuniform int u_shadow_tile;\n";
  if (n.factor) src += "uniform vec4 u_factor;\n";
  if (s.pixel_program == 102 || s.pixel_program == 103)
    src += "uniform vec4 u_block;  // pixel register 32\n";
  // The reference is a uniform and no part of the key, so a new value needs no new program.
  if (s.alpha_func > 1) src += "uniform int u_alpha_ref;\n";
  if (s.table1) src += "uniform sampler3D s_table1;\n";
  if (s.table2) src += "uniform sampler3D s_table2;\n";
  if (s.pixel_program == 0) {
    for (std::size_t i = 0; i < s.stages.size(); ++i) {
      if (s.stages[i].bound) src += "uniform sampler2D s" + std::to_string(i) + ";\n";
    }
  } else if (s.texture0_bound) {
    src += "uniform sampler2D s0;\n";
  }
  // GLSL wants a function declared before its use, so the helpers stand after the uniforms they
  // read and before main.
  if (n.tex) src += kSample;
  if (s.pixel_program == 102) src += Grade(s);
  if (s.shadowed) src += kShadowed;
  src += "void main() {\n";
  // An unbound texture reads as white, so program 100 then gives the vertex colour doubled.
  const char* sample0 = s.texture0_bound ? "Sample(s0, v_tex.xy)" : "vec4(1.0)";
  switch (s.pixel_program) {
    case 0:
      // For the first stage `current` is the vertex colour. The braces round each stage let
      // `colour` and `alpha` be declared again.
      src += "  vec4 current = v_colour;\n";
      for (std::size_t i = 0; i < s.stages.size(); ++i) {
        const StageSetup& st = s.stages[i];
        if (st.colour_op <= 1) break;
        const int k = static_cast<int>(i);
        const std::string t = "t" + std::to_string(k);
        src += "  {\n";
        if (st.bound) {
          src += "    vec4 " + t + " = Sample(s" + std::to_string(k) + ", v_tex." +
                 (st.second_set ? "zw" : "xy") + ");\n";
        } else {
          src += "    vec4 " + t + " = vec4(1.0);\n";
        }
        src += "    vec4 colour = " + Combine(st.colour_op, st.colour_arg1, st.colour_arg2, k) + ";\n";
        if (st.alpha_op > 1) {
          src += "    float alpha = (" + Combine(st.alpha_op, st.alpha_arg1, st.alpha_arg2, k) + ").a;\n";
        } else {
          src += "    float alpha = current.a;\n";
        }
        // Assigned once, after colour and alpha have both read the previous stage's value, and
        // held to 0 to 1, so a sum of 1.3 goes on as 1.
        src += "    current = clamp(vec4(colour.rgb, alpha), 0.0, 1.0);\n  }\n";
      }
      src += "  vec4 c = current;\n";
      break;
    case 100:
      src += std::string("  vec4 c = clamp(v_colour * ") + sample0 + " * 2.0, 0.0, 1.0);\n";
      break;
    case 102:
      src += std::string("  vec4 c = Grade(") + sample0 + ");\n";
      break;
    case 103:
      src += "  vec4 c = clamp(u_block, 0.0, 1.0);\n";
      break;
    default:
      src += "  vec4 c = clamp(v_colour * 2.0, 0.0, 1.0);\n";
      break;
  }
  if (s.shadowed) src += "  c = Shadowed(c);\n";
  if (s.alpha_func == 1) {
    src += "  discard;\n";
  } else if (s.alpha_func > 1) {
    // Alpha is cut to a whole byte to match the whole reference; the 0.001 keeps a value such as
    // 127.9999 from being cut to 127.
    src += std::string("  if (!(int(clamp(c.a * 255.0 + 0.001, 0.0, 255.0)) ") + CompareOf(s.alpha_func) +
           " u_alpha_ref)) discard;\n";
  }
  // The device keeps the whole part of a byte; the frame buffer rounds to
  // the nearest. Handing it whole bytes keeps the two alike where nothing
  // is blended after.
  if (s.whole_bytes) src += "  c = floor(clamp(c * 255.0 + 0.001, 0.0, 255.0)) / 255.0;\n";
  src += "  o_colour = c;\n}\n";
  return src;
}

}  // namespace platform::d3d9::gl
