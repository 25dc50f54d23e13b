// The shader programs as GLSL: one vertex and one pixel program that branch
// on the program number, reading the device's registers in the same layout
// as the software programs (rasteriser.cpp), so a picture drawn on the card
// matches the software one within rounding.
#include "platform/d3d9/gl_programs.h"

namespace platform::d3d9::gl {

// Attribute locations follow the rasteriser's inputs: 0 position, 1 blend
// weight, 2 blend indices, 3 normal, 4 and 5 the colours, 6 and 7 the first
// two texture sets. u_present has bit k set when input k comes from a stream.
// The y axis is turned over so that row 0 of every frame buffer is the top
// row of the surface, as in the surface's memory; the device's clip volume
// (0 <= z <= w) becomes GL's (-w <= z <= w).
const char* const kVertexSource = R"(#version 330 core
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec4 a_weight;
layout(location = 3) in vec4 a_normal;
layout(location = 4) in vec4 a_colour;
layout(location = 6) in vec4 a_tex0;
layout(location = 7) in vec4 a_tex1;
layout(std140) uniform VertexRegisters { vec4 c[256]; };
uniform int u_program;
uniform int u_argument;
uniform int u_present;
uniform bool u_lit;
out vec4 v_colour;
out vec4 v_colour2;
out vec4 v_tex;
out vec4 v_shadow;

vec4 Rows(vec4 v, int r) { return v.x * c[r] + v.y * c[r + 1] + v.z * c[r + 2] + v.w * c[r + 3]; }
vec4 Columns(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
vec3 Unit(vec3 n) {
  float l2 = dot(n, n);
  return (l2 > 0.0 && !isinf(l2)) ? n * (1.0 / sqrt(l2)) : n;
}
vec4 Light(vec4 base, vec3 n, bool fallback) {
  vec4 sum;
  if (!fallback) {
    sum = c[7];
    for (int i = 0; i < 4; ++i) {
      float d = n.x * c[12][i] + n.y * c[13][i] + n.z * c[14][i];
      if (d > 0.0) sum += c[8 + i] * d;
    }
  } else {
    sum = c[8];
    for (int i = 0; i < 4; ++i) {
      float d = dot(n, c[10 + 2 * i].xyz);
      if (d > 0.0) sum += c[9 + 2 * i] * d;
    }
  }
  return vec4(base.xyz * 2.0 * sum.xyz, base.w);
}

void main() {
  bool has_colour = (u_present & 16) != 0;
  bool has_normal = (u_present & 8) != 0;
  vec4 pos = (u_present & 1) != 0 ? a_position : vec4(0.0, 0.0, 0.0, 1.0);
  vec4 tex = vec4(a_tex0.xy, a_tex1.xy);
  vec4 scaled = tex * vec4(c[17].x, c[17].x, c[17].y, c[17].y);
  vec4 clip;
  v_colour2 = vec4(1.0);
  v_shadow = vec4(0.0);
  if (u_program == 1) {
    int bone = 0;
    if ((u_argument & 1) != 0 && (u_present & 2) != 0) {
      int reg = 48 + 3 * int(max(0.0, a_weight.x));
      if (reg + 2 < 256) {
        vec4 p = vec4(pos.xyz, 1.0);
        pos = vec4(dot(p, c[reg]), dot(p, c[reg + 1]), dot(p, c[reg + 2]), 1.0);
        bone = reg;
      }
    }
    clip = Rows(pos, 0);
    bool lit = has_normal && u_lit;
    vec4 vertex_colour = has_colour ? a_colour : lit ? vec4(128.0 / 255.0) : vec4(1.0);
    v_colour = vertex_colour * c[5].x + c[4] * c[5].y;
    if (lit) {
      vec4 n = vec4(a_normal.xyz, 0.0);
      if (bone != 0) n = vec4(dot(n, c[bone]), dot(n, c[bone + 1]), dot(n, c[bone + 2]), 0.0);
      v_colour = Light(v_colour, Unit(n.xyz), false);
    }
    v_colour2 = c[6];
    v_tex = scaled;
    if ((u_argument & 2) != 0) v_shadow = Rows(pos, 31);
  } else if (u_program == 2) {
    clip = Columns(pos, 0);
    v_colour = has_colour ? a_colour : c[4];
    if ((u_argument & 4) != 0 && has_normal) v_colour = Light(v_colour, Unit(a_normal.xyz), true);
    v_colour2 = c[6];
    v_tex = scaled;
  } else if (u_program == 3) {
    clip = pos;
    v_colour = has_colour ? a_colour : vec4(1.0);
    v_tex = tex;
  } else {
    clip = Rows(pos, 0);
    v_colour = c[4];
    v_tex = vec4(0.0);
  }
  gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);
}
)";

// u_pixel: 0 for the stage combiners, else the pixel program's number.
// Units 0-7 hold the stages' 2D textures (u_bound bit k when stage k has
// one), 8 the shadow map, 9 and 10 the volume tables of stages 1 and 2
// (u_volumes bits 1 and 2).
const char* const kPixelSource = R"(#version 330 core
in vec4 v_colour;
in vec4 v_colour2;
in vec4 v_tex;
in vec4 v_shadow;
out vec4 o_colour;
uniform sampler2D s0;
uniform sampler2D s1;
uniform sampler2D s2;
uniform sampler2D s3;
uniform sampler2D s4;
uniform sampler2D s5;
uniform sampler2D s6;
uniform sampler2D s7;
uniform sampler2D s_shadow;
uniform sampler3D s_table1;
uniform sampler3D s_table2;
uniform int u_pixel;
uniform int u_bound;
uniform int u_volumes;
uniform ivec4 u_stage_a[8];  // colour op, colour arg 1, colour arg 2, alpha op
uniform ivec3 u_stage_b[8];  // alpha arg 1, alpha arg 2, texture set
uniform vec4 u_factor;
uniform vec4 u_block;        // pixel register 32
uniform bool u_shadowed;
uniform int u_shadow_tile;
uniform bool u_alpha_test;
uniform int u_alpha_func;
uniform int u_alpha_ref;
uniform bool u_whole_bytes;

vec4 Sample(int stage, vec2 uv) {
  if ((u_bound & (1 << stage)) == 0) return vec4(1.0);
  if (any(isnan(uv)) || any(isinf(uv))) return vec4(0.0);
  uv = clamp(uv, -4096.0, 4096.0);
  switch (stage) {
    case 0: return texture(s0, uv);
    case 1: return texture(s1, uv);
    case 2: return texture(s2, uv);
    case 3: return texture(s3, uv);
    case 4: return texture(s4, uv);
    case 5: return texture(s5, uv);
    case 6: return texture(s6, uv);
    default: return texture(s7, uv);
  }
}

bool Compare(int func, int value, int reference) {
  switch (func) {
    case 1: return false;
    case 2: return value < reference;
    case 3: return value == reference;
    case 4: return value <= reference;
    case 5: return value > reference;
    case 6: return value != reference;
    case 7: return value >= reference;
    default: return true;
  }
}

int ToByte(float v) { return int(clamp(v * 255.0 + 0.001, 0.0, 255.0)); }

vec4 LookUp(int table, vec3 colour) {
  if ((u_volumes & (1 << table)) == 0) return vec4(colour, 1.0);
  ivec3 n = table == 1 ? textureSize(s_table1, 0) : textureSize(s_table2, 0);
  vec3 at = (clamp(colour, 0.0, 1.0) * vec3(n - 1) + 0.5) / vec3(n);
  return table == 1 ? texture(s_table1, at) : texture(s_table2, at);
}

vec4 Grade(vec4 source) {
  float amount = clamp(u_block.w, 0.0, 1.0);
  if (amount == 0.0) return clamp(source, 0.0, 1.0);
  vec3 first = LookUp(1, source.rgb).rgb;
  float mixing = clamp(u_block.z, 0.0, 1.0);
  vec3 second = mixing == 0.0 ? first : LookUp(2, source.rgb).rgb;
  vec3 graded = first + (second - first) * mixing;
  return clamp(vec4(source.rgb + (graded - source.rgb) * amount, source.a), 0.0, 1.0);
}

int CasterCode(ivec2 at) {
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

vec4 Argument(int arg, vec4 current, vec4 tex) {
  vec4 v;
  switch (arg & 7) {
    case 0: v = v_colour; break;
    case 2: v = tex; break;
    case 3: v = u_factor; break;
    case 4: v = v_colour2; break;
    default: v = current; break;
  }
  if ((arg & 0x10) != 0) v = vec4(1.0) - v;
  if ((arg & 0x20) != 0) v = vec4(v.a);
  return v;
}

vec4 Combine(int op, vec4 a1, vec4 a2) {
  switch (op) {
    case 2: return a1;
    case 3: return a2;
    case 5: return a1 * a2 * 2.0;
    case 6: return a1 * a2 * 4.0;
    case 7: return a1 + a2;
    case 8: return a1 + a2 - 0.5;
    case 10: return a1 - a2;
    default: return a1 * a2;
  }
}

vec4 Stages() {
  vec4 current = v_colour;
  for (int stage = 0; stage < 8; ++stage) {
    ivec4 a = u_stage_a[stage];
    ivec3 b = u_stage_b[stage];
    if (a.x <= 1) break;
    vec4 tex = Sample(stage, (b.z & 1) == 0 ? v_tex.xy : v_tex.zw);
    vec4 colour = Combine(a.x, Argument(a.y, current, tex), Argument(a.z, current, tex));
    float alpha = a.w <= 1 ? current.a : Combine(a.w, Argument(b.x, current, tex), Argument(b.y, current, tex)).a;
    current = clamp(vec4(colour.rgb, alpha), 0.0, 1.0);
  }
  return current;
}

void main() {
  vec4 c;
  if (u_pixel == 0) {
    c = Stages();
  } else {
    c = v_colour;
    if (u_pixel == 102) {
      c = Grade(Sample(0, v_tex.xy));
    } else if (u_pixel == 103) {
      c = clamp(u_block, 0.0, 1.0);
    } else {
      if (u_pixel == 100) c = c * Sample(0, v_tex.xy);
      c = clamp(c * 2.0, 0.0, 1.0);
    }
    if (u_shadowed) c = Shadowed(c);
  }
  if (u_alpha_test && !Compare(u_alpha_func, ToByte(c.a), u_alpha_ref)) discard;
  // The device keeps the whole part of a byte; the frame buffer rounds to
  // the nearest. Handing it whole bytes keeps the two alike where nothing
  // is blended after.
  if (u_whole_bytes) c = vec4(ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)) / 255.0;
  o_colour = c;
}
)";

}  // namespace platform::d3d9::gl
