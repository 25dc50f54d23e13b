// The software rasteriser behind the stand-in's draws: vertex fetch through
// the bound declaration, the shader programs of shader_programs.h (or the
// fixed-function stage combiners when no pixel shader is bound), clipping
// against the near and far planes, culling, and per pixel the scissor,
// depth, stencil, alpha test, blend and colour-write states, into the bound
// colour and depth surfaces. Pixel centres sit at +0.5; edges follow the
// top-left rule. The same calls give the same bytes: a large draw is split
// between helper threads by bands of rows, each pixel still drawn by one
// thread in the draw's triangle order, and the per-pixel arithmetic is the
// same whichever path (vectorised span set-up, remembered look-ups, four
// or eight pixels shaded to a register, copies of whole texels) serves it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/d3d9/device.h"
#include "platform/d3d9/device_internal.h"
#include "platform/d3d9/shader_programs.h"
#include "platform/d3d9/tile_workers.h"

namespace platform::d3d9 {
namespace internal {

namespace {

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

Vec4 operator*(const Vec4& a, const Vec4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vec4 operator*(const Vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
Vec4 operator+(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vec4 operator-(const Vec4& a, const Vec4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
float Dot(const Vec4& a, const float* r) { return a.x * r[0] + a.y * r[1] + a.z * r[2] + a.w * r[3]; }
[[gnu::always_inline]] inline Vec4 Clamp01(const Vec4& a) {
  return {std::clamp(a.x, 0.0f, 1.0f), std::clamp(a.y, 0.0f, 1.0f), std::clamp(a.z, 0.0f, 1.0f),
          std::clamp(a.w, 0.0f, 1.0f)};
}

enum Input {
  kInPosition,
  kInBlendWeight,
  kInBlendIndices,
  kInNormal,
  kInColour0,
  kInColour1,
  kInTex0,
  kInputs = 12
};

struct VertexIn {
  Vec4 a[kInputs];
  std::uint32_t present = 0;
};

// What a vertex program hands on; everything after pos is interpolated
// (the shadow-map position only in draws that receive shadows).
struct VertexOut {
  Vec4 pos;
  Vec4 colour;
  Vec4 colour2;
  Vec4 tex;     // u0, v0, u1, v1
  Vec4 shadow;  // clip-space position in the shadow map
};
constexpr int kVaryings = 16;
constexpr int kPlainVaryings = 12;
// A lit vertex without a colour of its own counts as the neutral grey.
constexpr Vec4 kNeutralColour{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f};

const float* Row(const DeviceBindings& b, std::uint32_t reg) { return &b.vertex_constants[4 * reg]; }

// Row-vector transform by four consecutive rows.
Vec4 TransformRows(const Vec4& v, const DeviceBindings& b, std::uint32_t reg) {
  const float* r0 = Row(b, reg);
  const float* r1 = Row(b, reg + 1);
  const float* r2 = Row(b, reg + 2);
  const float* r3 = Row(b, reg + 3);
  return {v.x * r0[0] + v.y * r1[0] + v.z * r2[0] + v.w * r3[0],
          v.x * r0[1] + v.y * r1[1] + v.z * r2[1] + v.w * r3[1],
          v.x * r0[2] + v.y * r1[2] + v.z * r2[2] + v.w * r3[2],
          v.x * r0[3] + v.y * r1[3] + v.z * r2[3] + v.w * r3[3]};
}

Vec4 TransformColumns(const Vec4& v, const DeviceBindings& b, std::uint32_t reg) {
  return {Dot(v, Row(b, reg)), Dot(v, Row(b, reg + 1)), Dot(v, Row(b, reg + 2)), Dot(v, Row(b, reg + 3))};
}

Vec4 Register(const DeviceBindings& b, std::uint32_t reg) {
  const float* r = Row(b, reg);
  return {r[0], r[1], r[2], r[3]};
}

Vec4 Position(const VertexIn& in) {
  Vec4 p = in.a[kInPosition];
  if ((in.present & (1u << kInPosition)) == 0) p = {0, 0, 0, 1};
  return p;
}

Vec4 TexCoords(const VertexIn& in, const DeviceBindings& b, bool scaled) {
  Vec4 t{in.a[kInTex0].x, in.a[kInTex0].y, in.a[kInTex0 + 1].x, in.a[kInTex0 + 1].y};
  if (scaled) {
    const float* s = Row(b, 17);
    t = {t.x * s[0], t.y * s[0], t.z * s[1], t.w * s[1]};
  }
  return t;
}

Vec4 UnitNormal(Vec4 n) {
  n.w = 0;
  const float length2 = n.x * n.x + n.y * n.y + n.z * n.z;
  if (length2 > 0 && std::isfinite(length2)) n = n * (1.0f / std::sqrt(length2));
  return n;
}

// base x 2 x (ambient + the sum of N . L x colour): the light set's colours
// are halved, so this is base x the light in the light list's own units.
Vec4 LightColour(const Vec4& base, const Vec4& n, const DeviceBindings& b, bool fallback) {
  Vec4 sum;
  if (!fallback) {
    // Ambient, four colours, then the directions' x, y and z, one light a component.
    sum = Register(b, 7);
    const float* xs = Row(b, 12);
    const float* ys = Row(b, 13);
    const float* zs = Row(b, 14);
    for (std::uint32_t i = 0; i < 4; ++i) {
      const float d = n.x * xs[i] + n.y * ys[i] + n.z * zs[i];
      if (d > 0) sum = sum + Register(b, 8 + i) * d;
    }
  } else {
    // Ambient, then a colour and a direction per light.
    sum = Register(b, 8);
    for (std::uint32_t i = 0; i < 4; ++i) {
      const float* l = Row(b, 10 + 2 * i);
      const float d = n.x * l[0] + n.y * l[1] + n.z * l[2];
      if (d > 0) sum = sum + Register(b, 9 + 2 * i) * d;
    }
  }
  return {base.x * 2 * sum.x, base.y * 2 * sum.y, base.z * 2 * sum.z, base.w};
}

bool RunVertexProgram(std::uint32_t program, std::uint32_t argument, const VertexIn& in,
                      const DeviceBindings& b, VertexOut& out) {
  const bool has_colour = (in.present & (1u << kInColour0)) != 0;
  const bool has_normal = (in.present & (1u << kInNormal)) != 0;
  Vec4 pos = Position(in);
  switch (program) {
    case kProgramTransform: {
      std::uint32_t bone = 0;
      if ((argument & kArgumentSkinned) != 0 && (in.present & (1u << kInBlendWeight)) != 0) {
        // A skinned vertex follows the palette slot in its first skin value.
        std::uint32_t slot = static_cast<std::uint32_t>(std::max(0.0f, in.a[kInBlendWeight].x));
        std::uint32_t reg = 48 + 3 * slot;
        if (reg + 2 < kVertexConstantRegisters) {
          Vec4 p{pos.x, pos.y, pos.z, 1.0f};
          pos = {Dot(p, Row(b, reg)), Dot(p, Row(b, reg + 1)), Dot(p, Row(b, reg + 2)), 1.0f};
          bone = reg;
        }
      }
      out.pos = TransformRows(pos, b, 0);
      Vec4 selector = Register(b, 5);
      const bool lit = has_normal && b.bool_constants[kLitBoolRegister] != 0;
      Vec4 vertex_colour = has_colour ? in.a[kInColour0] : lit ? kNeutralColour : Vec4{1, 1, 1, 1};
      out.colour = vertex_colour * selector.x + Register(b, 4) * selector.y;
      if (lit) {
        Vec4 n = in.a[kInNormal];
        n.w = 0;
        if (bone != 0) n = {Dot(n, Row(b, bone)), Dot(n, Row(b, bone + 1)), Dot(n, Row(b, bone + 2)), 0};
        out.colour = LightColour(out.colour, UnitNormal(n), b, false);
      }
      out.colour2 = Register(b, 6);
      out.tex = TexCoords(in, b, true);
      if ((argument & kArgumentShadowReceiver) != 0)
        out.shadow = TransformRows(pos, b, kShadowMatrixRegister);
      return true;
    }
    case kProgramFallback:
      out.pos = TransformColumns(pos, b, 0);
      out.colour = has_colour ? in.a[kInColour0] : Register(b, 4);
      if ((argument & kArgumentLit) != 0 && has_normal)
        out.colour = LightColour(out.colour, UnitNormal(in.a[kInNormal]), b, true);
      out.colour2 = Register(b, 6);
      out.tex = TexCoords(in, b, true);
      return true;
    case kProgramPassThrough:
      out.pos = pos;
      out.colour = has_colour ? in.a[kInColour0] : Vec4{1, 1, 1, 1};
      out.colour2 = {1, 1, 1, 1};
      out.tex = TexCoords(in, b, false);
      return true;
    case kProgramPositionOnly:
      out.pos = TransformRows(pos, b, 0);
      out.colour = Register(b, 4);
      out.colour2 = {1, 1, 1, 1};
      out.tex = {};
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- vertex fetch ----

void ElementValue(const std::uint8_t* p, std::uint8_t type, float f[4]) {
  f[0] = f[1] = f[2] = 0;
  f[3] = 1;
  switch (type) {
    case kDeclFloat1:
    case kDeclFloat2:
    case kDeclFloat3:
    case kDeclFloat4:
      std::memcpy(f, p, 4u * (type + 1u));
      break;
    case kDeclColour:
      // Stored as B, G, R, A bytes.
      f[0] = p[2] / 255.0f;
      f[1] = p[1] / 255.0f;
      f[2] = p[0] / 255.0f;
      f[3] = p[3] / 255.0f;
      break;
    case kDeclUbyte4:
      for (int i = 0; i < 4; ++i) f[i] = p[i];
      break;
    case kDeclShort2:
    case kDeclShort4: {
      std::int16_t s[4] = {0, 0, 0, 1};
      std::memcpy(s, p, type == kDeclShort2 ? 4 : 8);
      for (int i = 0; i < 4; ++i) f[i] = s[i];
      if (type == kDeclShort2) f[3] = 1;
      break;
    }
    case kDeclDec3N: {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      for (int i = 0; i < 3; ++i) {
        std::int32_t v = static_cast<std::int32_t>((w >> (10 * i)) & 0x3FF);
        if (v >= 512) v -= 1024;
        f[i] = std::max(-1.0f, static_cast<float>(v) / 511.0f);
      }
      break;
    }
    default:
      break;
  }
}

namespace {

Vec4 ReadElement(const std::uint8_t* p, std::uint8_t type) {
  float f[4];
  ElementValue(p, type, f);
  return {f[0], f[1], f[2], f[3]};
}

int InputOf(const VertexElement& e) {
  switch (e.usage) {
    case kUsagePosition:
      return e.usage_index == 0 ? kInPosition : -1;
    case kUsageBlendWeight:
      return kInBlendWeight;
    case kUsageBlendIndices:
      return kInBlendIndices;
    case kUsageNormal:
      return kInNormal;
    case kUsageColour:
      return e.usage_index < 2 ? kInColour0 + e.usage_index : -1;
    case kUsageTexCoord:
      return e.usage_index < 4 ? kInTex0 + e.usage_index : -1;
    default:
      return -1;
  }
}

// ---- textures ----

struct SampledTexture {
  const Surface* surface = nullptr;
  // Or the top level of a volume texture.
  const VolumeTexture::Level* volume = nullptr;
  std::uint32_t volume_format = 0;
  std::uint32_t address_u = 1, address_v = 1, address_w = 1;
  bool linear = false;
};

void DecodeDxtColours(const std::uint8_t* block, bool four_colour_only, std::uint32_t out[4]) {
  std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
  std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
  auto expand = [](std::uint16_t c, std::uint32_t rgb[3]) {
    rgb[0] = ((c >> 11) & 31) * 255 / 31;
    rgb[1] = ((c >> 5) & 63) * 255 / 63;
    rgb[2] = (c & 31) * 255 / 31;
  };
  std::uint32_t a[3], b[3], m[2][3];
  expand(c0, a);
  expand(c1, b);
  const bool four = four_colour_only || c0 > c1;
  for (int i = 0; i < 3; ++i) {
    m[0][i] = four ? (2 * a[i] + b[i]) / 3 : (a[i] + b[i]) / 2;
    m[1][i] = four ? (a[i] + 2 * b[i]) / 3 : 0;
  }
  auto pack = [](const std::uint32_t rgb[3], std::uint32_t alpha) {
    return (alpha << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  };
  out[0] = pack(a, 255);
  out[1] = pack(b, 255);
  out[2] = pack(m[0], 255);
  out[3] = four ? pack(m[1], 255) : 0;
}

inline std::uint32_t RowTexel(std::uint32_t format, const std::uint8_t* row, std::uint32_t x);

// One texel as ARGB; texels outside the surface are never asked for.
std::uint32_t Texel(const Surface* s, std::uint32_t x, std::uint32_t y) {
  const SurfaceDesc d = s->GetDesc();
  const std::uint8_t* bits = s->Bits();
  const std::uint32_t pitch = s->Pitch();
  if (std::uint32_t block_bytes = BytesPerBlock(d.format)) {
    const std::uint8_t* block = bits + (y / 4) * pitch + (x / 4) * block_bytes;
    const std::uint32_t i = (y % 4) * 4 + (x % 4);
    const std::uint8_t* colour_block = block_bytes == 16 ? block + 8 : block;
    std::uint32_t colours[4];
    DecodeDxtColours(colour_block, block_bytes == 16, colours);
    std::uint32_t indices;
    std::memcpy(&indices, colour_block + 4, 4);
    std::uint32_t texel = colours[(indices >> (2 * i)) & 3];
    if (block_bytes == 8) return texel;
    std::uint32_t alpha;
    if (d.format == kFormatDxt2 || d.format == kFormatDxt3) {
      alpha = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
    } else {
      std::uint32_t a0 = block[0], a1 = block[1];
      std::uint64_t bits48 = 0;
      for (int k = 0; k < 6; ++k) bits48 |= static_cast<std::uint64_t>(block[2 + k]) << (8 * k);
      std::uint32_t code = static_cast<std::uint32_t>((bits48 >> (3 * i)) & 7);
      if (code == 0) {
        alpha = a0;
      } else if (code == 1) {
        alpha = a1;
      } else if (a0 > a1) {
        alpha = ((8 - code) * a0 + (code - 1) * a1) / 7;
      } else if (code < 6) {
        alpha = ((6 - code) * a0 + (code - 1) * a1) / 5;
      } else {
        alpha = code == 6 ? 0 : 255;
      }
    }
    return (texel & 0x00FFFFFFu) | (alpha << 24);
  }
  return RowTexel(d.format, bits + static_cast<std::size_t>(y) * pitch, x);
}

// One texel of a row of a format that is not block-compressed, as ARGB.
[[gnu::always_inline]] inline std::uint32_t RowTexel(std::uint32_t format, const std::uint8_t* p,
                                                     std::uint32_t x) {
  switch (format) {
    case kFormatA8R8G8B8: {
      std::uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      return v;
    }
    case kFormatX8R8G8B8: {
      std::uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      return v | 0xFF000000u;
    }
    case kFormatR8G8B8:
      return 0xFF000000u | (p[3 * x + 2] << 16) | (p[3 * x + 1] << 8) | p[3 * x];
    case kFormatA8:
      return static_cast<std::uint32_t>(p[x]) << 24;
    case kFormatA8L8:
      return (static_cast<std::uint32_t>(p[2 * x + 1]) << 24) | (p[2 * x] * 0x010101u);
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
    case kFormatA4R4G4B4: {
      std::uint32_t v = p[2 * x] | (p[2 * x + 1] << 8);
      std::uint32_t a = 255, r, g, b;
      if (format == kFormatR5G6B5) {
        r = ((v >> 11) & 31) * 255 / 31;
        g = ((v >> 5) & 63) * 255 / 63;
        b = (v & 31) * 255 / 31;
      } else if (format == kFormatA4R4G4B4) {
        a = ((v >> 12) & 15) * 17;
        r = ((v >> 8) & 15) * 17;
        g = ((v >> 4) & 15) * 17;
        b = (v & 15) * 17;
      } else {
        if (format == kFormatA1R5G5B5) a = (v & 0x8000) ? 255 : 0;
        r = ((v >> 10) & 31) * 255 / 31;
        g = ((v >> 5) & 31) * 255 / 31;
        b = (v & 31) * 255 / 31;
      }
      return (a << 24) | (r << 16) | (g << 8) | b;
    }
    default:
      return 0xFFFFFFFFu;
  }
}

// byte / 255.0f for every byte: the same floats as the division, without it.
struct ByteUnits {
  float v[256] = {};
  constexpr ByteUnits() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
  }
};
constexpr ByteUnits kByteUnits;

[[gnu::always_inline]] inline Vec4 Unpack(std::uint32_t argb) {
  const float* u = kByteUnits.v;
  return {u[(argb >> 16) & 255], u[(argb >> 8) & 255], u[argb & 255], u[argb >> 24]};
}

// std::floor without the library call (the build has no rounding
// instruction to inline): the same values, truncation corrected downward
// where a float converts to int exactly.
[[gnu::always_inline]] inline std::int32_t FloorInt(float x) {
  if (x > -2147483520.0f && x < 2147483520.0f) {
    const std::int32_t i = static_cast<std::int32_t>(x);
    return static_cast<float>(i) > x ? i - 1 : i;
  }
  return static_cast<std::int32_t>(std::floor(x));
}

[[gnu::always_inline]] inline float FloorFloat(float x) {
  if (x > -8388608.0f && x < 8388608.0f) {
    const float t = static_cast<float>(static_cast<std::int32_t>(x));
    if (t > x) return t - 1.0f;
    return t == 0.0f ? std::copysign(0.0f, x) : t;
  }
  return std::floor(x);
}

// A filtered sample's weight between texel g0 and the next, from its
// position g: in whole steps of 1/256 (0 to 255), as a texture unit's
// subtexel precision has it, so that a sample within half a step of a
// texel's centre reads that texel alone (a pass over a same-sized copy then
// copies it whole); a weight rounding up to a whole step moves g0 on. Every
// path that filters rounds the same way (the operations below are exact).
[[gnu::always_inline]] inline std::int32_t SnapWeight(float g, float* g0) {
  const float r = FloorFloat((g - *g0) * 256.0f + 0.5f);
  if (r == 256.0f) {
    *g0 += 1.0f;
    return 0;
  }
  return static_cast<std::int32_t>(r);
}

// 1 / (255 * 65536): a filtered channel's weighted sum of bytes back to 0..1.
constexpr float kInverse255 = 1.0f / 255.0f;
constexpr float kFilterUnit = kInverse255 * (1.0f / 65536.0f);

// One channel (its bytes at shift) of the bilinear mix of four 32-bit
// texels, top left, top right, bottom left, bottom right, with weights in
// 1/256 steps: the weighted sum of the bytes in whole numbers, below 2^24
// and so exact in a float however a path adds it up, scaled once. Every
// path that filters gives these floats.
[[gnu::always_inline]] inline float FilterChannel(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                                                  std::uint32_t c3, int shift, std::int32_t ax,
                                                  std::int32_t ay) {
  const std::int32_t top = static_cast<std::int32_t>((c0 >> shift) & 255) * (256 - ax) +
                           static_cast<std::int32_t>((c1 >> shift) & 255) * ax;
  const std::int32_t bottom = static_cast<std::int32_t>((c2 >> shift) & 255) * (256 - ax) +
                              static_cast<std::int32_t>((c3 >> shift) & 255) * ax;
  return static_cast<float>(top * (256 - ay) + bottom * ay) * kFilterUnit;
}

[[gnu::always_inline]] inline Vec4 Filter(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                                          std::uint32_t c3, std::int32_t ax, std::int32_t ay) {
  return {FilterChannel(c0, c1, c2, c3, 16, ax, ay), FilterChannel(c0, c1, c2, c3, 8, ax, ay),
          FilterChannel(c0, c1, c2, c3, 0, ax, ay), FilterChannel(c0, c1, c2, c3, 24, ax, ay)};
}

[[gnu::always_inline]] inline std::int32_t Address(std::int32_t i, std::int32_t size, std::uint32_t mode) {
  // Inside the texture every mode reads the texel itself (and wrapping a
  // size that is not a power of two divides).
  if (i >= 0 && i < size) return i;
  switch (mode) {
    case 2: {  // mirror
      std::int32_t period = 2 * size;
      std::int32_t m = ((i % period) + period) % period;
      return m < size ? m : period - 1 - m;
    }
    case 3:  // clamp
    case 4:  // border (shown as clamp)
    case 5:
      return std::clamp(i, 0, size - 1);
    default:  // wrap
      if ((size & (size - 1)) == 0) return i & (size - 1);
      return ((i % size) + size) % size;
  }
}

Vec4 Sample(const SampledTexture& t, float u, float v) {
  if (t.surface == nullptr) return {1, 1, 1, 1};
  const SurfaceDesc d = t.surface->GetDesc();
  const std::int32_t w = static_cast<std::int32_t>(d.width), h = static_cast<std::int32_t>(d.height);
  if (!std::isfinite(u) || !std::isfinite(v)) return {0, 0, 0, 0};
  // Far-off coordinates wrap or clamp the same in a bounded range.
  u = std::clamp(u, -4096.0f, 4096.0f);
  v = std::clamp(v, -4096.0f, 4096.0f);
  const float fx = u * w, fy = v * h;
  if (!t.linear) {
    std::int32_t x = Address(FloorInt(fx), w, t.address_u);
    std::int32_t y = Address(FloorInt(fy), h, t.address_v);
    if (d.format == kFormatA8R8G8B8) {
      std::uint32_t v32;
      std::memcpy(&v32, t.surface->Bits() + static_cast<std::size_t>(y) * t.surface->Pitch() + 4 * x, 4);
      return Unpack(v32);
    }
    return Unpack(Texel(t.surface, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
  }
  const float gx = fx - 0.5f, gy = fy - 0.5f;
  float x0f = FloorFloat(gx), y0f = FloorFloat(gy);
  const std::int32_t ax = SnapWeight(gx, &x0f), ay = SnapWeight(gy, &y0f);
  const std::int32_t x0 = static_cast<std::int32_t>(x0f), y0 = static_cast<std::int32_t>(y0f);
  std::uint32_t c[4];
  if (BytesPerBlock(d.format) == 0) {
    const std::uint8_t* bits = t.surface->Bits();
    const std::size_t pitch = t.surface->Pitch();
    const std::uint32_t xs[2] = {static_cast<std::uint32_t>(Address(x0, w, t.address_u)),
                                 static_cast<std::uint32_t>(Address(x0 + 1, w, t.address_u))};
    for (int row = 0; row < 2; ++row) {
      const std::uint8_t* line = bits + static_cast<std::size_t>(Address(y0 + row, h, t.address_v)) * pitch;
      for (int k = 0; k < 2; ++k) {
        if (d.format == kFormatA8R8G8B8) {
          std::memcpy(&c[2 * row + k], line + 4 * xs[k], 4);
        } else {
          c[2 * row + k] = RowTexel(d.format, line, xs[k]);
        }
      }
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      std::int32_t x = Address(x0 + (k & 1), w, t.address_u);
      std::int32_t y = Address(y0 + (k >> 1), h, t.address_v);
      c[k] = Texel(t.surface, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }
  }
  return Filter(c[0], c[1], c[2], c[3], ax, ay);
}

Vec4 VolumeTexel(const SampledTexture& t, std::int32_t x, std::int32_t y, std::int32_t z) {
  const VolumeTexture::Level& l = *t.volume;
  const std::int32_t w = static_cast<std::int32_t>(l.width), h = static_cast<std::int32_t>(l.height);
  const std::int32_t d = static_cast<std::int32_t>(l.depth);
  const std::size_t at = static_cast<std::size_t>(Address(z, d, t.address_w)) * l.slice_pitch +
                         static_cast<std::size_t>(Address(y, h, t.address_v)) * l.row_pitch;
  return Unpack(
      RowTexel(t.volume_format, l.bits.data() + at, static_cast<std::uint32_t>(Address(x, w, t.address_u))));
}

Vec4 SampleVolume(const SampledTexture& t, float u, float v, float r) {
  if (t.volume == nullptr) return {1, 1, 1, 1};
  const VolumeTexture::Level& l = *t.volume;
  if (l.width == 0 || l.height == 0 || l.depth == 0 || BytesPerPixel(t.volume_format) == 0 ||
      l.bits.size() < std::size_t{l.slice_pitch} * l.depth) {
    return {1, 1, 1, 1};
  }
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(r)) return {0, 0, 0, 0};
  const float f[3] = {std::clamp(u, -4096.0f, 4096.0f) * static_cast<float>(l.width),
                      std::clamp(v, -4096.0f, 4096.0f) * static_cast<float>(l.height),
                      std::clamp(r, -4096.0f, 4096.0f) * static_cast<float>(l.depth)};
  if (!t.linear) {
    return VolumeTexel(t, FloorInt(f[0]), FloorInt(f[1]), FloorInt(f[2]));
  }
  std::int32_t i0[3];
  float a[3];
  for (int k = 0; k < 3; ++k) {
    const float g = f[k] - 0.5f, g0 = FloorFloat(g);
    i0[k] = static_cast<std::int32_t>(g0);
    a[k] = g - g0;
  }
  // The two columns, rows and slices the corners read, addressed once.
  const std::int32_t w = static_cast<std::int32_t>(l.width), h = static_cast<std::int32_t>(l.height);
  const std::int32_t depth = static_cast<std::int32_t>(l.depth);
  std::uint32_t xs[2];
  std::size_t rows[2], slices[2];
  for (int k = 0; k < 2; ++k) {
    xs[k] = static_cast<std::uint32_t>(Address(i0[0] + k, w, t.address_u));
    rows[k] = static_cast<std::size_t>(Address(i0[1] + k, h, t.address_v)) * l.row_pitch;
    slices[k] = static_cast<std::size_t>(Address(i0[2] + k, depth, t.address_w)) * l.slice_pitch;
  }
  const bool argb = t.volume_format == kFormatA8R8G8B8;
  Vec4 sum;
  for (int corner = 0; corner < 8; ++corner) {
    const int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
    const float weight =
        (dx != 0 ? a[0] : 1 - a[0]) * (dy != 0 ? a[1] : 1 - a[1]) * (dz != 0 ? a[2] : 1 - a[2]);
    const std::uint8_t* row = l.bits.data() + slices[dz] + rows[dy];
    std::uint32_t texel;
    if (argb) {
      std::memcpy(&texel, row + 4 * xs[dx], 4);
    } else {
      texel = RowTexel(t.volume_format, row, xs[dx]);
    }
    sum = sum + Unpack(texel) * weight;
  }
  return sum;
}

// ---- pixels ----

struct PixelInput {
  Vec4 colour;
  Vec4 colour2;
  Vec4 tex;
  Vec4 shadow;
};

// The one stage of a plain textured draw (no depth, stencil, alpha test or
// blend, all channels into a 32-bit target, one point-sampled 32-bit
// texture): the same arithmetic as the general path without its per-pixel
// state look-ups.
struct SimpleStage {
  bool on = false;
  std::uint32_t colour_op = 0, alpha_op = 0;
  std::uint32_t args[4] = {};  // colour 1, colour 2, alpha 1, alpha 2: 0 diffuse, 2 texture
  bool needs_texture = false;
  const std::uint8_t* bits = nullptr;
  std::uint32_t pitch = 0;
  std::int32_t width = 0, height = 0;
  std::uint32_t address_u = 1, address_v = 1;
  std::uint8_t* target = nullptr;
  std::uint32_t target_pitch = 0;
  bool opaque_target = false;
  // Colour and alpha both the texture's, whose bytes come back unchanged
  // through the unit floats: each pixel is its texel's word.
  bool copies_texels = false;
};

// Texture 0 as a pixel path of a draw reads it: a small surface converted
// once per draw to the floats its texels unpack to, a large 32-bit one read
// in place, block-compressed ones through Sample. Every mode gives Sample's
// values.
struct FastSampler {
  enum Mode { kWhite, kTable, kArgb, kRows, kGeneral };
  Mode mode = kWhite;
  const SampledTexture* texture = nullptr;
  const Vec4* table = nullptr;
  const std::uint8_t* bits = nullptr;
  std::size_t pitch = 0;
  std::uint32_t format = 0;
  std::int32_t width = 0, height = 0;
  std::uint32_t address_u = 1, address_v = 1;
  bool linear = false;
};

// A draw without depth or stencil work into a 32-bit target whose pixels
// come from one program or one combiner stage: the per-draw states read
// once, and each covered pixel shaded, tested, blended and written in one
// pass with the general path's arithmetic.
struct FastDraw {
  enum Kind { kModulate, kColour, kConstant, kLookUp, kStage, kVertexColour };
  bool on = false;
  Kind kind = kColour;
  FastSampler sampler;
  std::vector<Vec4> table;
  std::vector<Vec4> magnified;  // a large texture's texels, converted for a draw that magnifies it
  // A small filtered texture of another format, converted to 32-bit texels.
  std::vector<std::uint32_t> words;
  // A texture too large to convert up front, converted once the draw's
  // pixels are known to outnumber its texels (see ConvertMagnified).
  bool large_table = false;
  Vec4 constant;
  std::uint32_t colour_op = 0, alpha_op = 0;
  std::uint32_t args[4] = {};
  bool second_set = false;
  // A shadow receiver: each shaded pixel then darkened as Shadowed says,
  // one pixel at a time.
  bool shadow = false;
  // A look-up whose source is a point-sampled 32-bit texture (in sampler,
  // read in place) takes its texels four pixels at a time.
  bool look_up_lanes = false;
  Vec4 factor;
  bool alpha_test = false;
  std::uint32_t alpha_func = 0, alpha_ref = 0;
  bool blend = false;
  std::uint32_t src_blend = 0, dest_blend = 0, blend_op = 0;
  std::uint32_t mask = 15;
  bool opaque_target = false;
  std::uint8_t* target = nullptr;
  std::size_t target_pitch = 0;
  // A depth test without stencil work: the depth surface's words, tested
  // and written as ShadeFragment does.
  bool depth = false;
  bool d16 = false;
  bool z_write = false;
  std::uint32_t z_func = 0;
  std::uint8_t* depth_bits = nullptr;
  std::size_t depth_pitch = 0;
  // A stencil test on a 24-bit depth surface (the words then read and
  // written as ShadeFragment does, depth test or not), one pixel at a time.
  bool stencil = false;
  std::uint32_t stencil_func = 0, stencil_ref = 0, stencil_mask = 0, stencil_write_mask = 0;
  std::uint32_t stencil_fail = 0, stencil_z_fail = 0, stencil_pass = 0;
};

struct DrawSetup {
  SimpleStage simple;
  FastDraw fast;
  const DeviceBindings* b = nullptr;
  bool pixel_program = false;
  std::uint32_t pixel_id = kProgramModulate;
  SampledTexture textures[8];
  Surface* target = nullptr;
  Surface* depth = nullptr;
  // Shadow receiving: the map on the shadow sampler and the receiver's own
  // value; the draw then interpolates all kVaryings.
  bool shadow = false;
  const Surface* shadow_map = nullptr;
  std::uint32_t shadow_tile = 0;
  int varyings = kPlainVaryings;
  // Bit k: the pixels read varying k.
  std::uint32_t read_varyings = 0;
};

Vec4 StageArgument(std::uint32_t arg, const Vec4& diffuse, const Vec4& current, const Vec4& texture,
                   const Vec4& factor, const Vec4& specular) {
  Vec4 v;
  switch (arg & 7) {
    case 0:
      v = diffuse;
      break;
    case 1:
      v = current;
      break;
    case 2:
      v = texture;
      break;
    case 3:
      v = factor;
      break;
    case 4:
      v = specular;
      break;
    default:
      v = current;
      break;
  }
  if (arg & 0x10) v = Vec4{1, 1, 1, 1} - v;
  if (arg & 0x20) v = {v.w, v.w, v.w, v.w};
  return v;
}

[[gnu::always_inline]] inline float Combine(std::uint32_t op, float a1, float a2) {
  switch (op) {
    case 2:
      return a1;
    case 3:
      return a2;
    case 4:
      return a1 * a2;
    case 5:
      return a1 * a2 * 2;
    case 6:
      return a1 * a2 * 4;
    case 7:
      return a1 + a2;
    case 8:
      return a1 + a2 - 0.5f;
    case 10:
      return a1 - a2;
    default:
      return a1 * a2;
  }
}

// A colour looked up in a volume table; without a table, the colour itself.
Vec4 LookUp(const SampledTexture& table, const Vec4& c) {
  if (table.volume == nullptr) return c;
  const VolumeTexture::Level& l = *table.volume;
  // Texel centres at both ends: 0 and 1 land on the first and last entries.
  auto at = [](float value, std::uint32_t n) {
    return (std::clamp(value, 0.0f, 1.0f) * static_cast<float>(n - 1) + 0.5f) / static_cast<float>(n);
  };
  return SampleVolume(table, at(c.x, l.width), at(c.y, l.height), at(c.z, l.depth));
}

// The texel a point-sampled 2D texture gives at (u, v), as ARGB: Sample's
// value is its Unpack.
std::uint32_t PointTexel(const SampledTexture& t, float u, float v) {
  if (t.surface == nullptr) return 0xFFFFFFFFu;
  if (!std::isfinite(u) || !std::isfinite(v)) return 0;
  const SurfaceDesc d = t.surface->GetDesc();
  const std::int32_t w = static_cast<std::int32_t>(d.width), h = static_cast<std::int32_t>(d.height);
  u = std::clamp(u, -4096.0f, 4096.0f);
  v = std::clamp(v, -4096.0f, 4096.0f);
  const std::int32_t x = Address(FloorInt(u * w), w, t.address_u);
  const std::int32_t y = Address(FloorInt(v * h), h, t.address_v);
  if (d.format == kFormatA8R8G8B8) {
    std::uint32_t v32;
    std::memcpy(&v32, t.surface->Bits() + static_cast<std::size_t>(y) * t.surface->Pitch() + 4 * x, 4);
    return v32;
  }
  return Texel(t.surface, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// A draw's colour look-ups by source texel: with a point-sampled source the
// result is a function of the texel alone, and neighbouring pixels mostly
// share theirs. One per part of a draw.
struct LookUpCache {
  static constexpr std::uint32_t kEntries = 1024;
  std::uint32_t key[kEntries];
  Vec4 value[kEntries];
  // The value's bytes as the lanes store them (B, G, R, A from the low
  // byte up), kept by the paths that fill it four pixels at a time.
  std::uint32_t word[kEntries];
  bool filled[kEntries] = {};
};

Vec4 GradeColour(const DrawSetup& s, const Vec4& source);

Vec4 ColourLookUp(const DrawSetup& s, const PixelInput& in, LookUpCache* cache) {
  if (!s.textures[0].linear && s.textures[0].volume == nullptr) {
    const std::uint32_t texel = PointTexel(s.textures[0], in.tex.x, in.tex.y);
    const std::uint32_t slot = (texel * 2654435761u) >> 22;
    if (!cache->filled[slot] || cache->key[slot] != texel) {
      cache->key[slot] = texel;
      cache->value[slot] = GradeColour(s, Unpack(texel));
      cache->filled[slot] = true;
    }
    return cache->value[slot];
  }
  return GradeColour(s, Sample(s.textures[0], in.tex.x, in.tex.y));
}

Vec4 GradeColour(const DrawSetup& s, const Vec4& source) {
  const float* k = &s.b->pixel_constants[4 * kPixelBlockRegister];
  // A mix of 0 adds exactly 0 (every look-up is finite), so the look-ups it
  // would mix in are left out: the same bytes for less work.
  const float amount = std::clamp(k[3], 0.0f, 1.0f);
  if (amount == 0.0f && std::isfinite(source.x) && std::isfinite(source.y) && std::isfinite(source.z)) {
    Vec4 out = source;
    out.w = source.w;
    return Clamp01(out);
  }
  const Vec4 first = LookUp(s.textures[1], source);
  const float blend = std::clamp(k[2], 0.0f, 1.0f);
  const Vec4 second = blend == 0.0f ? first : LookUp(s.textures[2], source);
  const Vec4 graded = first + (second - first) * blend;
  Vec4 out = source + (graded - source) * amount;
  out.w = source.w;
  return Clamp01(out);
}

// Darkens a receiver's pixel where the shadow map holds another caster.
Vec4 Shadowed(const DrawSetup& s, const PixelInput& in, const Vec4& c) {
  const Vec4& p = in.shadow;
  if (!(p.w > 0)) return c;
  const float u = (p.x / p.w + 1.0f) * 0.5f, v = (1.0f - p.y / p.w) * 0.5f;
  if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) return c;
  const SurfaceDesc d = s.shadow_map->GetDesc();
  const std::uint32_t x = std::min(static_cast<std::uint32_t>(u * static_cast<float>(d.width)), d.width - 1);
  const std::uint32_t y =
      std::min(static_cast<std::uint32_t>(v * static_cast<float>(d.height)), d.height - 1);
  auto code_at = [&](std::uint32_t tx, std::uint32_t ty) {
    const std::uint32_t texel = Texel(s.shadow_map, tx, ty);
    return ((texel >> 16) & 255) + 64 * ((texel >> 8) & 255);
  };
  const std::uint32_t code = code_at(x, y);
  if (code == 0 || code == s.shadow_tile) return c;
  // A face that stands edge-on to the light (a wall, the side of a ball)
  // samples the rim of its own caster's footprint, where rounding picks the
  // neighbour's texel: its own code one texel away keeps it lit.
  for (std::uint32_t ty = y > 0 ? y - 1 : 0; ty <= std::min(y + 1, d.height - 1); ++ty) {
    for (std::uint32_t tx = x > 0 ? x - 1 : 0; tx <= std::min(x + 1, d.width - 1); ++tx) {
      if (code_at(tx, ty) == s.shadow_tile) return c;
    }
  }
  return {c.x * kShadowDarkening, c.y * kShadowDarkening, c.z * kShadowDarkening, c.w};
}

Vec4 ShadePixel(const DrawSetup& s, const PixelInput& in, LookUpCache* cache) {
  const DeviceBindings& b = *s.b;
  if (s.pixel_program) {
    Vec4 c = in.colour;
    if (s.pixel_id == kProgramColourLookUp) {
      c = ColourLookUp(s, in, cache);
    } else if (s.pixel_id == kProgramShadowId) {
      const float* id = &b.pixel_constants[4 * kPixelBlockRegister];
      c = Clamp01({id[0], id[1], id[2], id[3]});
    } else {
      if (s.pixel_id == kProgramModulate) c = c * Sample(s.textures[0], in.tex.x, in.tex.y);
      c = Clamp01(c * 2.0f);
    }
    return s.shadow ? Shadowed(s, in, c) : c;
  }
  const Vec4 factor = Unpack(b.render_states[kRsTextureFactor]);
  Vec4 current = in.colour;
  for (int stage = 0; stage < 8; ++stage) {
    const auto& st = b.stage_states[stage];
    std::uint32_t colour_op = st[kTssColourOp];
    if (colour_op <= 1) break;
    const std::uint32_t coord = st[kTssTexCoordIndex] & 1;
    const Vec4 tex =
        Sample(s.textures[stage], coord == 0 ? in.tex.x : in.tex.z, coord == 0 ? in.tex.y : in.tex.w);
    const Vec4 diffuse = in.colour;
    Vec4 c1 = StageArgument(st[kTssColourArg1], diffuse, current, tex, factor, in.colour2);
    Vec4 c2 = StageArgument(st[kTssColourArg2], diffuse, current, tex, factor, in.colour2);
    Vec4 a1 = StageArgument(st[kTssAlphaArg1], diffuse, current, tex, factor, in.colour2);
    Vec4 a2 = StageArgument(st[kTssAlphaArg2], diffuse, current, tex, factor, in.colour2);
    std::uint32_t alpha_op = st[kTssAlphaOp];
    Vec4 next{Combine(colour_op, c1.x, c2.x), Combine(colour_op, c1.y, c2.y), Combine(colour_op, c1.z, c2.z),
              alpha_op <= 1 ? current.w : Combine(alpha_op, a1.w, a2.w)};
    current = Clamp01(next);
  }
  return current;
}

bool Compare(std::uint32_t func, std::uint32_t value, std::uint32_t reference) {
  switch (func) {
    case 1:
      return false;
    case 2:
      return value < reference;
    case 3:
      return value == reference;
    case 4:
      return value <= reference;
    case 5:
      return value > reference;
    case 6:
      return value != reference;
    case 7:
      return value >= reference;
    default:
      return true;
  }
}

Vec4 BlendFactor(std::uint32_t factor, const Vec4& src, const Vec4& dst) {
  switch (factor) {
    case 1:
      return {0, 0, 0, 0};
    case 3:
      return src;
    case 4:
      return Vec4{1, 1, 1, 1} - src;
    case 5:
      return {src.w, src.w, src.w, src.w};
    case 6:
      return Vec4{1, 1, 1, 1} - Vec4{src.w, src.w, src.w, src.w};
    case 7:
      return {dst.w, dst.w, dst.w, dst.w};
    case 8:
      return Vec4{1, 1, 1, 1} - Vec4{dst.w, dst.w, dst.w, dst.w};
    case 9:
      return dst;
    case 10:
      return Vec4{1, 1, 1, 1} - dst;
    case 11: {
      float f = std::min(src.w, 1 - dst.w);
      return {f, f, f, 1};
    }
    default:
      return {1, 1, 1, 1};
  }
}

// The blend unit: source and destination weighted by their factors, combined
// by the operation, then clamped.
Vec4 BlendColours(std::uint32_t src_blend, std::uint32_t dest_blend, std::uint32_t blend_op, Vec4 colour,
                  const Vec4& dst) {
  const Vec4 sf = BlendFactor(src_blend, colour, dst) * colour;
  const Vec4 df = BlendFactor(dest_blend, colour, dst) * dst;
  switch (blend_op) {
    case 2:
      colour = sf - df;
      break;
    case 3:
      colour = df - sf;
      break;
    case 4:
      colour = {std::min(colour.x, dst.x), std::min(colour.y, dst.y), std::min(colour.z, dst.z),
                std::min(colour.w, dst.w)};
      break;
    case 5:
      colour = {std::max(colour.x, dst.x), std::max(colour.y, dst.y), std::max(colour.z, dst.z),
                std::max(colour.w, dst.w)};
      break;
    default:
      colour = sf + df;
      break;
  }
  return Clamp01(colour);
}

[[gnu::always_inline]] inline std::uint32_t ToByte(float v) {
  // Floor, not round: a texel times the neutral colour doubled comes back unchanged.
  return static_cast<std::uint32_t>(std::clamp(v * 255.0f + 0.001f, 0.0f, 255.0f));
}

bool ReadPixel(const Surface* s, std::uint32_t x, std::uint32_t y, Vec4* out) {
  const SurfaceDesc d = s->GetDesc();
  if (d.format != kFormatA8R8G8B8 && d.format != kFormatX8R8G8B8 && d.format != kFormatR5G6B5 &&
      d.format != kFormatX1R5G5B5 && d.format != kFormatA1R5G5B5 && d.format != kFormatA4R4G4B4) {
    return false;
  }
  *out = Unpack(Texel(s, x, y));
  return true;
}

void WritePixel(Surface* s, std::uint32_t x, std::uint32_t y, const Vec4& c, std::uint32_t mask) {
  const SurfaceDesc d = s->GetDesc();
  std::uint8_t* p = Access::Bits(s).data() + static_cast<std::size_t>(y) * s->Pitch();
  std::uint32_t r = ToByte(c.x), g = ToByte(c.y), b = ToByte(c.z), a = ToByte(c.w);
  if (d.format == kFormatA8R8G8B8 || d.format == kFormatX8R8G8B8) {
    std::uint8_t* q = p + 4 * x;
    if (mask & 4) q[0] = static_cast<std::uint8_t>(b);
    if (mask & 2) q[1] = static_cast<std::uint8_t>(g);
    if (mask & 1) q[2] = static_cast<std::uint8_t>(r);
    if (mask & 8) q[3] = static_cast<std::uint8_t>(d.format == kFormatX8R8G8B8 ? 255 : a);
    return;
  }
  Vec4 old;
  if (!ReadPixel(s, x, y, &old)) return;
  if (!(mask & 1)) r = ToByte(old.x);
  if (!(mask & 2)) g = ToByte(old.y);
  if (!(mask & 4)) b = ToByte(old.z);
  if (!(mask & 8)) a = ToByte(old.w);
  std::uint32_t v;
  switch (d.format) {
    case kFormatR5G6B5:
      v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      break;
    case kFormatA4R4G4B4:
      v = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
      break;
    default:
      v = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      break;
  }
  p[2 * x] = static_cast<std::uint8_t>(v);
  p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t StencilOp(std::uint32_t op, std::uint32_t value, std::uint32_t reference) {
  switch (op) {
    case 2:
      return 0;
    case 3:
      return reference & 255;
    case 4:
      return std::min(value + 1, 255u);
    case 5:
      return value == 0 ? 0 : value - 1;
    case 6:
      return ~value & 255;
    case 7:
      return (value + 1) & 255;
    case 8:
      return (value - 1) & 255;
    default:
      return value;
  }
}

// A pixel's depth in the surface's 16 or 24 bits: clamped to 0..1, and 0
// for a NaN (which no conversion defines), in every path alike.
std::uint32_t DepthWord(float z, bool d16) {
  if (std::isnan(z)) return 0;
  const float zc = std::clamp(z, 0.0f, 1.0f);
  return d16 ? static_cast<std::uint32_t>(zc * 0xFFFF) : static_cast<std::uint32_t>(zc * 0xFFFFFF);
}

void ShadeFragment(const DrawSetup& s, std::uint32_t x, std::uint32_t y, float z, const PixelInput& in,
                   LookUpCache* cache) {
  const DeviceBindings& b = *s.b;
  const auto& rs = b.render_states;
  // Depth and stencil.
  std::uint8_t* depth_word = nullptr;
  std::uint32_t stored_depth = 0, stencil = 0;
  const bool d16 = s.depth != nullptr && s.depth->GetDesc().format == kFormatD16;
  // Without a depth or stencil test the word is neither read nor written.
  if (s.depth != nullptr && (rs[kRsZEnable] != 0 || (!d16 && rs[kRsStencilEnable] != 0))) {
    depth_word =
        Access::Bits(s.depth).data() + static_cast<std::size_t>(y) * s.depth->Pitch() + x * (d16 ? 2 : 4);
    if (d16) {
      stored_depth = depth_word[0] | (depth_word[1] << 8);
    } else {
      std::uint32_t v;
      std::memcpy(&v, depth_word, 4);
      stored_depth = v & 0xFFFFFF;
      stencil = v >> 24;
    }
  }
  const std::uint32_t depth = DepthWord(z, d16);
  const bool depth_test = depth_word != nullptr && rs[kRsZEnable] != 0;
  const bool stencil_test = depth_word != nullptr && !d16 && rs[kRsStencilEnable] != 0;
  std::uint32_t new_stencil = stencil;
  // The alpha test comes before the stencil and depth tests: a pixel it
  // drops changes no stencil.
  const bool alpha_first = stencil_test && rs[kRsAlphaTestEnable] != 0;
  Vec4 colour;
  if (alpha_first) {
    colour = ShadePixel(s, in, cache);
    if (!Compare(rs[kRsAlphaFunc], ToByte(colour.w), rs[kRsAlphaRef] & 255)) return;
  }
  if (stencil_test) {
    const std::uint32_t mask = rs[kRsStencilMask] & 255;
    const std::uint32_t ref = rs[kRsStencilRef] & 255;
    if (!Compare(rs[kRsStencilFunc], ref & mask, stencil & mask)) {
      new_stencil = StencilOp(rs[kRsStencilFail], stencil, ref);
      const std::uint32_t wm = rs[kRsStencilWriteMask] & 255;
      std::uint32_t v = stored_depth | (((stencil & ~wm) | (new_stencil & wm)) << 24);
      std::memcpy(depth_word, &v, 4);
      return;
    }
  }
  if (depth_test && !Compare(rs[kRsZFunc], depth, stored_depth)) {
    if (stencil_test) {
      new_stencil = StencilOp(rs[kRsStencilZFail], stencil, rs[kRsStencilRef]);
      const std::uint32_t wm = rs[kRsStencilWriteMask] & 255;
      std::uint32_t v = stored_depth | (((stencil & ~wm) | (new_stencil & wm)) << 24);
      std::memcpy(depth_word, &v, 4);
    }
    return;
  }
  if (!alpha_first) {
    colour = ShadePixel(s, in, cache);
    if (rs[kRsAlphaTestEnable] != 0 && !Compare(rs[kRsAlphaFunc], ToByte(colour.w), rs[kRsAlphaRef] & 255))
      return;
  }
  if (stencil_test) new_stencil = StencilOp(rs[kRsStencilPass], stencil, rs[kRsStencilRef]);
  if (depth_word != nullptr) {
    const bool write_depth = depth_test && rs[kRsZWriteEnable] != 0;
    if (d16) {
      if (write_depth) {
        depth_word[0] = static_cast<std::uint8_t>(depth);
        depth_word[1] = static_cast<std::uint8_t>(depth >> 8);
      }
    } else if (write_depth || stencil_test) {
      const std::uint32_t wm = stencil_test ? rs[kRsStencilWriteMask] & 255 : 0;
      std::uint32_t v = (write_depth ? depth : stored_depth) | (((stencil & ~wm) | (new_stencil & wm)) << 24);
      std::memcpy(depth_word, &v, 4);
    }
  }
  if (s.target == nullptr) return;
  const std::uint32_t mask = rs[kRsColourWriteEnable] & 15;
  if (mask == 0) return;
  if (rs[kRsAlphaBlendEnable] != 0) {
    Vec4 dst;
    const std::uint32_t target_format = s.target->GetDesc().format;
    if (target_format == kFormatA8R8G8B8 || target_format == kFormatX8R8G8B8) {
      std::uint32_t v32;
      std::memcpy(&v32, s.target->Bits() + static_cast<std::size_t>(y) * s.target->Pitch() + 4 * x, 4);
      dst = Unpack(target_format == kFormatX8R8G8B8 ? v32 | 0xFF000000u : v32);
    } else if (!ReadPixel(s.target, x, y, &dst)) {
      return;
    }
    colour = BlendColours(rs[kRsSrcBlend], rs[kRsDestBlend], rs[kRsBlendOp], colour, dst);
  }
  WritePixel(s.target, x, y, colour, mask);
}

// ---- triangles ----

struct ScreenVertex {
  float x, y, z, inv_w;
  float v[kVaryings];  // varyings divided by w
};

void Lerp(const VertexOut& a, const VertexOut& b, float t, VertexOut* out) {
  const float* pa = &a.pos.x;
  const float* pb = &b.pos.x;
  float* po = &out->pos.x;
  for (int i = 0; i < 4 + kVaryings; ++i) po[i] = pa[i] + (pb[i] - pa[i]) * t;
}

// Clips against z >= 0 and z <= w (and w > 0); at most 9 points remain.
int ClipPolygon(const VertexOut in[3], VertexOut out[9]) {
  VertexOut buffer_a[9], buffer_b[9];
  int n = 3;
  for (int i = 0; i < 3; ++i) buffer_a[i] = in[i];
  VertexOut* src = buffer_a;
  VertexOut* dst = buffer_b;
  for (int plane = 0; plane < 3; ++plane) {
    auto distance = [plane](const VertexOut& v) {
      if (plane == 0) return v.pos.z;
      if (plane == 1) return v.pos.w - v.pos.z;
      return v.pos.w - 1e-6f;
    };
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const VertexOut& a = src[i];
      const VertexOut& b = src[(i + 1) % n];
      float da = distance(a), db = distance(b);
      if (da >= 0) dst[m++] = a;
      if ((da >= 0) != (db >= 0) && m < 9) {
        Lerp(a, b, da / (da - db), &dst[m]);
        ++m;
      }
      if (m >= 9) break;
    }
    n = m;
    std::swap(src, dst);
    if (n < 3) return 0;
  }
  for (int i = 0; i < n; ++i) out[i] = src[i];
  return n;
}

// One edge's function along a pixel row, E(px) = row - slope * (px - base),
// positive inside when the edge runs from e0 to e1 of a clockwise (y down)
// triangle. A triangle beside it walks the same edge from e1 to e0; both
// evaluate it from the same end, the one first in (y, x) order, and the
// second negates the result, which is exact: a pixel centre on the edge then
// gets 0 from both, and the top-left rule gives it to one of them, where
// evaluating from each triangle's own end could round it out of both.
inline void EdgeRow(const ScreenVertex& e0, const ScreenVertex& e1, float py, float* row, float* slope,
                    float* base) {
  const bool forward = e0.y < e1.y || (e0.y == e1.y && e0.x <= e1.x);
  const ScreenVertex& p = forward ? e0 : e1;
  const ScreenVertex& q = forward ? e1 : e0;
  const float r = (q.x - p.x) * (py - p.y), k = q.y - p.y;
  *row = forward ? r : -r;
  *slope = forward ? k : -k;
  *base = p.x;
}

bool TopLeft(float ax, float ay, float bx, float by) {
  // With y down and clockwise triangles: a top edge runs right, a left edge runs up.
  return (ay == by && bx > ax) || (by < ay);
}

[[maybe_unused]] inline void ShadeSimple(const SimpleStage& st, std::int32_t x, std::int32_t y,
                                         const float* v) {
  const Vec4 diffuse{v[0], v[1], v[2], v[3]};
  Vec4 tex{1, 1, 1, 1};
  if (st.needs_texture) {
    if (st.bits == nullptr) {
      tex = {1, 1, 1, 1};
    } else if (!std::isfinite(v[8]) || !std::isfinite(v[9])) {
      tex = {0, 0, 0, 0};
    } else {
      const float u = std::clamp(v[8], -4096.0f, 4096.0f), t = std::clamp(v[9], -4096.0f, 4096.0f);
      const std::int32_t tx = Address(FloorInt(u * st.width), st.width, st.address_u);
      const std::int32_t ty = Address(FloorInt(t * st.height), st.height, st.address_v);
      std::uint32_t texel;
      std::memcpy(&texel,
                  st.bits + static_cast<std::size_t>(ty) * st.pitch + 4 * static_cast<std::size_t>(tx), 4);
      tex = Unpack(texel);
    }
  }
  const Vec4& c1 = st.args[0] == 2 ? tex : diffuse;
  const Vec4& c2 = st.args[1] == 2 ? tex : diffuse;
  const Vec4& a1 = st.args[2] == 2 ? tex : diffuse;
  const Vec4& a2 = st.args[3] == 2 ? tex : diffuse;
  const Vec4 out = Clamp01({Combine(st.colour_op, c1.x, c2.x), Combine(st.colour_op, c1.y, c2.y),
                            Combine(st.colour_op, c1.z, c2.z),
                            st.alpha_op <= 1 ? diffuse.w : Combine(st.alpha_op, a1.w, a2.w)});
  std::uint8_t* q =
      st.target + static_cast<std::size_t>(y) * st.target_pitch + 4 * static_cast<std::size_t>(x);
  q[0] = static_cast<std::uint8_t>(ToByte(out.z));
  q[1] = static_cast<std::uint8_t>(ToByte(out.y));
  q[2] = static_cast<std::uint8_t>(ToByte(out.x));
  q[3] = static_cast<std::uint8_t>(st.opaque_target ? 255 : ToByte(out.w));
}

// The span loops below are plain float arithmetic (no fused operations),
// so a processor with wider registers runs them wider for the same values.
// Not under ThreadSanitizer: the clones' resolver runs before its runtime is
// up and the program dies at load.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(__SANITIZE_THREAD__)
#define ZANVIL_SPAN_LOOPS_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define ZANVIL_SPAN_LOOPS_WIDE
#endif

// A modulated triangle whose corners all have colour channels (kZeroColour)
// or all four channels (kZeroAll) of exactly 0, and a moderate 1/w that
// keeps every covered pixel's w finite, so the interpolated zeros stay
// zeros: zero times any finite texel is zero (its sign never reaches a
// byte), and the texture's alpha, or nothing of it, is read.
enum ZeroCorners : std::uint8_t { kZeroNone, kZeroColour, kZeroAll };

// A run of a span's pixels: what each needs before it is shaded.
constexpr int kRun = 64;
// The sampled texture colour of each covered pixel of a run, one channel an
// array: SampleLanes' operations channel by channel, so the same floats.
struct RunTexels {
  alignas(16) float c[4][kRun];
  alignas(16) std::int32_t covered[kRun];
  std::uint8_t* depth_word[kRun];
  std::uint32_t depth[kRun];
  // Each pixel's bytes where the run stores a look-up's colour unchanged.
  alignas(16) std::uint32_t word[kRun];
};

struct SpanRun {
  alignas(32) float w0[kRun], w1[kRun], w2[kRun];
  alignas(32) float z[kRun], inv_w[kRun], w[kRun];
  // The barycentric weights, worked out once for every varying.
  alignas(32) float l0[kRun], l1[kRun], l2[kRun];
  alignas(32) float v[kVaryings][kRun];
  LookUpCache look_ups;
  RunTexels texels;
};

[[gnu::always_inline]] inline Vec4 FastTexel(const FastSampler& f, std::int32_t x, std::int32_t y) {
  if (f.mode == FastSampler::kTable) return f.table[static_cast<std::size_t>(y) * f.width + x];
  const std::uint8_t* row = f.bits + static_cast<std::size_t>(y) * f.pitch;
  if (f.mode == FastSampler::kArgb) {
    std::uint32_t v32;
    std::memcpy(&v32, row + 4 * static_cast<std::size_t>(x), 4);
    return Unpack(v32);
  }
  return Unpack(RowTexel(f.format, row, static_cast<std::uint32_t>(x)));
}

// One texel's word for the filtering paths, whose samplers read texels in
// place (or from a converted copy of them), never from the float table.
[[gnu::always_inline]] inline std::uint32_t FastWord(const FastSampler& f, std::int32_t x, std::int32_t y) {
  const std::uint8_t* row = f.bits + static_cast<std::size_t>(y) * f.pitch;
  if (f.mode == FastSampler::kArgb) {
    std::uint32_t v32;
    std::memcpy(&v32, row + 4 * static_cast<std::size_t>(x), 4);
    return v32;
  }
  return RowTexel(f.format, row, static_cast<std::uint32_t>(x));
}

// The four texels a filtered sample at (fx, fy) (the coordinate scaled by
// the size) reads, and its weights.
struct FilterTexels {
  std::uint32_t c[4];
  std::int32_t ax, ay;
};

[[gnu::always_inline]] inline FilterTexels FastFilterTexels(const FastSampler& f, float fx, float fy) {
  const float gx = fx - 0.5f, gy = fy - 0.5f;
  float x0f = FloorFloat(gx), y0f = FloorFloat(gy);
  FilterTexels t;
  t.ax = SnapWeight(gx, &x0f);
  t.ay = SnapWeight(gy, &y0f);
  const std::int32_t x0 = static_cast<std::int32_t>(x0f), y0 = static_cast<std::int32_t>(y0f);
  const std::int32_t xa = Address(x0, f.width, f.address_u), xb = Address(x0 + 1, f.width, f.address_u);
  const std::int32_t ya = Address(y0, f.height, f.address_v), yb = Address(y0 + 1, f.height, f.address_v);
  t.c[0] = FastWord(f, xa, ya);
  t.c[1] = FastWord(f, xb, ya);
  t.c[2] = FastWord(f, xa, yb);
  t.c[3] = FastWord(f, xb, yb);
  return t;
}

[[gnu::always_inline]] inline Vec4 FastFilter(const FastSampler& f, float fx, float fy) {
  const FilterTexels t = FastFilterTexels(f, fx, fy);
  return Filter(t.c[0], t.c[1], t.c[2], t.c[3], t.ax, t.ay);
}

// Sample's value at (u, v).
[[gnu::always_inline]] inline Vec4 FastSample(const FastSampler& f, float u, float v) {
  if (f.mode == FastSampler::kWhite) return {1, 1, 1, 1};
  if (f.mode == FastSampler::kGeneral) return Sample(*f.texture, u, v);
  if (!std::isfinite(u) || !std::isfinite(v)) return {0, 0, 0, 0};
  u = std::clamp(u, -4096.0f, 4096.0f);
  v = std::clamp(v, -4096.0f, 4096.0f);
  const std::int32_t w = f.width, h = f.height;
  const float fx = u * w, fy = v * h;
  if (!f.linear) {
    return FastTexel(f, Address(FloorInt(fx), w, f.address_u), Address(FloorInt(fy), h, f.address_v));
  }
  return FastFilter(f, fx, fy);
}

// ShadePixel for a fast draw's kind, from the run's varyings at pixel i.
template <FastDraw::Kind kKind>
[[gnu::always_inline]] inline Vec4 FastShade(const DrawSetup& s, const SpanRun& r, int i,
                                             LookUpCache* cache) {
  const FastDraw& f = s.fast;
  const Vec4 colour{r.v[0][i], r.v[1][i], r.v[2][i], r.v[3][i]};
  if constexpr (kKind == FastDraw::kModulate) {
    const Vec4 c = colour * FastSample(f.sampler, r.v[8][i], r.v[9][i]);
    return Clamp01(c * 2.0f);
  } else if constexpr (kKind == FastDraw::kColour) {
    return Clamp01(colour * 2.0f);
  } else if constexpr (kKind == FastDraw::kConstant) {
    return f.constant;
  } else if constexpr (kKind == FastDraw::kVertexColour) {
    return colour;
  } else if constexpr (kKind == FastDraw::kLookUp) {
    PixelInput in;
    in.colour = colour;
    in.tex = {r.v[8][i], r.v[9][i], 0, 0};
    return ColourLookUp(s, in, cache);
  } else {
    const Vec4 tex = f.second_set ? FastSample(f.sampler, r.v[10][i], r.v[11][i])
                                  : FastSample(f.sampler, r.v[8][i], r.v[9][i]);
    const Vec4 specular{r.v[4][i], r.v[5][i], r.v[6][i], r.v[7][i]};
    const Vec4 c1 = StageArgument(f.args[0], colour, colour, tex, f.factor, specular);
    const Vec4 c2 = StageArgument(f.args[1], colour, colour, tex, f.factor, specular);
    const Vec4 a1 = StageArgument(f.args[2], colour, colour, tex, f.factor, specular);
    const Vec4 a2 = StageArgument(f.args[3], colour, colour, tex, f.factor, specular);
    const Vec4 next{Combine(f.colour_op, c1.x, c2.x), Combine(f.colour_op, c1.y, c2.y),
                    Combine(f.colour_op, c1.z, c2.z),
                    f.alpha_op <= 1 ? colour.w : Combine(f.alpha_op, a1.w, a2.w)};
    return Clamp01(next);
  }
}

// ShadeFragment's depth test for a fast draw's pixel: false when it fails;
// else the word's address and the depth to write once the pixel is drawn.
[[gnu::always_inline]] inline bool FastDepthPasses(const FastDraw& f, std::int32_t x, std::int32_t y, float z,
                                                   std::uint8_t** word, std::uint32_t* depth) {
  std::uint8_t* w = f.depth_bits + static_cast<std::size_t>(y) * f.depth_pitch +
                    static_cast<std::size_t>(x) * (f.d16 ? 2 : 4);
  std::uint32_t stored;
  if (f.d16) {
    stored = w[0] | (w[1] << 8);
  } else {
    std::uint32_t v;
    std::memcpy(&v, w, 4);
    stored = v & 0xFFFFFF;
  }
  *depth = DepthWord(z, f.d16);
  *word = w;
  return Compare(f.z_func, *depth, stored);
}

// The depth word of a drawn pixel: the new depth with the stencil byte kept.
[[gnu::always_inline]] inline void FastDepthWrite(const FastDraw& f, std::uint8_t* w, std::uint32_t depth) {
  if (!f.z_write) return;
  if (f.d16) {
    w[0] = static_cast<std::uint8_t>(depth);
    w[1] = static_cast<std::uint8_t>(depth >> 8);
    return;
  }
  std::uint32_t v;
  std::memcpy(&v, w, 4);
  v = depth | (v & 0xFF000000u);
  std::memcpy(w, &v, 4);
}

// A fast draw's depth word under a stencil test: where it is, what it
// holds, and the pixel's depth.
struct StencilWord {
  std::uint8_t* at;
  std::uint32_t stored_depth, stencil, depth;
};

// The word with the stencil a test leaves (through the write mask) and the depth given.
[[gnu::always_inline]] inline void StoreStencil(const FastDraw& f, const StencilWord& w, std::uint32_t depth,
                                                std::uint32_t new_stencil) {
  const std::uint32_t wm = f.stencil_write_mask;
  const std::uint32_t v = depth | (((w.stencil & ~wm) | (new_stencil & wm)) << 24);
  std::memcpy(w.at, &v, 4);
}

// ShadeFragment's stencil and depth tests: false when the pixel is not
// drawn, once the stencil the failed test leaves is written.
[[gnu::always_inline]] inline bool FastStencilPasses(const FastDraw& f, std::int32_t x, std::int32_t y,
                                                     float z, StencilWord* w) {
  w->at = f.depth_bits + static_cast<std::size_t>(y) * f.depth_pitch + 4 * static_cast<std::size_t>(x);
  std::uint32_t v;
  std::memcpy(&v, w->at, 4);
  w->stored_depth = v & 0xFFFFFF;
  w->stencil = v >> 24;
  w->depth = f.depth ? DepthWord(z, false) : 0;
  const std::uint32_t ref = f.stencil_ref & 255;
  if (!Compare(f.stencil_func, ref & f.stencil_mask, w->stencil & f.stencil_mask)) {
    StoreStencil(f, *w, w->stored_depth, StencilOp(f.stencil_fail, w->stencil, ref));
    return false;
  }
  if (f.depth && !Compare(f.z_func, w->depth, w->stored_depth)) {
    StoreStencil(f, *w, w->stored_depth, StencilOp(f.stencil_z_fail, w->stencil, f.stencil_ref));
    return false;
  }
  return true;
}

// The word of a drawn pixel: the pass operation's stencil, and its depth where written.
[[gnu::always_inline]] inline void FastStencilWrite(const FastDraw& f, const StencilWord& w) {
  StoreStencil(f, w, f.depth && f.z_write ? w.depth : w.stored_depth,
               StencilOp(f.stencil_pass, w.stencil, f.stencil_ref));
}

#if defined(__SSE2__)
// One pixel's colour in the lanes of a register (red, green, blue, alpha,
// Vec4's order): each lane sees the scalar code's operations, so the same
// values.
[[gnu::always_inline]] inline __m128 Lanes(const Vec4& v) { return _mm_loadu_ps(&v.x); }

[[gnu::always_inline]] inline Vec4 FromLanes(__m128 v) {
  Vec4 out;
  _mm_storeu_ps(&out.x, v);
  return out;
}

// Clamp01 lane by lane: max(0, a) and min(1, a) keep a NaN as std::clamp does.
[[gnu::always_inline]] inline __m128 Clamp01Lanes(__m128 a) {
  return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), a));
}

// Unpack: the byte over 255 read from the table, which holds the division's
// values (four loads cost less than a vector division).
[[gnu::always_inline]] inline __m128 UnpackLanes(std::uint32_t argb) {
  const float* u = kByteUnits.v;
  return _mm_setr_ps(u[(argb >> 16) & 255], u[(argb >> 8) & 255], u[argb & 255], u[argb >> 24]);
}

// Filter of one sample in the lanes of a register: the channels of the
// texels in 16-bit lanes, the left and right ones weighted and added (each
// sum at most 255 * 256), then the rows mixed in floats; the same whole
// numbers as Filter's, so the same floats.
[[gnu::always_inline]] inline __m128 FilterOneInLanes(const FilterTexels& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.c));
  const __m128i rx = _mm_set1_epi16(static_cast<short>(256 - t.ax)),
                ax = _mm_set1_epi16(static_cast<short>(t.ax));
  const __m128i weights = _mm_unpacklo_epi64(rx, ax);
  const __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi8(words, zero), weights);
  const __m128i bottom = _mm_mullo_epi16(_mm_unpackhi_epi8(words, zero), weights);
  // Left plus right, in the low four 16-bit lanes (blue, green, red, alpha).
  const __m128i top_sum = _mm_add_epi16(top, _mm_unpackhi_epi64(top, top));
  const __m128i bottom_sum = _mm_add_epi16(bottom, _mm_unpackhi_epi64(bottom, bottom));
  const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(top_sum, zero)),
                                           _mm_set1_ps(static_cast<float>(256 - t.ay))),
                                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bottom_sum, zero)),
                                           _mm_set1_ps(static_cast<float>(t.ay))));
  const __m128 bgra = _mm_mul_ps(sum, _mm_set1_ps(kFilterUnit));
  return _mm_shuffle_ps(bgra, bgra, _MM_SHUFFLE(3, 0, 1, 2));
}

[[gnu::always_inline]] inline __m128 TexelLanes(const FastSampler& f, std::int32_t x, std::int32_t y) {
  if (f.mode == FastSampler::kTable) return Lanes(f.table[static_cast<std::size_t>(y) * f.width + x]);
  const std::uint8_t* row = f.bits + static_cast<std::size_t>(y) * f.pitch;
  if (f.mode == FastSampler::kArgb) {
    std::uint32_t v32;
    std::memcpy(&v32, row + 4 * static_cast<std::size_t>(x), 4);
    return UnpackLanes(v32);
  }
  return UnpackLanes(RowTexel(f.format, row, static_cast<std::uint32_t>(x)));
}

// FastSample in lanes.
[[gnu::always_inline]] inline __m128 SampleLanes(const FastSampler& f, float u, float v) {
  if (f.mode == FastSampler::kWhite) return _mm_set1_ps(1.0f);
  if (f.mode == FastSampler::kGeneral) return Lanes(Sample(*f.texture, u, v));
  if (!std::isfinite(u) || !std::isfinite(v)) return _mm_setzero_ps();
  u = std::clamp(u, -4096.0f, 4096.0f);
  v = std::clamp(v, -4096.0f, 4096.0f);
  const std::int32_t w = f.width, h = f.height;
  const float fx = u * w, fy = v * h;
  if (!f.linear) {
    return TexelLanes(f, Address(FloorInt(fx), w, f.address_u), Address(FloorInt(fy), h, f.address_v));
  }
  const FilterTexels t = FastFilterTexels(f, fx, fy);
  return FilterOneInLanes(t);
}

// BlendFactor in lanes.
[[gnu::always_inline]] inline __m128 BlendFactorLanes(std::uint32_t factor, __m128 src, __m128 dst) {
  const __m128 one = _mm_set1_ps(1.0f);
  switch (factor) {
    case 1:
      return _mm_setzero_ps();
    case 3:
      return src;
    case 4:
      return _mm_sub_ps(one, src);
    case 5:
      return _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3));
    case 6:
      return _mm_sub_ps(one, _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3)));
    case 7:
      return _mm_shuffle_ps(dst, dst, _MM_SHUFFLE(3, 3, 3, 3));
    case 8:
      return _mm_sub_ps(one, _mm_shuffle_ps(dst, dst, _MM_SHUFFLE(3, 3, 3, 3)));
    case 9:
      return dst;
    case 10:
      return _mm_sub_ps(one, dst);
    case 11:
      return Lanes(BlendFactor(factor, FromLanes(src), FromLanes(dst)));
    default:
      return one;
  }
}

// WritePixel into a 32-bit target: ToByte in lanes, then the bytes in the
// target's B, G, R, A order (alpha 255 in an opaque target).
[[gnu::always_inline]] inline void StoreLanes(std::uint8_t* q, __m128 colour, std::uint32_t mask,
                                              std::uint32_t opaque) {
  const __m128 scaled = _mm_add_ps(_mm_mul_ps(colour, _mm_set1_ps(255.0f)), _mm_set1_ps(0.001f));
  __m128i bytes = _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(255.0f), _mm_max_ps(_mm_setzero_ps(), scaled)));
  bytes = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 0, 1, 2));
  bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
  const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)) | opaque;
  if (mask == 15) {
    std::memcpy(q, &out, 4);
  } else {
    if (mask & 4) q[0] = static_cast<std::uint8_t>(out);
    if (mask & 2) q[1] = static_cast<std::uint8_t>(out >> 8);
    if (mask & 1) q[2] = static_cast<std::uint8_t>(out >> 16);
    if (mask & 8) q[3] = static_cast<std::uint8_t>(out >> 24);
  }
}

[[gnu::always_inline]] inline __m128 CombineLanes(std::uint32_t op, __m128 a1, __m128 a2) {
  switch (op) {
    case 2:
      return a1;
    case 3:
      return a2;
    case 5:
      return _mm_mul_ps(_mm_mul_ps(a1, a2), _mm_set1_ps(2.0f));
    default:  // 4, the only other operation of the plain path
      return _mm_mul_ps(a1, a2);
  }
}

// ShadeSimple in lanes.
inline void ShadeSimpleLanes(const SimpleStage& st, std::int32_t x, std::int32_t y, const SpanRun& r, int i) {
  const __m128 diffuse = _mm_setr_ps(r.v[0][i], r.v[1][i], r.v[2][i], r.v[3][i]);
  __m128 tex = _mm_set1_ps(1.0f);
  if (st.needs_texture && st.bits != nullptr) {
    const float tu = r.v[8][i], tv = r.v[9][i];
    if (!std::isfinite(tu) || !std::isfinite(tv)) {
      tex = _mm_setzero_ps();
    } else {
      const float u = std::clamp(tu, -4096.0f, 4096.0f), t = std::clamp(tv, -4096.0f, 4096.0f);
      const std::int32_t tx = Address(FloorInt(u * st.width), st.width, st.address_u);
      const std::int32_t ty = Address(FloorInt(t * st.height), st.height, st.address_v);
      std::uint32_t texel;
      std::memcpy(&texel,
                  st.bits + static_cast<std::size_t>(ty) * st.pitch + 4 * static_cast<std::size_t>(tx), 4);
      tex = UnpackLanes(texel);
    }
  }
  const __m128 colour =
      CombineLanes(st.colour_op, st.args[0] == 2 ? tex : diffuse, st.args[1] == 2 ? tex : diffuse);
  const __m128 alpha = st.alpha_op <= 1 ? diffuse
                                        : CombineLanes(st.alpha_op, st.args[2] == 2 ? tex : diffuse,
                                                       st.args[3] == 2 ? tex : diffuse);
  const __m128 w_lane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  const __m128 out = Clamp01Lanes(_mm_or_ps(_mm_andnot_ps(w_lane, colour), _mm_and_ps(w_lane, alpha)));
  std::uint8_t* q =
      st.target + static_cast<std::size_t>(y) * st.target_pitch + 4 * static_cast<std::size_t>(x);
  StoreLanes(q, out, 15, st.opaque_target ? 0xFF000000u : 0u);
}

// The covered pixels of a run through a fast draw: ShadeFragment's steps
// without the depth word, with the states read once per draw.
template <FastDraw::Kind kKind, bool kBlend>
std::uint64_t FastRun(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y, int n, bool tl0,
                      bool tl1, bool tl2) {
  const FastDraw& f = s.fast;
  std::uint8_t* row = f.target + static_cast<std::size_t>(y) * f.target_pitch;
  // Copies the byte stores cannot alias, so they stay in registers.
  const FastSampler sampler = f.sampler;
  const bool alpha_test = f.alpha_test;
  const std::uint32_t alpha_func = f.alpha_func, alpha_ref = f.alpha_ref;
  const std::uint32_t src_blend = f.src_blend, dest_blend = f.dest_blend, blend_op = f.blend_op;
  const std::uint32_t mask = f.mask;
  const std::uint32_t opaque = f.opaque_target ? 0xFF000000u : 0u;
  std::uint64_t covered = 0;
  for (int i = 0; i < n; ++i) {
    const float w0 = r.w0[i], w1 = r.w1[i], w2 = r.w2[i];
    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
    if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
    if (!(r.inv_w[i] > 0)) continue;
    ++covered;
    std::uint8_t* depth_word = nullptr;
    std::uint32_t depth = 0;
    StencilWord stencil_word{};
    if (f.stencil) {
      if (!FastStencilPasses(f, run_x + i, y, r.z[i], &stencil_word)) continue;
    } else if (f.depth && !FastDepthPasses(f, run_x + i, y, r.z[i], &depth_word, &depth)) {
      continue;
    }
    __m128 colour;
    if constexpr (kKind == FastDraw::kModulate) {
      const __m128 c = _mm_mul_ps(_mm_setr_ps(r.v[0][i], r.v[1][i], r.v[2][i], r.v[3][i]),
                                  SampleLanes(sampler, r.v[8][i], r.v[9][i]));
      colour = Clamp01Lanes(_mm_mul_ps(c, _mm_set1_ps(2.0f)));
    } else if constexpr (kKind == FastDraw::kColour) {
      const __m128 c = _mm_setr_ps(r.v[0][i], r.v[1][i], r.v[2][i], r.v[3][i]);
      colour = Clamp01Lanes(_mm_mul_ps(c, _mm_set1_ps(2.0f)));
    } else {
      colour = Lanes(FastShade<kKind>(s, r, i, &r.look_ups));
    }
    if (f.shadow) {
      PixelInput in;
      in.shadow = {r.v[12][i], r.v[13][i], r.v[14][i], r.v[15][i]};
      colour = Lanes(Shadowed(s, in, FromLanes(colour)));
    }
    if (alpha_test) {
      float alpha;
      _mm_store_ss(&alpha, _mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3)));
      if (!Compare(alpha_func, ToByte(alpha), alpha_ref)) continue;
    }
    if (f.stencil) FastStencilWrite(f, stencil_word);
    if (depth_word != nullptr) FastDepthWrite(f, depth_word, depth);
    if (mask == 0) continue;
    std::uint8_t* q = row + 4 * static_cast<std::size_t>(run_x + i);
    if constexpr (kBlend) {
      std::uint32_t v32;
      std::memcpy(&v32, q, 4);
      const __m128 dst = UnpackLanes(v32 | opaque);
      const __m128 sf = _mm_mul_ps(BlendFactorLanes(src_blend, colour, dst), colour);
      const __m128 df = _mm_mul_ps(BlendFactorLanes(dest_blend, colour, dst), dst);
      switch (blend_op) {
        case 2:
          colour = _mm_sub_ps(sf, df);
          break;
        case 3:
          colour = _mm_sub_ps(df, sf);
          break;
        case 4:
          colour = _mm_min_ps(dst, colour);
          break;
        case 5:
          colour = _mm_max_ps(dst, colour);
          break;
        default:
          colour = _mm_add_ps(sf, df);
          break;
      }
      colour = Clamp01Lanes(colour);
    }
    StoreLanes(q, colour, mask, opaque);
  }
  return covered;
}
#else
// The covered pixels of a run through a fast draw: ShadeFragment's steps
// without the depth word, with the states read once per draw.
template <FastDraw::Kind kKind, bool kBlend>
std::uint64_t FastRun(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y, int n, bool tl0,
                      bool tl1, bool tl2) {
  const FastDraw& f = s.fast;
  std::uint8_t* row = f.target + static_cast<std::size_t>(y) * f.target_pitch;
  std::uint64_t covered = 0;
  for (int i = 0; i < n; ++i) {
    const float w0 = r.w0[i], w1 = r.w1[i], w2 = r.w2[i];
    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
    if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
    if (!(r.inv_w[i] > 0)) continue;
    ++covered;
    std::uint8_t* depth_word = nullptr;
    std::uint32_t depth = 0;
    if (f.depth && !FastDepthPasses(f, run_x + i, y, r.z[i], &depth_word, &depth)) continue;
    Vec4 colour = FastShade<kKind>(s, r, i, &r.look_ups);
    if (f.alpha_test && !Compare(f.alpha_func, ToByte(colour.w), f.alpha_ref)) continue;
    if (depth_word != nullptr) FastDepthWrite(f, depth_word, depth);
    if (f.mask == 0) continue;
    std::uint8_t* q = row + 4 * static_cast<std::size_t>(run_x + i);
    if constexpr (kBlend) {
      std::uint32_t v32;
      std::memcpy(&v32, q, 4);
      const Vec4 dst = Unpack(f.opaque_target ? v32 | 0xFF000000u : v32);
      colour = BlendColours(f.src_blend, f.dest_blend, f.blend_op, colour, dst);
    }
    const std::uint32_t mask = f.mask;
    if (mask & 4) q[0] = static_cast<std::uint8_t>(ToByte(colour.z));
    if (mask & 2) q[1] = static_cast<std::uint8_t>(ToByte(colour.y));
    if (mask & 1) q[2] = static_cast<std::uint8_t>(ToByte(colour.x));
    if (mask & 8) q[3] = static_cast<std::uint8_t>(f.opaque_target ? 255 : ToByte(colour.w));
  }
  return covered;
}

#endif

#if defined(__SSE2__)
[[gnu::always_inline]] inline void TexelFloats(const FastSampler& f, std::int32_t x, std::int32_t y,
                                               float out[4]) {
  if (f.mode == FastSampler::kTable) {
    const Vec4& t = f.table[static_cast<std::size_t>(y) * f.width + x];
    out[0] = t.x;
    out[1] = t.y;
    out[2] = t.z;
    out[3] = t.w;
    return;
  }
  std::uint32_t argb;
  std::memcpy(&argb, f.bits + static_cast<std::size_t>(y) * f.pitch + 4 * static_cast<std::size_t>(x), 4);
  const float* u = kByteUnits.v;
  out[0] = u[(argb >> 16) & 255];
  out[1] = u[(argb >> 8) & 255];
  out[2] = u[argb & 255];
  out[3] = u[argb >> 24];
}

// FloorFloat of four values the caller keeps inside the int range (where
// a float beyond 2^23 is whole, so truncation keeps it).
[[gnu::always_inline]] inline __m128 FloorFloatInLanes(__m128 x) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  const __m128 below = _mm_cmpgt_ps(t, x);
  const __m128 floored =
      _mm_or_ps(_mm_and_ps(below, _mm_sub_ps(t, _mm_set1_ps(1.0f))), _mm_andnot_ps(below, t));
  // A zero keeps the sign of x (a -1 has it already).
  return _mm_or_ps(floored, _mm_and_ps(_mm_cmpeq_ps(t, _mm_setzero_ps()), _mm_and_ps(x, sign)));
}

// SnapWeight of four positions, its whole steps as floats.
[[gnu::always_inline]] inline __m128 SnapWeightInLanes(__m128 g, __m128* g0) {
  const __m128 r =
      FloorFloatInLanes(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(g, *g0), _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
  const __m128 carry = _mm_cmpeq_ps(r, _mm_set1_ps(256.0f));
  *g0 = _mm_add_ps(*g0, _mm_and_ps(carry, _mm_set1_ps(1.0f)));
  return _mm_andnot_ps(carry, r);
}

// FloorInt of four values the caller keeps well inside the int range.
[[gnu::always_inline]] inline __m128i FloorIntInLanes(__m128 x) {
  const __m128i i = _mm_cvttps_epi32(x);
  return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), x)));
}

// Address of four texel indices: inside the texture, each index itself.
[[gnu::always_inline]] inline void AddressInLanes(__m128i i, std::int32_t size, std::uint32_t mode,
                                                  std::int32_t out[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), i);
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), _mm_cmpgt_epi32(i, _mm_set1_epi32(size - 1)));
  if (_mm_movemask_epi8(outside) == 0) return;
  for (int k = 0; k < 4; ++k) out[k] = Address(out[k], size, mode);
}

// Four 32-bit texels at (x[k], y[k]): one load where they lie side by side
// in a row, as a pass over a same-sized copy reads them.
[[gnu::always_inline]] inline __m128i ArgbTexelsInLanes(const FastSampler& f, const std::int32_t x[4],
                                                        const std::int32_t y[4]) {
  const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i in_row =
      _mm_and_si128(_mm_cmpeq_epi32(xs, _mm_add_epi32(_mm_shuffle_epi32(xs, 0), _mm_setr_epi32(0, 1, 2, 3))),
                    _mm_cmpeq_epi32(ys, _mm_shuffle_epi32(ys, 0)));
  if (_mm_movemask_epi8(in_row) == 0xFFFF) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
        f.bits + static_cast<std::size_t>(y[0]) * f.pitch + 4 * static_cast<std::size_t>(x[0])));
  }
  std::int32_t words[4];
  for (int k = 0; k < 4; ++k) {
    std::memcpy(&words[k],
                f.bits + static_cast<std::size_t>(y[k]) * f.pitch + 4 * static_cast<std::size_t>(x[k]), 4);
  }
  return _mm_setr_epi32(words[0], words[1], words[2], words[3]);
}

// byte / 255.0f without the division. byte / 255 = (byte * 65793 + byte /
// 255) / 2^24, and byte * 65793 is a whole number below 2^24, exact in a
// float: adding byte * (1 / 255) (within an ulp of byte / 255) to it rounds
// as adding byte / 255 would, because the sum lies far from a rounding
// midpoint compared with that error; the power of two scales it exactly. So
// the table's floats for every byte (checked below).
constexpr float UnitOfByte(float b) { return (b * 65793.0f + b * kInverse255) * (1.0f / 16777216.0f); }
constexpr bool UnitsMatchTable() {
  for (int i = 0; i < 256; ++i) {
    if (UnitOfByte(static_cast<float>(i)) != kByteUnits.v[i]) return false;
  }
  return true;
}
static_assert(UnitsMatchTable(), "the scaled sum must give each byte's unit float");

// UnitOfByte of four bytes held as 32-bit integers.
[[gnu::always_inline]] inline __m128 UnitsInLanes(__m128i bytes) {
  const __m128 b = _mm_cvtepi32_ps(bytes);
  const __m128 sum =
      _mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(65793.0f)), _mm_mul_ps(b, _mm_set1_ps(kInverse255)));
  return _mm_mul_ps(sum, _mm_set1_ps(1.0f / 16777216.0f));
}

// Unpack of four texels, one channel a register (red, green, blue, alpha):
// each byte's unit float worked out in the lanes (cheaper than sixteen
// loads put together).
[[gnu::always_inline]] inline void UnpackInLanes(__m128i argb, __m128 out[4]) {
  const __m128i byte = _mm_set1_epi32(255);
  out[0] = UnitsInLanes(_mm_and_si128(_mm_srli_epi32(argb, 16), byte));
  out[1] = UnitsInLanes(_mm_and_si128(_mm_srli_epi32(argb, 8), byte));
  out[2] = UnitsInLanes(_mm_and_si128(argb, byte));
  out[3] = UnitsInLanes(_mm_srli_epi32(argb, 24));
}

// FilterChannel of four samples for each channel, one channel a register:
// the texels' bytes paired with their weights in 16-bit halves and summed
// by the multiply-add, the two rows mixed in floats (exact, whole numbers
// below 2^24), the sum scaled once.
[[gnu::always_inline]] inline void FilterInLanes(__m128i c0, __m128i c1, __m128i c2, __m128i c3, __m128 ax,
                                                 __m128 ay, __m128 out[4]) {
  const __m128i steps = _mm_cvttps_epi32(ax);
  const __m128i weights = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(256), steps), _mm_slli_epi32(steps, 16));
  const __m128 ry = _mm_sub_ps(_mm_set1_ps(256.0f), ay), unit = _mm_set1_ps(kFilterUnit);
  const __m128i byte = _mm_set1_epi32(255), high = _mm_set1_epi32(0xFF0000);
  static constexpr int kShifts[4] = {16, 8, 0, 24};
  for (int k = 0; k < 4; ++k) {
    const __m128i shift = _mm_cvtsi32_si128(kShifts[k]);
    // The left texel's byte in the low half, the right one's in the high.
    const auto pair = [&](__m128i left, __m128i right) {
      const __m128i a = _mm_and_si128(_mm_srl_epi32(left, shift), byte);
      const __m128i b = _mm_and_si128(_mm_slli_epi32(_mm_srl_epi32(right, shift), 16), high);
      return _mm_madd_epi16(_mm_or_si128(a, b), weights);
    };
    const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(pair(c0, c1)), ry),
                                  _mm_mul_ps(_mm_cvtepi32_ps(pair(c2, c3)), ay));
    out[k] = _mm_mul_ps(sum, unit);
  }
}

// Which samplers SampleInLanes reads: the draw's table or 32-bit texels in
// place, small enough that u and v scaled by the size stay inside the int
// range.
bool SamplesInLanes(const FastSampler& f) {
  return (f.mode == FastSampler::kArgb || f.mode == FastSampler::kTable) && f.width > 0 && f.height > 0 &&
         f.width <= 65536 && f.height <= 65536;
}

// Which coordinates are finite in both u and v: all bits set where they are.
[[gnu::always_inline]] inline __m128i FiniteInLanes(__m128 u, __m128 v) {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  const __m128i infinite =
      _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(u), exponent), exponent),
                   _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent));
  return _mm_xor_si128(infinite, _mm_set1_epi32(-1));
}

// The texels four point samples read (Address of FloorInt of the clamped
// coordinate scaled by the size); all bits set where u and v are finite.
[[gnu::always_inline]] inline __m128i PointAddressesInLanes(const FastSampler& f, __m128 u, __m128 v,
                                                            std::int32_t x[4], std::int32_t y[4]) {
  const __m128i finite = FiniteInLanes(u, v);
  // A NaN leaves max at the bound: every lane then addresses the texture.
  const __m128 lo = _mm_set1_ps(-4096.0f), hi = _mm_set1_ps(4096.0f);
  u = _mm_min_ps(hi, _mm_max_ps(u, lo));
  v = _mm_min_ps(hi, _mm_max_ps(v, lo));
  AddressInLanes(FloorIntInLanes(_mm_mul_ps(u, _mm_set1_ps(static_cast<float>(f.width)))), f.width,
                 f.address_u, x);
  AddressInLanes(FloorIntInLanes(_mm_mul_ps(v, _mm_set1_ps(static_cast<float>(f.height)))), f.height,
                 f.address_v, y);
  return finite;
}

// PointTexel of four pixels of a 32-bit texture: 0 where u or v is not finite.
[[gnu::always_inline]] inline __m128i PointArgbTexelsInLanes(const FastSampler& f, __m128 u, __m128 v) {
  alignas(16) std::int32_t x[4], y[4];
  const __m128i finite = PointAddressesInLanes(f, u, v, x, y);
  return _mm_and_si128(ArgbTexelsInLanes(f, x, y), finite);
}

// Four texels' unit colours, one channel a register: from the draw's table
// or unpacked in place.
[[gnu::always_inline]] inline void GatherInLanes(const FastSampler& f, const std::int32_t x[4],
                                                 const std::int32_t y[4], __m128 out[4]) {
  if (f.mode == FastSampler::kTable) {
    const std::size_t w = static_cast<std::size_t>(f.width);
    // A small texture stretched over many pixels gives four neighbours one
    // texel: its channels spread across the lanes, the same floats.
    const __m128i xs = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i ys = _mm_load_si128(reinterpret_cast<const __m128i*>(y));
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(xs, _mm_shuffle_epi32(xs, 0)),
                                        _mm_cmpeq_epi32(ys, _mm_shuffle_epi32(ys, 0)))) == 0xFFFF) {
      const __m128 t = _mm_loadu_ps(&f.table[static_cast<std::size_t>(y[0]) * w + x[0]].x);
      out[0] = _mm_shuffle_ps(t, t, 0x00);
      out[1] = _mm_shuffle_ps(t, t, 0x55);
      out[2] = _mm_shuffle_ps(t, t, 0xAA);
      out[3] = _mm_shuffle_ps(t, t, 0xFF);
      return;
    }
    __m128 t0 = _mm_loadu_ps(&f.table[static_cast<std::size_t>(y[0]) * w + x[0]].x);
    __m128 t1 = _mm_loadu_ps(&f.table[static_cast<std::size_t>(y[1]) * w + x[1]].x);
    __m128 t2 = _mm_loadu_ps(&f.table[static_cast<std::size_t>(y[2]) * w + x[2]].x);
    __m128 t3 = _mm_loadu_ps(&f.table[static_cast<std::size_t>(y[3]) * w + x[3]].x);
    _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
    out[0] = t0;
    out[1] = t1;
    out[2] = t2;
    out[3] = t3;
    return;
  }
  UnpackInLanes(ArgbTexelsInLanes(f, x, y), out);
}

// FastSample of four pixels of a table or 32-bit texture, one channel a register.
// Each lane takes the scalar steps in their order (finite check, clamp,
// floor, address, then the four texels' weights), so the same floats.
[[gnu::always_inline]] inline void SampleInLanes(const FastSampler& f, __m128 u, __m128 v, __m128 out[4]) {
  if (!f.linear) {
    alignas(16) std::int32_t x[4], y[4];
    const __m128 finite = _mm_castsi128_ps(PointAddressesInLanes(f, u, v, x, y));
    GatherInLanes(f, x, y, out);
    for (int k = 0; k < 4; ++k) out[k] = _mm_and_ps(out[k], finite);
    return;
  }
  const __m128 finite = _mm_castsi128_ps(FiniteInLanes(u, v));
  // A NaN leaves max at the bound: every lane then addresses the texture.
  const __m128 lo = _mm_set1_ps(-4096.0f), hi = _mm_set1_ps(4096.0f);
  u = _mm_min_ps(hi, _mm_max_ps(u, lo));
  v = _mm_min_ps(hi, _mm_max_ps(v, lo));
  const std::int32_t w = f.width, h = f.height;
  const __m128 fx = _mm_mul_ps(u, _mm_set1_ps(static_cast<float>(w)));
  const __m128 fy = _mm_mul_ps(v, _mm_set1_ps(static_cast<float>(h)));
  alignas(16) std::int32_t xa[4], ya[4];
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 gx = _mm_sub_ps(fx, half), gy = _mm_sub_ps(fy, half);
  __m128 x0f = FloorFloatInLanes(gx), y0f = FloorFloatInLanes(gy);
  const __m128 ax = SnapWeightInLanes(gx, &x0f), ay = SnapWeightInLanes(gy, &y0f);
  const __m128i x0 = _mm_cvttps_epi32(x0f), y0 = _mm_cvttps_epi32(y0f);
  const __m128i next = _mm_set1_epi32(1);
  alignas(16) std::int32_t xb[4], yb[4];
  AddressInLanes(x0, w, f.address_u, xa);
  AddressInLanes(_mm_add_epi32(x0, next), w, f.address_u, xb);
  AddressInLanes(y0, h, f.address_v, ya);
  AddressInLanes(_mm_add_epi32(y0, next), h, f.address_v, yb);
  // A weight of 0 takes nothing from its texels: where every lane samples
  // on a texel column or row, the texels beyond it are not read (the ones
  // read stand in for them).
  const bool on_columns = _mm_movemask_ps(_mm_cmpeq_ps(ax, _mm_setzero_ps())) == 15;
  const bool on_rows = _mm_movemask_ps(_mm_cmpeq_ps(ay, _mm_setzero_ps())) == 15;
  const __m128i c0 = ArgbTexelsInLanes(f, xa, ya);
  if (on_columns && on_rows) {
    // FilterInLanes' sum is the byte times 65536: times kFilterUnit, the
    // byte times 1/255 (the same real number, so the same rounding).
    const __m128i byte = _mm_set1_epi32(255);
    const __m128 unit = _mm_set1_ps(kInverse255);
    out[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(c0, 16), byte)), unit);
    out[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(c0, 8), byte)), unit);
    out[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(c0, byte)), unit);
    out[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(c0, 24)), unit);
    for (int k = 0; k < 4; ++k) out[k] = _mm_and_ps(out[k], finite);
    return;
  }
  const __m128i c1 = on_columns ? c0 : ArgbTexelsInLanes(f, xb, ya);
  const __m128i c2 = on_rows ? c0 : ArgbTexelsInLanes(f, xa, yb);
  const __m128i c3 = on_rows ? c1 : on_columns ? c2 : ArgbTexelsInLanes(f, xb, yb);
  FilterInLanes(c0, c1, c2, c3, ax, ay, out);
  for (int k = 0; k < 4; ++k) out[k] = _mm_and_ps(out[k], finite);
}

// The coverage test of four pixels of a run (those at n and beyond are not
// covered): like the scalar test's, every comparison with a NaN is false.
struct CoverageLanes {
  __m128 shut0, shut1, shut2;
  CoverageLanes(bool tl0, bool tl1, bool tl2) {
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    shut0 = tl0 ? _mm_setzero_ps() : all;
    shut1 = tl1 ? _mm_setzero_ps() : all;
    shut2 = tl2 ? _mm_setzero_ps() : all;
  }
  [[gnu::always_inline]] __m128 At(const SpanRun& r, int i, int n) const {
    const __m128 zero = _mm_setzero_ps();
    const __m128 w0 = _mm_load_ps(&r.w0[i]), w1 = _mm_load_ps(&r.w1[i]), w2 = _mm_load_ps(&r.w2[i]);
    __m128 out = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(w0, zero), _mm_cmplt_ps(w1, zero)), _mm_cmplt_ps(w2, zero));
    out = _mm_or_ps(out, _mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(w0, zero), shut0),
                                   _mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(w1, zero), shut1),
                                             _mm_and_ps(_mm_cmpeq_ps(w2, zero), shut2))));
    const __m128 in = _mm_andnot_ps(out, _mm_cmpgt_ps(_mm_load_ps(&r.inv_w[i]), zero));
    const __m128i lane = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(i));
    return _mm_and_ps(in, _mm_castsi128_ps(_mm_cmplt_epi32(lane, _mm_set1_epi32(n))));
  }
};

// Which fast draws shade their runs four pixels to a register: those whose
// colour is one gathered value (a texture read from a table or in place as
// 32-bit texels, a look-up or a constant), with any depth test, alpha test,
// write mask and blend but the saturating factor.
bool RunsInLanes(const FastDraw& f) {
  if (f.shadow || f.stencil) return false;
  switch (f.kind) {
    case FastDraw::kModulate:
      if (f.sampler.mode != FastSampler::kTable && f.sampler.mode != FastSampler::kArgb &&
          f.sampler.mode != FastSampler::kWhite) {
        return false;
      }
      break;
    case FastDraw::kLookUp:
    case FastDraw::kConstant:
      break;
    default:
      return false;
  }
  return !f.blend || (f.src_blend != 11 && f.dest_blend != 11);
}

// BlendFactorLanes for channel k of four pixels, one channel a register.
[[gnu::always_inline]] inline __m128 FactorInLanes(std::uint32_t factor, int k, const __m128 src[4],
                                                   const __m128 dst[4]) {
  const __m128 one = _mm_set1_ps(1.0f);
  switch (factor) {
    case 1:
      return _mm_setzero_ps();
    case 3:
      return src[k];
    case 4:
      return _mm_sub_ps(one, src[k]);
    case 5:
      return src[3];
    case 6:
      return _mm_sub_ps(one, src[3]);
    case 7:
      return dst[3];
    case 8:
      return _mm_sub_ps(one, dst[3]);
    case 9:
      return dst[k];
    case 10:
      return _mm_sub_ps(one, dst[k]);
    default:
      return one;
  }
}

// ToByte of four values: a NaN converts to the lowest integer, masked to 0
// as the scalar conversion's low word is.
[[gnu::always_inline]] inline __m128i BytesInLanes(__m128 v) {
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128 scaled = _mm_add_ps(_mm_mul_ps(v, scale), _mm_set1_ps(0.001f));
  const __m128i b = _mm_cvttps_epi32(_mm_min_ps(scale, _mm_max_ps(_mm_setzero_ps(), scaled)));
  return _mm_and_si128(b, _mm_cmpgt_epi32(b, _mm_set1_epi32(-1)));
}

// One colour's bytes as the colour phase of a run stores them: each
// channel through BytesInLanes, in the target's B, G, R, A order.
inline std::uint32_t WordInLanes(const Vec4& c) {
  alignas(16) std::int32_t b[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), BytesInLanes(Lanes(c)));
  return static_cast<std::uint32_t>(b[2]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Compare for four values against one reference: all bits set where it holds.
[[gnu::always_inline]] inline __m128i CompareInLanes(std::uint32_t func, __m128i value, __m128i reference) {
  switch (func) {
    case 1:
      return _mm_setzero_si128();
    case 2:
      return _mm_cmplt_epi32(value, reference);
    case 3:
      return _mm_cmpeq_epi32(value, reference);
    case 4:
      return _mm_or_si128(_mm_cmplt_epi32(value, reference), _mm_cmpeq_epi32(value, reference));
    case 5:
      return _mm_cmpgt_epi32(value, reference);
    case 6:
      return _mm_xor_si128(_mm_cmpeq_epi32(value, reference), _mm_set1_epi32(-1));
    case 7:
      return _mm_or_si128(_mm_cmpgt_epi32(value, reference), _mm_cmpeq_epi32(value, reference));
    default:
      return _mm_set1_epi32(-1);
  }
}

// Up to four 32-bit words from p (lanes past the count read as 0), and back.
[[gnu::always_inline]] inline __m128i LoadWordsInLanes(const std::uint8_t* p, int lanes) {
  if (lanes == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  alignas(16) std::uint32_t words[4] = {};
  std::memcpy(words, p, 4 * static_cast<std::size_t>(lanes));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

[[gnu::always_inline]] inline void StoreWordsInLanes(std::uint8_t* p, __m128i v, int lanes) {
  if (lanes == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    return;
  }
  alignas(16) std::uint32_t words[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), v);
  std::memcpy(p, words, 4 * static_cast<std::size_t>(lanes));
}

// FastDepthPasses for a run's covered pixels on a 24-bit depth surface,
// four at a time: the clamped depth scaled to 24 bits (a NaN to 0, as
// DepthWord gives) and compared with the stored one; the
// pixels that fail are no longer covered. The depths are kept in t.depth
// for DepthWriteInLanes.
[[gnu::always_inline]] inline void DepthTestInLanes(const FastDraw& f, const std::uint8_t* row,
                                                    const float* z, int n, RunTexels& t) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(16777215.0f);
  const __m128i low = _mm_set1_epi32(0xFFFFFF);
  for (int i = 0; i < n; i += 4) {
    const __m128i in = _mm_load_si128(reinterpret_cast<const __m128i*>(&t.covered[i]));
    if (_mm_movemask_epi8(in) == 0) continue;
    const int lanes = std::min(4, n - i);
    const __m128i stored = _mm_and_si128(LoadWordsInLanes(row + 4 * static_cast<std::size_t>(i), lanes), low);
    const __m128i scaled =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(one, _mm_max_ps(zero, _mm_load_ps(&z[i]))), scale));
    const __m128i depth = _mm_and_si128(scaled, _mm_cmpgt_epi32(scaled, _mm_set1_epi32(-1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&t.depth[i]), depth);
    _mm_store_si128(reinterpret_cast<__m128i*>(&t.covered[i]),
                    _mm_and_si128(in, CompareInLanes(f.z_func, depth, stored)));
  }
}

// FastDepthWrite for the pixels of a run still covered: the new depth with
// each word's stencil byte kept.
[[gnu::always_inline]] inline void DepthWriteInLanes(std::uint8_t* row, int n, const RunTexels& t) {
  const __m128i stencil = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int i = 0; i < n; i += 4) {
    const __m128i in = _mm_load_si128(reinterpret_cast<const __m128i*>(&t.covered[i]));
    if (_mm_movemask_epi8(in) == 0) continue;
    const int lanes = std::min(4, n - i);
    std::uint8_t* p = row + 4 * static_cast<std::size_t>(i);
    const __m128i old = LoadWordsInLanes(p, lanes);
    const __m128i depth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.depth[i]));
    const __m128i word = _mm_or_si128(depth, _mm_and_si128(old, stencil));
    StoreWordsInLanes(p, _mm_or_si128(_mm_and_si128(in, word), _mm_andnot_si128(in, old)), lanes);
  }
}

// ColourLookUp's cached path for pixel i of a run from its source texel:
// its word where the run stores words, else its colour (0 where not drawn).
[[gnu::always_inline]] inline void LookUpPixel(const DrawSetup& s, std::uint32_t texel, bool words_direct,
                                               LookUpCache* cache, RunTexels* t, int i) {
  Vec4 c{0, 0, 0, 0};
  if (t->covered[i] != 0) {
    const std::uint32_t slot = (texel * 2654435761u) >> 22;
    if (!cache->filled[slot] || cache->key[slot] != texel) {
      cache->key[slot] = texel;
      cache->value[slot] = GradeColour(s, Unpack(texel));
      cache->word[slot] = WordInLanes(cache->value[slot]);
      cache->filled[slot] = true;
    }
    if (words_direct) {
      t->word[i] = cache->word[slot];
      return;
    }
    c = cache->value[slot];
  }
  t->c[0][i] = c.x;
  t->c[1][i] = c.y;
  t->c[2][i] = c.z;
  t->c[3][i] = c.w;
}

// FastRun for the draws RunsInLanes takes, in phases: coverage four pixels
// at a time; the depth test pixel by pixel; the gathered colour (Sample's,
// the look-up's or the constant), four pixels at a time where the texture
// is a table or 32-bit texels in place; then four pixels to a register,
// each in its own lane with FastRun's operations in its order (modulation,
// alpha test, blend, the bytes and the write mask), so the same bytes; then
// the depth of the pixels drawn. The pixels of a run are distinct, so the phases keep each
// pixel's order of reads and writes.
template <FastDraw::Kind kKind, bool kBlend>
ZANVIL_SPAN_LOOPS_WIDE std::uint64_t FastRunInLanes(const DrawSetup& s, SpanRun& r, std::int32_t run_x,
                                                    std::int32_t y, int n, bool tl0, bool tl1, bool tl2) {
  const FastDraw& f = s.fast;
  const FastSampler sampler = f.sampler;
  RunTexels& t = r.texels;
  std::uint64_t covered = 0;
  const int padded = (n + 3) & ~3;
  // Tables and 32-bit textures are read four pixels at a time once coverage is known.
  const bool texels_in_lanes = (kKind == FastDraw::kModulate && SamplesInLanes(sampler)) ||
                               (kKind == FastDraw::kLookUp && f.look_up_lanes);
  // A look-up neither tested nor blended stores its cached bytes as they
  // are; so does a single colour (a shadow caster's code), worked out once.
  const bool words_direct = !kBlend && !f.alpha_test &&
                            ((kKind == FastDraw::kLookUp && texels_in_lanes) || kKind == FastDraw::kConstant);
  {
    const CoverageLanes coverage(tl0, tl1, tl2);
    for (int i = 0; i < padded; i += 4) {
      const __m128 in = coverage.At(r, i, n);
      _mm_store_ps(reinterpret_cast<float*>(&t.covered[i]), in);
      // The lanes drawn, counted by a nibble table (the build has no popcount instruction).
      covered += (0x4332322132212110ull >> (4 * _mm_movemask_ps(in))) & 15;
    }
    for (int i = n; i < padded; ++i) {
      for (int k = 0; k < 4; ++k) r.v[k][i] = 0;
      r.v[8][i] = r.v[9][i] = 0;
    }
  }
  std::uint8_t* const depth_row =
      f.depth && !f.d16
          ? f.depth_bits + static_cast<std::size_t>(y) * f.depth_pitch + 4 * static_cast<std::size_t>(run_x)
          : nullptr;
  if (depth_row != nullptr) {
    DepthTestInLanes(f, depth_row, r.z, n, t);
  } else if (f.depth) {
    for (int i = 0; i < n; ++i) {
      if (t.covered[i] != 0 && !FastDepthPasses(f, run_x + i, y, r.z[i], &t.depth_word[i], &t.depth[i])) {
        t.covered[i] = 0;
      }
    }
  }
  if (kKind == FastDraw::kConstant) {
    // Every drawn pixel takes the one colour: each lane its channel, or its word.
    if (words_direct) {
      const std::uint32_t word = WordInLanes(f.constant);
      for (int i = 0; i < padded; ++i) t.word[i] = word;
    } else {
      for (int k = 0; k < 4; ++k) std::fill(t.c[k], t.c[k] + padded, (&f.constant.x)[k]);
    }
  }
  for (int i = 0; i < padded && !texels_in_lanes && kKind != FastDraw::kConstant; ++i) {
    const bool in = t.covered[i] != 0;
    float c[4] = {0, 0, 0, 0};
    if (in) {
      if constexpr (kKind == FastDraw::kModulate) {
        const float u0 = r.v[8][i], v0 = r.v[9][i];
        if (sampler.mode == FastSampler::kWhite) {
          c[0] = c[1] = c[2] = c[3] = 1;
        } else if (std::isfinite(u0) && std::isfinite(v0)) {
          const float u = std::clamp(u0, -4096.0f, 4096.0f), v = std::clamp(v0, -4096.0f, 4096.0f);
          const std::int32_t w = sampler.width, h = sampler.height;
          const float fx = u * w, fy = v * h;
          if (!sampler.linear) {
            TexelFloats(sampler, Address(FloorInt(fx), w, sampler.address_u),
                        Address(FloorInt(fy), h, sampler.address_v), c);
          } else {
            const Vec4 filtered = FastFilter(sampler, fx, fy);
            c[0] = filtered.x;
            c[1] = filtered.y;
            c[2] = filtered.z;
            c[3] = filtered.w;
          }
        }
      } else {
        const Vec4 shaded = FastShade<kKind>(s, r, i, &r.look_ups);
        c[0] = shaded.x;
        c[1] = shaded.y;
        c[2] = shaded.z;
        c[3] = shaded.w;
      }
    }
    t.covered[i] = in ? -1 : 0;
    for (int k = 0; k < 4; ++k) t.c[k][i] = c[k];
  }
  if (texels_in_lanes) {
    for (int i = 0; i < padded; i += 4) {
      const __m128 drawn = _mm_load_ps(reinterpret_cast<const float*>(&t.covered[i]));
      if (_mm_movemask_ps(drawn) == 0) continue;
      const __m128 u = _mm_and_ps(drawn, _mm_load_ps(&r.v[8][i]));
      const __m128 v = _mm_and_ps(drawn, _mm_load_ps(&r.v[9][i]));
      if constexpr (kKind == FastDraw::kLookUp) {
        // ColourLookUp's cached path, lane by lane, from the gathered texels.
        alignas(16) std::uint32_t texels[4];
        const __m128i gathered = PointArgbTexelsInLanes(sampler, u, v);
        _mm_store_si128(reinterpret_cast<__m128i*>(texels), gathered);
        LookUpCache& cache = r.look_ups;
        // Four drawn pixels of one texel (a flat stretch of the source)
        // take its cached word once.
        if (words_direct && _mm_movemask_ps(drawn) == 15 &&
            _mm_movemask_epi8(_mm_cmpeq_epi32(gathered, _mm_shuffle_epi32(gathered, 0))) == 0xFFFF) {
          const std::uint32_t texel = texels[0];
          const std::uint32_t slot = (texel * 2654435761u) >> 22;
          if (cache.filled[slot] && cache.key[slot] == texel) {
            _mm_store_si128(reinterpret_cast<__m128i*>(&t.word[i]),
                            _mm_set1_epi32(static_cast<int>(cache.word[slot])));
            continue;
          }
        }
        for (int k = 0; k < 4; ++k) LookUpPixel(s, texels[k], words_direct, &cache, &t, i + k);
      } else {
        __m128 c[4];
        SampleInLanes(sampler, u, v, c);
        for (int k = 0; k < 4; ++k) _mm_store_ps(&t.c[k][i], _mm_and_ps(drawn, c[k]));
      }
    }
  }

  std::uint8_t* row =
      f.target + static_cast<std::size_t>(y) * f.target_pitch + 4 * static_cast<std::size_t>(run_x);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  const __m128i opaque = _mm_set1_epi32(f.opaque_target ? static_cast<int>(0xFF000000u) : 0);
  const std::uint32_t mask = f.mask;
  const __m128i channels =
      _mm_set1_epi32(static_cast<int>(((mask & 4) ? 0x000000FFu : 0u) | ((mask & 2) ? 0x0000FF00u : 0u) |
                                      ((mask & 1) ? 0x00FF0000u : 0u) | ((mask & 8) ? 0xFF000000u : 0u)));
  const __m128i alpha_ref = _mm_set1_epi32(static_cast<int>(f.alpha_ref));
  for (int i = 0; i < n; i += 4) {
    __m128i drawn = _mm_load_si128(reinterpret_cast<const __m128i*>(&t.covered[i]));
    if (_mm_movemask_epi8(drawn) == 0) continue;
    const int lanes = std::min(4, n - i);
    std::uint8_t* q = row + 4 * static_cast<std::size_t>(i);
    if (words_direct) {
      const __m128i out = _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(&t.word[i])), opaque);
      const __m128i written = _mm_and_si128(drawn, channels);
      const __m128i old = LoadWordsInLanes(q, lanes);
      StoreWordsInLanes(q, _mm_or_si128(_mm_and_si128(written, out), _mm_andnot_si128(written, old)), lanes);
      continue;
    }
    __m128 colour[4];
    for (int k = 0; k < 4; ++k) {
      colour[k] = _mm_load_ps(&t.c[k][i]);
      if constexpr (kKind == FastDraw::kModulate) {
        const __m128 c = _mm_mul_ps(_mm_load_ps(&r.v[k][i]), colour[k]);
        colour[k] = _mm_min_ps(one, _mm_max_ps(zero, _mm_mul_ps(c, two)));
      }
    }
    if (f.alpha_test) {
      drawn = _mm_and_si128(drawn, CompareInLanes(f.alpha_func, BytesInLanes(colour[3]), alpha_ref));
      _mm_store_si128(reinterpret_cast<__m128i*>(&t.covered[i]), drawn);
      if (_mm_movemask_epi8(drawn) == 0) continue;
    }
    __m128i old;
    if (lanes == 4) {
      old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    } else {
      alignas(16) std::uint32_t old_words[4] = {};
      std::memcpy(old_words, q, 4 * static_cast<std::size_t>(lanes));
      old = _mm_load_si128(reinterpret_cast<const __m128i*>(old_words));
    }
    if constexpr (kBlend) {
      const __m128i d = _mm_or_si128(old, opaque);
      __m128 dst[4];
      UnpackInLanes(d, dst);
      __m128 blended[4];
      for (int k = 0; k < 4; ++k) {
        const __m128 sf = _mm_mul_ps(FactorInLanes(f.src_blend, k, colour, dst), colour[k]);
        const __m128 df = _mm_mul_ps(FactorInLanes(f.dest_blend, k, colour, dst), dst[k]);
        __m128 b;
        switch (f.blend_op) {
          case 2:
            b = _mm_sub_ps(sf, df);
            break;
          case 3:
            b = _mm_sub_ps(df, sf);
            break;
          case 4:
            b = _mm_min_ps(dst[k], colour[k]);
            break;
          case 5:
            b = _mm_max_ps(dst[k], colour[k]);
            break;
          default:
            b = _mm_add_ps(sf, df);
            break;
        }
        blended[k] = _mm_min_ps(one, _mm_max_ps(zero, b));
      }
      for (int k = 0; k < 4; ++k) colour[k] = blended[k];
    }
    __m128i out =
        _mm_or_si128(_mm_or_si128(BytesInLanes(colour[2]), _mm_slli_epi32(BytesInLanes(colour[1]), 8)),
                     _mm_or_si128(_mm_slli_epi32(BytesInLanes(colour[0]), 16),
                                  _mm_slli_epi32(BytesInLanes(colour[3]), 24)));
    out = _mm_or_si128(out, opaque);
    const __m128i written = _mm_and_si128(drawn, channels);
    const __m128i merged = _mm_or_si128(_mm_and_si128(written, out), _mm_andnot_si128(written, old));
    if (lanes == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q), merged);
    } else {
      alignas(16) std::uint32_t words[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(words), merged);
      std::memcpy(q, words, 4 * static_cast<std::size_t>(lanes));
    }
  }
  if (depth_row != nullptr) {
    if (f.z_write) DepthWriteInLanes(depth_row, n, t);
  } else if (f.depth && f.z_write) {
    for (int i = 0; i < n; ++i) {
      if (t.covered[i] != 0) FastDepthWrite(f, t.depth_word[i], t.depth[i]);
    }
  }
  return covered;
}

template <bool kBlend>
std::uint64_t FastRunInLanesOfKind(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y, int n,
                                   bool tl0, bool tl1, bool tl2) {
  switch (s.fast.kind) {
    case FastDraw::kModulate:
      return FastRunInLanes<FastDraw::kModulate, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kLookUp:
      return FastRunInLanes<FastDraw::kLookUp, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    default:
      return FastRunInLanes<FastDraw::kConstant, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
  }
}

// ---- eight pixels to a register ----
//
// Where the processor has 256-bit registers, the runs of the lane paths
// (modulated textures, look-ups, single colours, their blends and depth
// tests, and plain copies) take eight pixels a step. Each lane still takes the
// four-lane code's operations in its order, so the same bytes; the rarer
// cases inside (texels not side by side, addresses outside the texture)
// go through the four-lane helpers a half at a time.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZANVIL_EIGHT_LANES 1
#define ZANVIL_AVX2 __attribute__((target("avx2")))

bool HasEightLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 Join(__m128 low, __m128 high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i Join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Lanes drawn of a 256-bit mask, by the nibble table (no popcount instruction).
[[gnu::always_inline]] inline ZANVIL_AVX2 std::uint64_t LanesSet(__m256 mask) {
  const unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(mask));
  return ((0x4332322132212110ull >> (4 * (bits & 15))) & 15) +
         ((0x4332322132212110ull >> (4 * (bits >> 4))) & 15);
}

// CoverageLanes::At for eight pixels.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 CoverageEight(const SpanRun& r, int i, int n, bool tl0,
                                                               bool tl1, bool tl2) {
  const __m256 zero = _mm256_setzero_ps(), all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256 w0 = _mm256_load_ps(&r.w0[i]), w1 = _mm256_load_ps(&r.w1[i]), w2 = _mm256_load_ps(&r.w2[i]);
  __m256 out =
      _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(w0, zero, _CMP_LT_OQ), _mm256_cmp_ps(w1, zero, _CMP_LT_OQ)),
                   _mm256_cmp_ps(w2, zero, _CMP_LT_OQ));
  out = _mm256_or_ps(
      out, _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(w0, zero, _CMP_EQ_OQ), tl0 ? zero : all),
                        _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(w1, zero, _CMP_EQ_OQ), tl1 ? zero : all),
                                     _mm256_and_ps(_mm256_cmp_ps(w2, zero, _CMP_EQ_OQ), tl2 ? zero : all))));
  const __m256 in = _mm256_andnot_ps(out, _mm256_cmp_ps(_mm256_load_ps(&r.inv_w[i]), zero, _CMP_GT_OQ));
  const __m256i lane = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(i));
  return _mm256_and_ps(in, _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane)));
}

// A coordinate for each of eight lanes: the drawn lanes' own, and in the
// others (whose results are thrown away) the first drawn lane's, so that a
// group at a triangle's edge reads the texels its drawn pixels read and no
// others. Some lane must be drawn.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 DrawnCoordinates(__m256 drawn, __m256 c) {
  const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(drawn));
  if (lanes == 255) return c;
  const int first = __builtin_ctz(lanes);
  return _mm256_blendv_ps(_mm256_permutevar8x32_ps(c, _mm256_set1_epi32(first)), c, drawn);
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i FiniteEight(__m256 u, __m256 v) {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  const __m256i infinite =
      _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(u), exponent), exponent),
                      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(v), exponent), exponent));
  return _mm256_xor_si256(infinite, _mm256_set1_epi32(-1));
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i FloorIntEight(__m256 x) {
  const __m256i i = _mm256_cvttps_epi32(x);
  return _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(i), x, _CMP_GT_OQ)));
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 FloorFloatEight(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x));
  const __m256 below = _mm256_cmp_ps(t, x, _CMP_GT_OQ);
  const __m256 floored =
      _mm256_or_ps(_mm256_and_ps(below, _mm256_sub_ps(t, _mm256_set1_ps(1.0f))), _mm256_andnot_ps(below, t));
  return _mm256_or_ps(
      floored, _mm256_and_ps(_mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_EQ_OQ), _mm256_and_ps(x, sign)));
}

// SnapWeight of eight positions, its whole steps as floats.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 SnapWeightEight(__m256 g, __m256* g0) {
  const __m256 r = FloorFloatEight(
      _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(g, *g0), _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f)));
  const __m256 carry = _mm256_cmp_ps(r, _mm256_set1_ps(256.0f), _CMP_EQ_OQ);
  *g0 = _mm256_add_ps(*g0, _mm256_and_ps(carry, _mm256_set1_ps(1.0f)));
  return _mm256_andnot_ps(carry, r);
}

// AddressInLanes for eight indices.
[[gnu::always_inline]] inline ZANVIL_AVX2 void AddressEight(__m256i i, std::int32_t size, std::uint32_t mode,
                                                            std::int32_t out[8]) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), i);
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i),
                                          _mm256_cmpgt_epi32(i, _mm256_set1_epi32(size - 1)));
  if (_mm256_movemask_epi8(outside) == 0) return;
  for (int k = 0; k < 8; ++k) out[k] = Address(out[k], size, mode);
}

// ArgbTexelsInLanes for eight texels: one load where they lie side by side.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i ArgbTexelsEight(const FastSampler& f,
                                                                  const std::int32_t x[8],
                                                                  const std::int32_t y[8]) {
  const __m256i xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i in_row = _mm256_and_si256(
      _mm256_cmpeq_epi32(
          xs, _mm256_add_epi32(_mm256_set1_epi32(x[0]), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
      _mm256_cmpeq_epi32(ys, _mm256_set1_epi32(y[0])));
  if (_mm256_movemask_epi8(in_row) == -1) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
        f.bits + static_cast<std::size_t>(y[0]) * f.pitch + 4 * static_cast<std::size_t>(x[0])));
  }
  // In one row within eight texels of the leftmost (a magnified picture's
  // neighbours): one load, each lane's texel picked out of it.
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(ys, _mm256_set1_epi32(y[0]))) == -1) {
    __m256i least = _mm256_min_epi32(xs, _mm256_permute2x128_si256(xs, xs, 1));
    least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4E));
    least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xB1));
    const __m256i picks = _mm256_sub_epi32(xs, least);
    const std::int32_t left = _mm256_cvtsi256_si32(least);
    if (left + 8 <= f.width && _mm256_movemask_epi8(_mm256_cmpgt_epi32(picks, _mm256_set1_epi32(7))) == 0) {
      const __m256i texels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
          f.bits + static_cast<std::size_t>(y[0]) * f.pitch + 4 * static_cast<std::size_t>(left)));
      return _mm256_permutevar8x32_epi32(texels, picks);
    }
  }
  if (f.mode == FastSampler::kArgb && f.pitch * static_cast<std::size_t>(f.height) <= 0x7FFFFFFFu) {
    const __m256i offsets = _mm256_add_epi32(
        _mm256_mullo_epi32(ys, _mm256_set1_epi32(static_cast<int>(f.pitch))), _mm256_slli_epi32(xs, 2));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(f.bits), offsets, 1);
  }
  return Join(ArgbTexelsInLanes(f, x, y), ArgbTexelsInLanes(f, x + 4, y + 4));
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 UnitsEight(__m256i bytes) {
  const __m256 b = _mm256_cvtepi32_ps(bytes);
  const __m256 sum = _mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(65793.0f)),
                                   _mm256_mul_ps(b, _mm256_set1_ps(kInverse255)));
  return _mm256_mul_ps(sum, _mm256_set1_ps(1.0f / 16777216.0f));
}

[[gnu::always_inline]] inline ZANVIL_AVX2 void UnpackEight(__m256i argb, __m256 out[4]) {
  const __m256i byte = _mm256_set1_epi32(255);
  out[0] = UnitsEight(_mm256_and_si256(_mm256_srli_epi32(argb, 16), byte));
  out[1] = UnitsEight(_mm256_and_si256(_mm256_srli_epi32(argb, 8), byte));
  out[2] = UnitsEight(_mm256_and_si256(argb, byte));
  out[3] = UnitsEight(_mm256_srli_epi32(argb, 24));
}

// GatherInLanes for eight texels: one table texel spread over all eight
// lanes, else each half as four.
template <bool kAlphaOnly = false>
[[gnu::always_inline]] inline ZANVIL_AVX2 void GatherEight(const FastSampler& f, const std::int32_t x[8],
                                                           const std::int32_t y[8], __m256 out[4]) {
  if constexpr (kAlphaOnly) {
    // The alpha alone: one float a texel from the table, one byte from
    // texels in place; the same floats as the whole colour's fourth channel.
    if (f.mode == FastSampler::kTable) {
      const __m256i index =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)),
                                              _mm256_set1_epi32(f.width)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)));
      out[3] = _mm256_i32gather_ps(&f.table[0].w, _mm256_slli_epi32(index, 2), 4);
      return;
    }
    out[3] = UnitsEight(_mm256_srli_epi32(ArgbTexelsEight(f, x, y), 24));
    return;
  }
  if (f.mode == FastSampler::kTable) {
    const __m256i xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(xs, _mm256_set1_epi32(x[0])),
                                              _mm256_cmpeq_epi32(ys, _mm256_set1_epi32(y[0])))) == -1) {
      const float* t = &f.table[static_cast<std::size_t>(y[0]) * static_cast<std::size_t>(f.width) + x[0]].x;
      for (int k = 0; k < 4; ++k) out[k] = _mm256_broadcast_ss(t + k);
      return;
    }
    __m128 low[4], high[4];
    GatherInLanes(f, x, y, low);
    GatherInLanes(f, x + 4, y + 4, high);
    for (int k = 0; k < 4; ++k) out[k] = Join(low[k], high[k]);
    return;
  }
  UnpackEight(ArgbTexelsEight(f, x, y), out);
}

// The texels eight point samples read; all bits set where u and v are finite.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i PointAddressesEight(const FastSampler& f, __m256 u,
                                                                      __m256 v, std::int32_t x[8],
                                                                      std::int32_t y[8]) {
  const __m256i finite = FiniteEight(u, v);
  const __m256 lo = _mm256_set1_ps(-4096.0f), hi = _mm256_set1_ps(4096.0f);
  u = _mm256_min_ps(hi, _mm256_max_ps(u, lo));
  v = _mm256_min_ps(hi, _mm256_max_ps(v, lo));
  AddressEight(FloorIntEight(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(f.width)))), f.width,
               f.address_u, x);
  AddressEight(FloorIntEight(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(f.height)))), f.height,
               f.address_v, y);
  return finite;
}

// The four texels of eight filtered samples of 32-bit texels in place
// whose columns lie within eight of each other and whose rows are the same
// two (a picture magnified along a row): each row's eight texels read once,
// and each sample's picked out of them. False where they do not lie so.
[[gnu::always_inline]] inline ZANVIL_AVX2 bool NeighboursEight(const FastSampler& f, const std::int32_t xa[8],
                                                               const std::int32_t xb[8],
                                                               const std::int32_t ya[8],
                                                               const std::int32_t yb[8], __m256i* c0,
                                                               __m256i* c1, __m256i* c2, __m256i* c3) {
  const __m256i ys_a = _mm256_load_si256(reinterpret_cast<const __m256i*>(ya));
  const __m256i ys_b = _mm256_load_si256(reinterpret_cast<const __m256i*>(yb));
  if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(ys_a, _mm256_set1_epi32(ya[0])),
                                            _mm256_cmpeq_epi32(ys_b, _mm256_set1_epi32(yb[0])))) != -1) {
    return false;
  }
  const __m256i xs_a = _mm256_load_si256(reinterpret_cast<const __m256i*>(xa));
  const __m256i xs_b = _mm256_load_si256(reinterpret_cast<const __m256i*>(xb));
  __m256i least = _mm256_min_epi32(xs_a, xs_b);
  least = _mm256_min_epi32(least, _mm256_permute2x128_si256(least, least, 1));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epi32(least, _mm256_shuffle_epi32(least, 0xB1));
  const std::int32_t left = _mm256_cvtsi256_si32(least);
  const __m256i picks_a = _mm256_sub_epi32(xs_a, least), picks_b = _mm256_sub_epi32(xs_b, least);
  const __m256i seven = _mm256_set1_epi32(7);
  if (left + 8 > f.width || _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi32(picks_a, seven),
                                                                 _mm256_cmpgt_epi32(picks_b, seven))) != 0) {
    return false;
  }
  const __m256i row_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
      f.bits + static_cast<std::size_t>(ya[0]) * f.pitch + 4 * static_cast<std::size_t>(left)));
  const __m256i row_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
      f.bits + static_cast<std::size_t>(yb[0]) * f.pitch + 4 * static_cast<std::size_t>(left)));
  *c0 = _mm256_permutevar8x32_epi32(row_a, picks_a);
  *c1 = _mm256_permutevar8x32_epi32(row_a, picks_b);
  *c2 = _mm256_permutevar8x32_epi32(row_b, picks_a);
  *c3 = _mm256_permutevar8x32_epi32(row_b, picks_b);
  return true;
}

// The byte shuffles of FilterEight: channel k's byte of each word (red,
// green, blue, alpha: bytes 2, 1, 0, 3) to byte 0 of the word (low) or to
// byte 2 (high), every other byte cleared.
struct FilterBytes {
  alignas(32) std::uint8_t low[4][32] = {};
  alignas(32) std::uint8_t high[4][32] = {};
  constexpr FilterBytes() {
    constexpr int kByte[4] = {2, 1, 0, 3};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 32; ++i) {
        const int within = i & 3, word = i & ~3 & 15;
        low[k][i] = within == 0 ? static_cast<std::uint8_t>(word + kByte[k]) : 0x80;
        high[k][i] = within == 2 ? static_cast<std::uint8_t>(word + kByte[k]) : 0x80;
      }
    }
  }
};
constexpr FilterBytes kFilterBytes;

// FilterInLanes for eight samples: each channel's bytes of the left and
// right texels put side by side in 16-bit halves by byte shuffles, summed
// with their weights by the multiply-add, the rows mixed in floats.
template <bool kAlphaOnly = false>
[[gnu::always_inline]] inline ZANVIL_AVX2 void FilterEight(__m256i c0, __m256i c1, __m256i c2, __m256i c3,
                                                           __m256 ax, __m256 ay, __m256 out[4]) {
  const __m256i steps = _mm256_cvttps_epi32(ax);
  const __m256i weights =
      _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), steps), _mm256_slli_epi32(steps, 16));
  const __m256 ry = _mm256_sub_ps(_mm256_set1_ps(256.0f), ay), unit = _mm256_set1_ps(kFilterUnit);
  for (int k = kAlphaOnly ? 3 : 0; k < 4; ++k) {
    const __m256i to_low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFilterBytes.low[k]));
    const __m256i to_high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFilterBytes.high[k]));
    const __m256i top = _mm256_madd_epi16(
        _mm256_or_si256(_mm256_shuffle_epi8(c0, to_low), _mm256_shuffle_epi8(c1, to_high)), weights);
    const __m256i bottom = _mm256_madd_epi16(
        _mm256_or_si256(_mm256_shuffle_epi8(c2, to_low), _mm256_shuffle_epi8(c3, to_high)), weights);
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(top), ry),
                                     _mm256_mul_ps(_mm256_cvtepi32_ps(bottom), ay));
    out[k] = _mm256_mul_ps(sum, unit);
  }
}

// FilterEight's values for samples on their texels' centres.
template <bool kAlphaOnly = false>
[[gnu::always_inline]] inline ZANVIL_AVX2 void OnCentreEight(__m256i c, __m256 out[4]) {
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256 unit = _mm256_set1_ps(kInverse255);
  if (!kAlphaOnly) {
    out[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 16), byte)), unit);
    out[1] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 8), byte)), unit);
    out[2] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(c, byte)), unit);
  }
  out[3] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(c, 24)), unit);
}

// The 32-bit texels at (x[k], y[k]) of a sampler read in place.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i WordsEight(const FastSampler& f, const std::int32_t x[8],
                                                             const std::int32_t y[8]) {
  return ArgbTexelsEight(f, x, y);
}

// SampleInLanes for eight pixels. Whether a group skips the texels a zero
// weight leaves out changes no value, only the work.
// kAlphaOnly: out[3] alone, for draws whose colour channels are zero
// whatever the texture holds.
template <bool kAlphaOnly = false>
[[gnu::always_inline]] inline ZANVIL_AVX2 void SampleEight(const FastSampler& f, __m256 u, __m256 v,
                                                           __m256 out[4]) {
  constexpr int kFirst = kAlphaOnly ? 3 : 0;
  alignas(32) std::int32_t xa[8], ya[8];
  if (!f.linear) {
    const __m256 finite = _mm256_castsi256_ps(PointAddressesEight(f, u, v, xa, ya));
    GatherEight<kAlphaOnly>(f, xa, ya, out);
    for (int k = kFirst; k < 4; ++k) out[k] = _mm256_and_ps(out[k], finite);
    return;
  }
  const __m256 finite = _mm256_castsi256_ps(FiniteEight(u, v));
  const __m256 lo = _mm256_set1_ps(-4096.0f), hi = _mm256_set1_ps(4096.0f);
  u = _mm256_min_ps(hi, _mm256_max_ps(u, lo));
  v = _mm256_min_ps(hi, _mm256_max_ps(v, lo));
  const std::int32_t w = f.width, h = f.height;
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 gx = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(w))), half);
  const __m256 gy = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(h))), half);
  __m256 x0f = FloorFloatEight(gx), y0f = FloorFloatEight(gy);
  const __m256 ax = SnapWeightEight(gx, &x0f), ay = SnapWeightEight(gy, &y0f);
  const __m256i x0 = _mm256_cvttps_epi32(x0f), y0 = _mm256_cvttps_epi32(y0f);
  const __m256i next = _mm256_set1_epi32(1);
  alignas(32) std::int32_t xb[8], yb[8];
  AddressEight(x0, w, f.address_u, xa);
  AddressEight(_mm256_add_epi32(x0, next), w, f.address_u, xb);
  AddressEight(y0, h, f.address_v, ya);
  AddressEight(_mm256_add_epi32(y0, next), h, f.address_v, yb);
  const bool on_columns = _mm256_movemask_ps(_mm256_cmp_ps(ax, zero, _CMP_EQ_OQ)) == 255;
  const bool on_rows = _mm256_movemask_ps(_mm256_cmp_ps(ay, zero, _CMP_EQ_OQ)) == 255;
  __m256i c0, c1, c2, c3;
  if (on_columns && on_rows) {
    // Every sample on a texel's centre: FilterEight's sum is the byte times
    // 65536, and times kFilterUnit that is the byte times 1/255 (the same
    // real number, so the same rounding).
    OnCentreEight<kAlphaOnly>(WordsEight(f, xa, ya), out);
    for (int k = kFirst; k < 4; ++k) out[k] = _mm256_and_ps(out[k], finite);
    return;
  }
  if (on_columns || on_rows || !NeighboursEight(f, xa, xb, ya, yb, &c0, &c1, &c2, &c3)) {
    // A weight of 0 takes nothing from its texels: the ones read stand in.
    c0 = WordsEight(f, xa, ya);
    c1 = on_columns ? c0 : WordsEight(f, xb, ya);
    c2 = on_rows ? c0 : WordsEight(f, xa, yb);
    c3 = on_rows ? c1 : on_columns ? c2 : WordsEight(f, xb, yb);
  }
  FilterEight<kAlphaOnly>(c0, c1, c2, c3, ax, ay, out);
  for (int k = kFirst; k < 4; ++k) out[k] = _mm256_and_ps(out[k], finite);
}

[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i BytesEight(__m256 v) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(v, scale), _mm256_set1_ps(0.001f));
  const __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(scale, _mm256_max_ps(_mm256_setzero_ps(), scaled)));
  return _mm256_and_si256(b, _mm256_cmpgt_epi32(b, _mm256_set1_epi32(-1)));
}

// CompareInLanes for eight values.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i CompareEight(std::uint32_t func, __m256i value,
                                                               __m256i reference) {
  switch (func) {
    case 1:
      return _mm256_setzero_si256();
    case 2:
      return _mm256_cmpgt_epi32(reference, value);
    case 3:
      return _mm256_cmpeq_epi32(value, reference);
    case 4:
      return _mm256_xor_si256(_mm256_cmpgt_epi32(value, reference), _mm256_set1_epi32(-1));
    case 5:
      return _mm256_cmpgt_epi32(value, reference);
    case 6:
      return _mm256_xor_si256(_mm256_cmpeq_epi32(value, reference), _mm256_set1_epi32(-1));
    case 7:
      return _mm256_xor_si256(_mm256_cmpgt_epi32(reference, value), _mm256_set1_epi32(-1));
    default:
      return _mm256_set1_epi32(-1);
  }
}

// Up to eight 32-bit words at p, and back, the words past the count untouched.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256i LoadWordsEight(const std::uint8_t* p, int lanes) {
  if (lanes == 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  alignas(32) std::uint32_t words[8] = {};
  std::memcpy(words, p, 4 * static_cast<std::size_t>(lanes));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

[[gnu::always_inline]] inline ZANVIL_AVX2 void StoreWordsEight(std::uint8_t* p, __m256i v, int lanes) {
  if (lanes == 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    return;
  }
  alignas(32) std::uint32_t words[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), v);
  std::memcpy(p, words, 4 * static_cast<std::size_t>(lanes));
}

// FactorInLanes for eight pixels.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 FactorEight(std::uint32_t factor, int k, const __m256 src[4],
                                                             const __m256 dst[4]) {
  const __m256 one = _mm256_set1_ps(1.0f);
  switch (factor) {
    case 1:
      return _mm256_setzero_ps();
    case 3:
      return src[k];
    case 4:
      return _mm256_sub_ps(one, src[k]);
    case 5:
      return src[3];
    case 6:
      return _mm256_sub_ps(one, src[3]);
    case 7:
      return dst[3];
    case 8:
      return _mm256_sub_ps(one, dst[3]);
    case 9:
      return dst[k];
    case 10:
      return _mm256_sub_ps(one, dst[k]);
    default:
      return one;
  }
}

// The blend unit of FastRunInLanes for eight pixels.
[[gnu::always_inline]] inline ZANVIL_AVX2 void BlendEight(const FastDraw& f, __m256i old, __m256i opaque,
                                                          __m256 colour[4]) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 dst[4];
  UnpackEight(_mm256_or_si256(old, opaque), dst);
  __m256 blended[4];
  for (int k = 0; k < 4; ++k) {
    const __m256 sf = _mm256_mul_ps(FactorEight(f.src_blend, k, colour, dst), colour[k]);
    const __m256 df = _mm256_mul_ps(FactorEight(f.dest_blend, k, colour, dst), dst[k]);
    __m256 b;
    switch (f.blend_op) {
      case 2:
        b = _mm256_sub_ps(sf, df);
        break;
      case 3:
        b = _mm256_sub_ps(df, sf);
        break;
      case 4:
        b = _mm256_min_ps(dst[k], colour[k]);
        break;
      case 5:
        b = _mm256_max_ps(dst[k], colour[k]);
        break;
      default:
        b = _mm256_add_ps(sf, df);
        break;
    }
    blended[k] = _mm256_min_ps(one, _mm256_max_ps(zero, b));
  }
  for (int k = 0; k < 4; ++k) colour[k] = blended[k];
}

// Which draws FastRunEight takes: those FastRunInLanes reads four texels
// at a time for, or draws in one colour, with depth, if any, in 24 bits.
bool RunsInEight(const FastDraw& f) {
  if (!HasEightLanes() || !RunsInLanes(f) || (f.depth && f.d16)) return false;
  switch (f.kind) {
    case FastDraw::kModulate:
      return SamplesInLanes(f.sampler);
    case FastDraw::kLookUp:
      return f.look_up_lanes;
    default:
      return f.kind == FastDraw::kConstant;
  }
}

// The look-ups of a run's drawn pixels, eight source texels a step: one
// cached word for eight drawn pixels of one texel, else LookUpPixel each.
ZANVIL_AVX2 void LookUpsEight(const DrawSetup& s, SpanRun& r, int n, bool words_direct) {
  RunTexels& t = r.texels;
  LookUpCache& cache = r.look_ups;
  for (int i = 0; i < n; i += 8) {
    const __m256 drawn = _mm256_loadu_ps(reinterpret_cast<const float*>(&t.covered[i]));
    if (_mm256_movemask_ps(drawn) == 0) continue;
    alignas(32) std::int32_t x[8], y[8];
    alignas(32) std::uint32_t texels[8];
    const __m256i finite =
        PointAddressesEight(s.fast.sampler, DrawnCoordinates(drawn, _mm256_load_ps(&r.v[8][i])),
                            DrawnCoordinates(drawn, _mm256_load_ps(&r.v[9][i])), x, y);
    const __m256i gathered = _mm256_and_si256(ArgbTexelsEight(s.fast.sampler, x, y), finite);
    _mm256_store_si256(reinterpret_cast<__m256i*>(texels), gathered);
    if (words_direct && _mm256_movemask_ps(drawn) == 255 &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(gathered, _mm256_set1_epi32(static_cast<int>(texels[0])))) ==
            -1) {
      const std::uint32_t slot = (texels[0] * 2654435761u) >> 22;
      if (cache.filled[slot] && cache.key[slot] == texels[0]) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&t.word[i]),
                            _mm256_set1_epi32(static_cast<int>(cache.word[slot])));
        continue;
      }
    }
    // Lanes not drawn keep whatever they held: their words are never written.
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(drawn));
    for (int k = 0; k < 8; ++k) {
      if ((lanes >> k) & 1u) LookUpPixel(s, texels[k], words_direct, &cache, &t, i + k);
    }
  }
}

// FastRunInLanes for the draws RunsInEight takes, eight pixels a step: the
// same phases and per-lane operations, so the same bytes.
template <FastDraw::Kind kKind, bool kBlend, ZeroCorners kZero = kZeroNone>
ZANVIL_AVX2 std::uint64_t FastRunEight(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y,
                                       int n, bool tl0, bool tl1, bool tl2) {
  const FastDraw& f = s.fast;
  RunTexels& t = r.texels;
  std::uint64_t covered = 0;
  const int padded = (n + 7) & ~7;
  const bool words_direct =
      !kBlend && !f.alpha_test && (kKind == FastDraw::kLookUp || kKind == FastDraw::kConstant);
  for (int i = 0; i < padded; i += 8) {
    const __m256 in = CoverageEight(r, i, n, tl0, tl1, tl2);
    _mm256_storeu_ps(reinterpret_cast<float*>(&t.covered[i]), in);
    covered += LanesSet(in);
  }
  for (int i = n; i < padded; ++i) {
    for (int k = 0; k < 4; ++k) r.v[k][i] = 0;
    r.v[8][i] = r.v[9][i] = 0;
  }
  std::uint8_t* const depth_row = f.depth ? f.depth_bits + static_cast<std::size_t>(y) * f.depth_pitch +
                                                4 * static_cast<std::size_t>(run_x)
                                          : nullptr;
  if (depth_row != nullptr) DepthTestInLanes(f, depth_row, r.z, n, t);
  if (kKind == FastDraw::kConstant) {
    if (words_direct) {
      std::fill(t.word, t.word + padded, WordInLanes(f.constant));
    } else {
      for (int k = 0; k < 4; ++k) std::fill(t.c[k], t.c[k] + padded, (&f.constant.x)[k]);
    }
  }
  if (kKind == FastDraw::kLookUp) LookUpsEight(s, r, n, words_direct);
  std::uint8_t* row =
      f.target + static_cast<std::size_t>(y) * f.target_pitch + 4 * static_cast<std::size_t>(run_x);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  const __m256i opaque = _mm256_set1_epi32(f.opaque_target ? static_cast<int>(0xFF000000u) : 0);
  const std::uint32_t mask = f.mask;
  const __m256i channels =
      _mm256_set1_epi32(static_cast<int>(((mask & 4) ? 0x000000FFu : 0u) | ((mask & 2) ? 0x0000FF00u : 0u) |
                                         ((mask & 1) ? 0x00FF0000u : 0u) | ((mask & 8) ? 0xFF000000u : 0u)));
  const __m256i alpha_ref = _mm256_set1_epi32(static_cast<int>(f.alpha_ref));
  for (int i = 0; i < n; i += 8) {
    __m256 drawn = _mm256_loadu_ps(reinterpret_cast<const float*>(&t.covered[i]));
    if (_mm256_movemask_ps(drawn) == 0) continue;
    const int lanes = std::min(8, n - i);
    std::uint8_t* q = row + 4 * static_cast<std::size_t>(i);
    const __m256i old = LoadWordsEight(q, lanes);
    __m256i out;
    if (words_direct) {
      out = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&t.word[i])), opaque);
    } else {
      __m256 colour[4];
      if constexpr (kKind == FastDraw::kModulate) {
        if constexpr (kZero != kZeroAll) {
          SampleEight<kZero == kZeroColour>(f.sampler, DrawnCoordinates(drawn, _mm256_load_ps(&r.v[8][i])),
                                            DrawnCoordinates(drawn, _mm256_load_ps(&r.v[9][i])), colour);
        }
        for (int k = 0; k < 4; ++k) {
          if ((kZero == kZeroColour && k < 3) || kZero == kZeroAll) {
            colour[k] = zero;
            continue;
          }
          const __m256 c = _mm256_mul_ps(_mm256_load_ps(&r.v[k][i]), _mm256_and_ps(drawn, colour[k]));
          colour[k] = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(c, two)));
        }
      } else {
        for (int k = 0; k < 4; ++k) colour[k] = _mm256_loadu_ps(&t.c[k][i]);
      }
      if (f.alpha_test) {
        // Pixels the test fails are neither written nor write their depth.
        drawn = _mm256_and_ps(
            drawn, _mm256_castsi256_ps(CompareEight(f.alpha_func, BytesEight(colour[3]), alpha_ref)));
        _mm256_storeu_ps(reinterpret_cast<float*>(&t.covered[i]), drawn);
        if (_mm256_movemask_ps(drawn) == 0) continue;
      }
      if constexpr (kBlend) BlendEight(f, old, opaque, colour);
      out = _mm256_or_si256(
          _mm256_or_si256(_mm256_or_si256(BytesEight(colour[2]), _mm256_slli_epi32(BytesEight(colour[1]), 8)),
                          _mm256_or_si256(_mm256_slli_epi32(BytesEight(colour[0]), 16),
                                          _mm256_slli_epi32(BytesEight(colour[3]), 24))),
          opaque);
    }
    const __m256i written = _mm256_and_si256(_mm256_castps_si256(drawn), channels);
    StoreWordsEight(q, _mm256_or_si256(_mm256_and_si256(written, out), _mm256_andnot_si256(written, old)),
                    lanes);
  }
  if (depth_row != nullptr && f.z_write) DepthWriteInLanes(depth_row, n, t);
  return covered;
}

template <bool kBlend>
std::uint64_t FastRunEightOfKind(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y, int n,
                                 bool tl0, bool tl1, bool tl2, ZeroCorners zero) {
  switch (s.fast.kind) {
    case FastDraw::kModulate:
      if (zero == kZeroAll)
        return FastRunEight<FastDraw::kModulate, kBlend, kZeroAll>(s, r, run_x, y, n, tl0, tl1, tl2);
      if (zero == kZeroColour) {
        return FastRunEight<FastDraw::kModulate, kBlend, kZeroColour>(s, r, run_x, y, n, tl0, tl1, tl2);
      }
      return FastRunEight<FastDraw::kModulate, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kLookUp:
      return FastRunEight<FastDraw::kLookUp, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    default:
      return FastRunEight<FastDraw::kConstant, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
  }
}

// A copied row's samples eight at a time (SampleEight's values, stored as
// StoreLanes stores one pixel's): returns where the pixels left over start.
ZANVIL_AVX2 std::size_t SampleRowEight(const FastSampler& f, const float* us, float v, std::uint8_t* row,
                                       std::size_t width, std::uint32_t opaque) {
  const __m256 vs = _mm256_set1_ps(v);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(opaque));
  std::size_t i = 0;
  for (; i + 8 <= width; i += 8) {
    __m256 colour[4];
    SampleEight(f, _mm256_loadu_ps(us + i), vs, colour);
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(BytesEight(colour[2]), _mm256_slli_epi32(BytesEight(colour[1]), 8)),
                        _mm256_or_si256(_mm256_slli_epi32(BytesEight(colour[0]), 16),
                                        _mm256_slli_epi32(BytesEight(colour[3]), 24))),
        alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * i), out);
  }
  return i;
}

// CombineLanes for eight pixels.
[[gnu::always_inline]] inline ZANVIL_AVX2 __m256 CombineEight(std::uint32_t op, __m256 a1, __m256 a2) {
  switch (op) {
    case 2:
      return a1;
    case 3:
      return a2;
    case 5:
      return _mm256_mul_ps(_mm256_mul_ps(a1, a2), _mm256_set1_ps(2.0f));
    default:
      return _mm256_mul_ps(a1, a2);
  }
}

// SimpleRunInLanes' shading for the whole groups of eight of a run (the
// stage's texel, combiners, clamp and bytes, each lane with the four-lane
// code's operations): returns where its groups of four take over, the
// pixels drawn added to *covered.
ZANVIL_AVX2 int SimpleRunEight(const SimpleStage& st, const FastSampler& sampler, bool sampled,
                               const SpanRun& r, std::uint8_t* row, int n, bool tl0, bool tl1, bool tl2,
                               std::uint64_t* covered) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i opaque = _mm256_set1_epi32(st.opaque_target ? static_cast<int>(0xFF000000u) : 0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 in = CoverageEight(r, i, n, tl0, tl1, tl2);
    const int drawn = _mm256_movemask_ps(in);
    if (drawn == 0) continue;
    *covered += LanesSet(in);
    __m256 tex[4] = {one, one, one, one};
    if (sampled) {
      alignas(32) std::int32_t x[8], y[8];
      const __m256i finite = PointAddressesEight(sampler, DrawnCoordinates(in, _mm256_load_ps(&r.v[8][i])),
                                                 DrawnCoordinates(in, _mm256_load_ps(&r.v[9][i])), x, y);
      UnpackEight(_mm256_and_si256(ArgbTexelsEight(sampler, x, y), finite), tex);
    }
    __m256i bytes[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 diffuse = _mm256_loadu_ps(&r.v[k][i]);
      __m256 c;
      if (k < 3) {
        c = CombineEight(st.colour_op, st.args[0] == 2 ? tex[k] : diffuse,
                         st.args[1] == 2 ? tex[k] : diffuse);
      } else {
        c = st.alpha_op <= 1 ? diffuse
                             : CombineEight(st.alpha_op, st.args[2] == 2 ? tex[k] : diffuse,
                                            st.args[3] == 2 ? tex[k] : diffuse);
      }
      bytes[k] = BytesEight(_mm256_min_ps(one, _mm256_max_ps(zero, c)));
    }
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(bytes[2], _mm256_slli_epi32(bytes[1], 8)),
                        _mm256_or_si256(_mm256_slli_epi32(bytes[0], 16), _mm256_slli_epi32(bytes[3], 24))),
        opaque);
    const __m256i mask = _mm256_castps_si256(in);
    __m256i* q = reinterpret_cast<__m256i*>(row + 4 * static_cast<std::size_t>(i));
    const __m256i old = drawn == 255 ? _mm256_setzero_si256() : _mm256_loadu_si256(q);
    _mm256_storeu_si256(q, _mm256_or_si256(_mm256_and_si256(mask, out), _mm256_andnot_si256(mask, old)));
  }
  return i;
}

// SimpleRunInLanes' texel copy for the whole groups of eight of a run:
// returns where its groups of four take over, the pixels drawn added to
// *covered.
ZANVIL_AVX2 int CopyTexelsEight(const FastSampler& sampler, const SpanRun& r, std::uint8_t* row, int n,
                                bool tl0, bool tl1, bool tl2, bool opaque_target, std::uint64_t* covered) {
  const __m256i opaque = _mm256_set1_epi32(opaque_target ? static_cast<int>(0xFF000000u) : 0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 in = CoverageEight(r, i, n, tl0, tl1, tl2);
    const int drawn = _mm256_movemask_ps(in);
    if (drawn == 0) continue;
    *covered += LanesSet(in);
    alignas(32) std::int32_t x[8], y[8];
    const __m256i finite = PointAddressesEight(sampler, DrawnCoordinates(in, _mm256_load_ps(&r.v[8][i])),
                                               DrawnCoordinates(in, _mm256_load_ps(&r.v[9][i])), x, y);
    const __m256i out = _mm256_or_si256(_mm256_and_si256(ArgbTexelsEight(sampler, x, y), finite), opaque);
    const __m256i mask = _mm256_castps_si256(in);
    __m256i* q = reinterpret_cast<__m256i*>(row + 4 * static_cast<std::size_t>(i));
    const __m256i old = drawn == 255 ? _mm256_setzero_si256() : _mm256_loadu_si256(q);
    _mm256_storeu_si256(q, _mm256_or_si256(_mm256_and_si256(mask, out), _mm256_andnot_si256(mask, old)));
  }
  return i;
}
#endif

// The plain stage's pixels of a run four to a register: coverage and the
// texel as ShadeSimpleLanes reads it (the run's last pixels one by one),
// then its combiners, clamp and bytes with each pixel in its own lane (the
// same operations, so the same bytes).
ZANVIL_SPAN_LOOPS_WIDE
std::uint64_t SimpleRunInLanes(const SimpleStage& st, SpanRun& r, std::int32_t run_x, std::int32_t y, int n,
                               bool tl0, bool tl1, bool tl2) {
  RunTexels& t = r.texels;
  std::uint64_t covered = 0;
  const bool sampled = st.needs_texture && st.bits != nullptr;
  FastSampler sampler;
  sampler.mode = FastSampler::kArgb;
  sampler.bits = st.bits;
  sampler.pitch = st.pitch;
  sampler.width = st.width;
  sampler.height = st.height;
  sampler.address_u = st.address_u;
  sampler.address_v = st.address_v;
  int lanes_end = 0;
  std::uint8_t* row =
      st.target + static_cast<std::size_t>(y) * st.target_pitch + 4 * static_cast<std::size_t>(run_x);
  const __m128i opaque = _mm_set1_epi32(st.opaque_target ? static_cast<int>(0xFF000000u) : 0);
  // Pixels already shaded and written whole in groups of eight.
  int done = 0;
#if defined(ZANVIL_EIGHT_LANES)
  if (!st.copies_texels && HasEightLanes() && (!sampled || SamplesInLanes(sampler))) {
    done = lanes_end = SimpleRunEight(st, sampler, sampled, r, row, n, tl0, tl1, tl2, &covered);
  }
#endif
  if (st.copies_texels && SamplesInLanes(sampler)) {
    // Whole groups of four: the texel words stored as they are (0 where u or
    // v is not finite, as the unit floats would give).
#if defined(ZANVIL_EIGHT_LANES)
    if (HasEightLanes()) {
      lanes_end = CopyTexelsEight(sampler, r, row, n, tl0, tl1, tl2, st.opaque_target, &covered);
    }
#endif
    const CoverageLanes coverage(tl0, tl1, tl2);
    for (; lanes_end + 4 <= n; lanes_end += 4) {
      const int i = lanes_end;
      const __m128 in = coverage.At(r, i, n);
      const int drawn = _mm_movemask_ps(in);
      if (drawn == 0) continue;
      covered += (0x4332322132212110ull >> (4 * drawn)) & 15;
      const __m128i out =
          _mm_or_si128(PointArgbTexelsInLanes(sampler, _mm_and_ps(in, _mm_load_ps(&r.v[8][i])),
                                              _mm_and_ps(in, _mm_load_ps(&r.v[9][i]))),
                       opaque);
      const __m128i mask = _mm_castps_si128(in);
      __m128i* q = reinterpret_cast<__m128i*>(row + 4 * static_cast<std::size_t>(i));
      const __m128i old = drawn == 15 ? _mm_setzero_si128() : _mm_loadu_si128(q);
      _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(mask, out), _mm_andnot_si128(mask, old)));
    }
  } else if (!sampled || SamplesInLanes(sampler)) {
    // Whole groups of four: coverage and the point-sampled texels in lanes.
    const CoverageLanes coverage(tl0, tl1, tl2);
    const __m128 ones = _mm_set1_ps(1.0f);
    for (; lanes_end + 4 <= n; lanes_end += 4) {
      const int i = lanes_end;
      const __m128 in = coverage.At(r, i, n);
      _mm_store_ps(reinterpret_cast<float*>(&t.covered[i]), in);
      const int drawn = _mm_movemask_ps(in);
      covered += (0x4332322132212110ull >> (4 * drawn)) & 15;
      __m128 texel[4] = {ones, ones, ones, ones};
      if (sampled && drawn != 0) {
        UnpackInLanes(PointArgbTexelsInLanes(sampler, _mm_and_ps(in, _mm_load_ps(&r.v[8][i])),
                                             _mm_and_ps(in, _mm_load_ps(&r.v[9][i]))),
                      texel);
      }
      for (int k = 0; k < 4; ++k) _mm_store_ps(&t.c[k][i], texel[k]);
    }
  }
  if (st.copies_texels) {
    // The colour is not interpolated for a copy; its last pixels' stage
    // (which takes the texel alone) reads zeros for it.
    for (int i = lanes_end; i < n; ++i) r.v[0][i] = r.v[1][i] = r.v[2][i] = r.v[3][i] = 0;
  }
  for (int i = lanes_end; i < n; ++i) {
    const float w0 = r.w0[i], w1 = r.w1[i], w2 = r.w2[i];
    const bool in = !(w0 < 0 || w1 < 0 || w2 < 0) &&
                    !((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) && r.inv_w[i] > 0;
    t.covered[i] = in ? -1 : 0;
    float texel[4] = {1, 1, 1, 1};
    if (in) {
      ++covered;
      if (sampled) {
        const float tu = r.v[8][i], tv = r.v[9][i];
        if (!std::isfinite(tu) || !std::isfinite(tv)) {
          texel[0] = texel[1] = texel[2] = texel[3] = 0;
        } else {
          const float u = std::clamp(tu, -4096.0f, 4096.0f), v = std::clamp(tv, -4096.0f, 4096.0f);
          const std::int32_t tx = Address(FloorInt(u * st.width), st.width, st.address_u);
          const std::int32_t ty = Address(FloorInt(v * st.height), st.height, st.address_v);
          std::uint32_t argb;
          std::memcpy(
              &argb, st.bits + static_cast<std::size_t>(ty) * st.pitch + 4 * static_cast<std::size_t>(tx), 4);
          const float* units = kByteUnits.v;
          texel[0] = units[(argb >> 16) & 255];
          texel[1] = units[(argb >> 8) & 255];
          texel[2] = units[argb & 255];
          texel[3] = units[argb >> 24];
        }
      }
    }
    for (int k = 0; k < 4; ++k) t.c[k][i] = texel[k];
  }
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(255.0f), bias = _mm_set1_ps(0.001f);
  const __m128i minus_one = _mm_set1_epi32(-1);
  // Groups already written whole above are not shaded again.
  int i = st.copies_texels ? lanes_end : done;
  for (; i + 4 <= n; i += 4) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(&t.covered[i]));
    if (_mm_movemask_epi8(mask) == 0) continue;
    __m128i bytes[4];
    for (int k = 0; k < 4; ++k) {
      const __m128 diffuse = _mm_loadu_ps(&r.v[k][i]);
      const __m128 tex = _mm_load_ps(&t.c[k][i]);
      __m128 c;
      if (k < 3) {
        c = CombineLanes(st.colour_op, st.args[0] == 2 ? tex : diffuse, st.args[1] == 2 ? tex : diffuse);
      } else {
        c = st.alpha_op <= 1
                ? diffuse
                : CombineLanes(st.alpha_op, st.args[2] == 2 ? tex : diffuse, st.args[3] == 2 ? tex : diffuse);
      }
      const __m128 clamped = _mm_min_ps(one, _mm_max_ps(zero, c));
      const __m128 scaled = _mm_add_ps(_mm_mul_ps(clamped, scale), bias);
      const __m128i b = _mm_cvttps_epi32(_mm_min_ps(scale, _mm_max_ps(zero, scaled)));
      bytes[k] = _mm_and_si128(b, _mm_cmpgt_epi32(b, minus_one));
    }
    __m128i out = _mm_or_si128(_mm_or_si128(bytes[2], _mm_slli_epi32(bytes[1], 8)),
                               _mm_or_si128(_mm_slli_epi32(bytes[0], 16), _mm_slli_epi32(bytes[3], 24)));
    out = _mm_or_si128(out, opaque);
    __m128i* q = reinterpret_cast<__m128i*>(row + 4 * static_cast<std::size_t>(i));
    const __m128i old = _mm_loadu_si128(q);
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(mask, out), _mm_andnot_si128(mask, old)));
  }
  for (; i < n; ++i) {
    if (t.covered[i] != 0) ShadeSimpleLanes(st, run_x + i, y, r, i);
  }
  return covered;
}
#endif

template <bool kBlend>
std::uint64_t FastRunOfKind(const DrawSetup& s, SpanRun& r, std::int32_t run_x, std::int32_t y, int n,
                            bool tl0, bool tl1, bool tl2) {
  switch (s.fast.kind) {
    case FastDraw::kModulate:
      return FastRun<FastDraw::kModulate, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kColour:
      return FastRun<FastDraw::kColour, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kConstant:
      return FastRun<FastDraw::kConstant, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kLookUp:
      return FastRun<FastDraw::kLookUp, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    case FastDraw::kStage:
      return FastRun<FastDraw::kStage, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
    default:
      return FastRun<FastDraw::kVertexColour, kBlend>(s, r, run_x, y, n, tl0, tl1, tl2);
  }
}

ZANVIL_SPAN_LOOPS_WIDE
void RasteriseTriangle(const DrawSetup& s, const ScreenVertex& v0, const ScreenVertex& v1,
                       const ScreenVertex& v2, std::int32_t clip_left, std::int32_t clip_top,
                       std::int32_t clip_right, std::int32_t clip_bottom, std::int32_t band_top,
                       std::int32_t band_bottom, SpanRun* run, std::uint64_t* fragments,
                       ZeroCorners zero = kZeroNone) {
  float area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
  if (area == 0 || !std::isfinite(area)) return;
  // Walk clockwise (positive area with y down).
  const ScreenVertex* a = &v0;
  const ScreenVertex* b = &v1;
  const ScreenVertex* c = &v2;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  float min_x = std::min({a->x, b->x, c->x}), max_x = std::max({a->x, b->x, c->x});
  float min_y = std::min({a->y, b->y, c->y}), max_y = std::max({a->y, b->y, c->y});
  std::int32_t x0 = std::max(clip_left, static_cast<std::int32_t>(std::floor(std::max(min_x, -1e6f))));
  std::int32_t x1 = std::min(clip_right - 1, static_cast<std::int32_t>(std::ceil(std::min(max_x, 1e6f))));
  std::int32_t y0 = std::max(clip_top, static_cast<std::int32_t>(std::floor(std::max(min_y, -1e6f))));
  std::int32_t y1 = std::min(clip_bottom - 1, static_cast<std::int32_t>(std::ceil(std::min(max_y, 1e6f))));
  // Rows outside the band are another part's; each row's pixels are the same
  // whichever rows are drawn with it.
  y0 = std::max(y0, band_top);
  y1 = std::min(y1, band_bottom - 1);
  if (x0 > x1 || y0 > y1) return;
  const bool tl0 = TopLeft(b->x, b->y, c->x, c->y);
  const bool tl1 = TopLeft(c->x, c->y, a->x, a->y);
  const bool tl2 = TopLeft(a->x, a->y, b->x, b->y);
  const float inv_area = 1.0f / area;
  std::uint64_t covered = 0;
  // Only depth tests read a pixel's depth: the plain stage and fast draws
  // without one never look at it.
  const bool needs_depth = !s.simple.on && (!s.fast.on || s.fast.depth);
#if defined(__SSE2__)
  const bool in_lanes = s.fast.on && RunsInLanes(s.fast);
#endif
#if defined(ZANVIL_EIGHT_LANES)
  const bool runs_in_eight = s.fast.on && RunsInEight(s.fast);
#endif
  // Zero corners leave the colour, or all but nothing, uninterpolated.
  const std::uint32_t read = zero == kZeroAll      ? 0u
                             : zero == kZeroColour ? s.read_varyings & ~7u
                                                   : s.read_varyings;
  // A varying the same at three corners that share 1/w (a quad of the
  // interface or a full-screen pass in one colour) is that value at every
  // pixel: set, not interpolated (the interpolation would give it within
  // rounding, which the byte conversion's bias absorbs).
  std::uint32_t flat = 0;
  float flat_value[kVaryings];
  if (a->inv_w == b->inv_w && b->inv_w == c->inv_w && a->inv_w > 0) {
    const float corner_w = 1.0f / a->inv_w;
    for (int k = 0; k < kVaryings; ++k) {
      if ((read & (1u << k)) != 0 && a->v[k] == b->v[k] && b->v[k] == c->v[k]) {
        flat |= 1u << k;
        flat_value[k] = a->v[k] * corner_w;
      }
    }
  }
  for (std::int32_t y = y0; y <= y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    // The row's span from the three edges, a pixel wider on each side; the
    // exact test below decides each pixel, so the span only saves work.
    float lo = static_cast<float>(x0), hi = static_cast<float>(x1);
    const ScreenVertex* ends[3][2] = {{b, c}, {c, a}, {a, b}};
    for (const auto& e : ends) {
      // E(px) = (e1.x - e0.x) * (py - e0.y) - (e1.y - e0.y) * (px - e0.x) >= 0
      const float k = -(e[1]->y - e[0]->y);
      const float m = (e[1]->x - e[0]->x) * (py - e[0]->y) + (e[1]->y - e[0]->y) * e[0]->x;
      if (k > 0) {
        lo = std::max(lo, -m / k - 0.5f - 1.0f);
      } else if (k < 0) {
        hi = std::min(hi, -m / k - 0.5f + 1.0f);
      } else if (m < 0) {
        hi = lo - 1;
      }
    }
    if (!(lo <= hi)) continue;
    const std::int32_t sx0 = std::max(x0, static_cast<std::int32_t>(std::floor(lo)));
    const std::int32_t sx1 = std::min(x1, static_cast<std::int32_t>(std::ceil(hi)));
    // The span in runs of kRun pixels: first the edge functions, depth, 1/w
    // and the varyings the draw reads for every pixel of the run, in loops
    // of plain float arithmetic the compiler vectorises (the same operations
    // in the same order per pixel, so the same values), then each covered
    // pixel shaded.
    float row0, slope0, row1, slope1, row2, slope2, base0, base1, base2;
    EdgeRow(*b, *c, py, &row0, &slope0, &base0);
    EdgeRow(*c, *a, py, &row1, &slope1, &base1);
    EdgeRow(*a, *b, py, &row2, &slope2, &base2);
    for (std::int32_t run_x = sx0; run_x <= sx1; run_x += kRun) {
      const int n = static_cast<int>(std::min<std::int32_t>(kRun, sx1 - run_x + 1));
      SpanRun& r = *run;
      const float a_inv_w = a->inv_w, b_inv_w = b->inv_w, c_inv_w = c->inv_w;
      for (int i = 0; i < n; ++i) {
        const float px = static_cast<float>(run_x + i) + 0.5f;
        // Edge functions: positive inside for clockwise (y down) triangles.
        const float w0 = row0 - slope0 * (px - base0), w1 = row1 - slope1 * (px - base1),
                    w2 = row2 - slope2 * (px - base2);
        r.w0[i] = w0;
        r.w1[i] = w1;
        r.w2[i] = w2;
        const float l0 = w0 * inv_area, l1 = w1 * inv_area, l2 = w2 * inv_area;
        r.l0[i] = l0;
        r.l1[i] = l1;
        r.l2[i] = l2;
        r.inv_w[i] = l0 * a_inv_w + l1 * b_inv_w + l2 * c_inv_w;
      }
      if (needs_depth) {
        for (int i = 0; i < n; ++i) r.z[i] = r.l0[i] * a->z + r.l1[i] * b->z + r.l2[i] * c->z;
      }
      if ((read & ~flat) != 0) {
        for (int i = 0; i < n; ++i) r.w[i] = 1.0f / r.inv_w[i];
      }
      // The run's arrays do not overlap.
      const float* __restrict l0 = r.l0;
      const float* __restrict l1 = r.l1;
      const float* __restrict l2 = r.l2;
      const float* __restrict w = r.w;
      for (int k = 0; k < kVaryings; ++k) {
        if ((read & (1u << k)) == 0) continue;
        float* __restrict out = r.v[k];
        if ((flat & (1u << k)) != 0) {
          std::fill(out, out + n, flat_value[k]);
          continue;
        }
        const float va = a->v[k], vb = b->v[k], vc = c->v[k];
        for (int i = 0; i < n; ++i) out[i] = (l0[i] * va + l1[i] * vb + l2[i] * vc) * w[i];
      }
      if (s.fast.on) {
#if defined(__SSE2__)
#if defined(ZANVIL_EIGHT_LANES)
        if (runs_in_eight) {
          covered += s.fast.blend ? FastRunEightOfKind<true>(s, r, run_x, y, n, tl0, tl1, tl2, zero)
                                  : FastRunEightOfKind<false>(s, r, run_x, y, n, tl0, tl1, tl2, zero);
          continue;
        }
#endif
        if (in_lanes) {
          covered += s.fast.blend ? FastRunInLanesOfKind<true>(s, r, run_x, y, n, tl0, tl1, tl2)
                                  : FastRunInLanesOfKind<false>(s, r, run_x, y, n, tl0, tl1, tl2);
          continue;
        }
#endif
        covered += s.fast.blend ? FastRunOfKind<true>(s, r, run_x, y, n, tl0, tl1, tl2)
                                : FastRunOfKind<false>(s, r, run_x, y, n, tl0, tl1, tl2);
        continue;
      }
#if defined(__SSE2__)
      if (s.simple.on) {
        covered += SimpleRunInLanes(s.simple, r, run_x, y, n, tl0, tl1, tl2);
        continue;
      }
#endif
      for (int i = 0; i < n; ++i) {
        const float w0 = r.w0[i], w1 = r.w1[i], w2 = r.w2[i];
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
        if (!(r.inv_w[i] > 0)) continue;
        ++covered;
        const std::int32_t x = run_x + i;
        if (s.simple.on) {
#if defined(__SSE2__)
          ShadeSimpleLanes(s.simple, x, y, r, i);
#else
          const float v[10] = {r.v[0][i], r.v[1][i], r.v[2][i], r.v[3][i], 0, 0, 0, 0, r.v[8][i], r.v[9][i]};
          ShadeSimple(s.simple, x, y, v);
#endif
          continue;
        }
        PixelInput in;
        float* p = &in.colour.x;
        for (int k = 0; k < kVaryings; ++k) {
          if ((s.read_varyings & (1u << k)) != 0) p[k] = r.v[k][i];
        }
        ShadeFragment(s, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), r.z[i], in,
                      &r.look_ups);
      }
    }
  }
  *fragments += covered;
}

// Which channels are 0 at all of a triangle's corners, for a modulated
// draw (see ZeroCorners).
ZeroCorners ZeroCornersOf(const ScreenVertex (&v)[3]) {
  bool colour = true, alpha = true;
  for (const ScreenVertex& c : v) {
    if (!(c.inv_w >= 1e-3f && c.inv_w <= 1e3f)) return kZeroNone;
    colour = colour && c.v[0] == 0 && c.v[1] == 0 && c.v[2] == 0;
    alpha = alpha && c.v[3] == 0;
  }
  return !colour ? kZeroNone : alpha ? kZeroAll : kZeroColour;
}

// Screen pixels a triangle's bounds cover inside the clip rectangle.
double BoundsArea(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, std::int32_t left,
                  std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const double x0 = std::max<double>(left, std::min({a.x, b.x, c.x}));
  const double x1 = std::min<double>(right, std::max({a.x, b.x, c.x}));
  const double y0 = std::max<double>(top, std::min({a.y, b.y, c.y}));
  const double y1 = std::min<double>(bottom, std::max({a.y, b.y, c.y}));
  return x1 > x0 && y1 > y0 ? (x1 - x0 + 1) * (y1 - y0 + 1) : 0.0;
}

// Below this many covered pixels a draw is not worth waking the helpers for.
constexpr double kPartedDrawPixels = 16384;

// A draw's screen triangles, kept in order and then rasterised: in bands of
// kBandRows rows that this thread and the helpers take in turn when the draw
// is large enough and reads no surface it writes, else here. A band is drawn
// whole by one thread, triangle by triangle, so every pixel sees the draw's
// order.
constexpr std::int32_t kBandRows = 16;

struct Batch {
  struct Triangle {
    ScreenVertex v[3];
    float min_y, max_y;
    ZeroCorners zero = kZeroNone;
  };
  const DrawSetup& setup;
  std::int32_t left, top, right, bottom;
  std::uint64_t* fragments;
  std::vector<Triangle> triangles;
  double area = 0;
  std::uint64_t part_fragments[kMaxTileWorkers] = {};
  std::int32_t band_rows = 0, band_count = 0;
  std::atomic<std::int32_t> next_band{0};

  Batch(const DrawSetup& s, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::uint64_t* f)
      : setup(s), left(l), top(t), right(r), bottom(b), fragments(f) {}

  bool ReadsWhatItWrites() const {
    auto written = [&](const Surface* surface) {
      return surface != nullptr && (surface == setup.target || surface == setup.depth);
    };
    if (written(setup.shadow_map)) return true;
    for (const SampledTexture& t : setup.textures) {
      if (written(t.surface)) return true;
    }
    return false;
  }

  void Add(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    triangles.push_back({{a, b, c}, std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), kZeroNone});
    area += BoundsArea(a, b, c, left, top, right, bottom);
  }

  // Rows [band_top, band_bottom) of the draw's rectangle, as part `part`.
  void RasteriseRows(int part, std::int32_t band_top, std::int32_t band_bottom) {
    band_top = std::max(band_top, top);
    band_bottom = std::min(band_bottom, bottom);
    if (band_top >= band_bottom) return;
    std::uint64_t count = 0;
    SpanRun run;
    const float first = static_cast<float>(band_top) - 1.0f, last = static_cast<float>(band_bottom);
    for (const Triangle& t : triangles) {
      if (t.max_y < first || t.min_y > last) continue;
      RasteriseTriangle(setup, t.v[0], t.v[1], t.v[2], left, top, right, bottom, band_top, band_bottom, &run,
                        &count, t.zero);
    }
    part_fragments[part] += count;
  }

  // Takes bands until none is left.
  void RasteriseBands(int part) {
    std::uint64_t count = 0;
    SpanRun run;
    for (;;) {
      const std::int32_t band = next_band.fetch_add(1, std::memory_order_relaxed);
      if (band >= band_count) break;
      const std::int32_t band_top = top + band * band_rows;
      const std::int32_t band_bottom = std::min(bottom, band_top + band_rows);
      const float first = static_cast<float>(band_top) - 1.0f, last = static_cast<float>(band_bottom);
      for (const Triangle& t : triangles) {
        if (t.max_y < first || t.min_y > last) continue;
        RasteriseTriangle(setup, t.v[0], t.v[1], t.v[2], left, top, right, bottom, band_top, band_bottom,
                          &run, &count, t.zero);
      }
    }
    part_fragments[part] += count;
  }

  void Rasterise() {
    if (!triangles.empty()) {
      const bool parted = TileParts() > 1 && area >= kPartedDrawPixels && !ReadsWhatItWrites();
      band_rows = parted ? kBandRows : bottom - top;
      band_count = (bottom - top + band_rows - 1) / band_rows;
      next_band.store(0, std::memory_order_relaxed);
      std::fill(std::begin(part_fragments), std::end(part_fragments), 0);
      if (parted) {
        RunParts([](void* self, int part) { static_cast<Batch*>(self)->RasteriseBands(part); }, this);
      } else {
        RasteriseBands(0);
      }
      for (std::uint64_t n : part_fragments) *fragments += n;
    }
    triangles.clear();
    area = 0;
  }
};

// Texels of surfaces up to this size are converted once per draw.
constexpr std::uint32_t kTableTexels = 64 * 64;

void SetUpSampler(const DrawSetup& s, const SampledTexture& t, FastDraw* f) {
  FastSampler& out = f->sampler;
  out.texture = &t;
  if (t.surface == nullptr) {
    out.mode = FastSampler::kWhite;
    return;
  }
  const SurfaceDesc d = t.surface->GetDesc();
  out.mode = FastSampler::kGeneral;
  if (BytesPerBlock(d.format) != 0 || d.width == 0 || d.height == 0) return;
  out.bits = t.surface->Bits();
  out.pitch = t.surface->Pitch();
  out.format = d.format;
  out.width = static_cast<std::int32_t>(d.width);
  out.height = static_cast<std::int32_t>(d.height);
  out.address_u = t.address_u;
  out.address_v = t.address_v;
  out.linear = t.linear;
  // A surface the draw writes is read as it is at each pixel.
  const bool written = t.surface == s.target || t.surface == s.depth;
  if (t.linear) {
    // Filtering mixes texels' bytes: 32-bit texels read in place, a small
    // texture of another format converted to them.
    out.mode = d.format == kFormatA8R8G8B8 ? FastSampler::kArgb : FastSampler::kRows;
    if (out.mode == FastSampler::kRows && !written && std::uint64_t{d.width} * d.height <= kTableTexels) {
      f->words.resize(std::size_t{d.width} * d.height);
      for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* row = out.bits + y * out.pitch;
        for (std::uint32_t x = 0; x < d.width; ++x) f->words[y * d.width + x] = RowTexel(d.format, row, x);
      }
      out.bits = reinterpret_cast<const std::uint8_t*>(f->words.data());
      out.pitch = 4 * std::size_t{d.width};
      out.format = kFormatA8R8G8B8;
      out.mode = FastSampler::kArgb;
    }
    return;
  }
  if (!written && std::uint64_t{d.width} * d.height <= kTableTexels) {
    f->table.resize(std::size_t{d.width} * d.height);
    for (std::uint32_t y = 0; y < d.height; ++y) {
      const std::uint8_t* row = out.bits + y * out.pitch;
      for (std::uint32_t x = 0; x < d.width; ++x)
        f->table[y * d.width + x] = Unpack(RowTexel(d.format, row, x));
    }
    out.table = f->table.data();
    out.mode = FastSampler::kTable;
  } else {
    out.mode = d.format == kFormatA8R8G8B8 ? FastSampler::kArgb : FastSampler::kRows;
    f->large_table = !written;
  }
}

// Textures up to this size are converted when a draw magnifies them.
constexpr double kLargeTableTexels = 512.0 * 1024.0;

// A large texture a draw magnifies (a small picture stretched over the
// screen) is read many times per texel, four texels a filtered pixel:
// converting it once to the floats its texels unpack to costs less than
// unpacking each read. The converted table is kept between draws.
void ConvertMagnified(FastDraw* f, double area) {
  FastSampler& out = f->sampler;
  // Filtered samples mix the texels' bytes, which the table does not hold.
  if (!f->on || !f->large_table || out.linear) return;
  const double texels = static_cast<double>(out.width) * out.height;
  if (texels > kLargeTableTexels || area < (out.linear ? 3.0 : 6.0) * texels) return;
#if defined(ZANVIL_EIGHT_LANES)
  // Eight lanes unpack 32-bit texels in place for less than the table's
  // conversion and its reads cost.
  if (out.mode == FastSampler::kArgb && RunsInEight(*f)) return;
#endif
  // The draw's own: draws banded together run side by side.
  std::vector<Vec4>& converted = f->magnified;
  converted.resize(static_cast<std::size_t>(texels));
  for (std::int32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = out.bits + static_cast<std::size_t>(y) * out.pitch;
    Vec4* to = &converted[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width)];
    for (std::int32_t x = 0; x < out.width; ++x)
      to[x] = Unpack(RowTexel(out.format, row, static_cast<std::uint32_t>(x)));
  }
  out.table = converted.data();
  out.mode = FastSampler::kTable;
}

// ColourLookUp's cached path reads its source with PointTexel: for a 32-bit
// source the lanes read the same texel words.
void SetUpLookUpTexels(const SampledTexture& t, FastDraw* f) {
  if (t.linear || t.volume != nullptr || t.surface == nullptr) return;
  const SurfaceDesc d = t.surface->GetDesc();
  if (d.format != kFormatA8R8G8B8) return;
  FastSampler& out = f->sampler;
  out.mode = FastSampler::kArgb;
  out.texture = &t;
  out.bits = t.surface->Bits();
  out.pitch = t.surface->Pitch();
  out.format = d.format;
  out.width = static_cast<std::int32_t>(d.width);
  out.height = static_cast<std::int32_t>(d.height);
  out.address_u = t.address_u;
  out.address_v = t.address_v;
  out.linear = false;
  f->look_up_lanes = SamplesInLanes(out);
}

void SetUpFastDraw(DrawSetup& setup) {
  const DeviceBindings& b = *setup.b;
  const auto& rs = b.render_states;
  FastDraw& f = setup.fast;
  const SurfaceDesc td = setup.target->GetDesc();
  if (td.format != kFormatA8R8G8B8 && td.format != kFormatX8R8G8B8) return;
#if defined(__SSE2__)
  // Receivers of the two programs that colour lit models are drawn here too.
  if (setup.shadow && setup.pixel_id != kProgramModulate && setup.pixel_id != kProgramColour) return;
  f.shadow = setup.shadow;
#else
  if (setup.shadow) return;
#endif
  if (setup.depth != nullptr) {
    const bool d16 = setup.depth->GetDesc().format == kFormatD16;
    if (!d16 && rs[kRsStencilEnable] != 0) {
      if (rs[kRsAlphaTestEnable] != 0) return;  // the alpha test comes first: ShadeFragment's order
#if defined(__SSE2__)
      f.stencil = true;
      f.stencil_func = rs[kRsStencilFunc];
      f.stencil_ref = rs[kRsStencilRef];
      f.stencil_mask = rs[kRsStencilMask] & 255;
      f.stencil_write_mask = rs[kRsStencilWriteMask] & 255;
      f.stencil_fail = rs[kRsStencilFail];
      f.stencil_z_fail = rs[kRsStencilZFail];
      f.stencil_pass = rs[kRsStencilPass];
      f.z_func = rs[kRsZFunc];
      f.depth_bits = Access::Bits(setup.depth).data();
      f.depth_pitch = setup.depth->Pitch();
#else
      return;
#endif
    }
    if (rs[kRsZEnable] != 0) {
      f.depth = true;
      f.d16 = d16;
      f.z_write = rs[kRsZWriteEnable] != 0;
      f.z_func = rs[kRsZFunc];
      f.depth_bits = Access::Bits(setup.depth).data();
      f.depth_pitch = setup.depth->Pitch();
    }
  }
  f.mask = rs[kRsColourWriteEnable] & 15;
  if (setup.pixel_program) {
    switch (setup.pixel_id) {
      case kProgramModulate:
        f.kind = FastDraw::kModulate;
        break;
      case kProgramColourLookUp:
        f.kind = FastDraw::kLookUp;
        break;
      case kProgramShadowId: {
        const float* id = &b.pixel_constants[4 * kPixelBlockRegister];
        f.kind = FastDraw::kConstant;
        f.constant = Clamp01({id[0], id[1], id[2], id[3]});
        break;
      }
      default:
        f.kind = FastDraw::kColour;
        break;
    }
  } else {
    const auto& st0 = b.stage_states[0];
    if (st0[kTssColourOp] <= 1) {
      f.kind = FastDraw::kVertexColour;
    } else {
      if (b.stage_states[1][kTssColourOp] > 1) return;
      f.kind = FastDraw::kStage;
      f.colour_op = st0[kTssColourOp];
      f.alpha_op = st0[kTssAlphaOp];
      f.args[0] = st0[kTssColourArg1];
      f.args[1] = st0[kTssColourArg2];
      f.args[2] = st0[kTssAlphaArg1];
      f.args[3] = st0[kTssAlphaArg2];
      f.second_set = (st0[kTssTexCoordIndex] & 1) != 0;
      f.factor = Unpack(rs[kRsTextureFactor]);
    }
  }
  if (f.kind == FastDraw::kModulate || f.kind == FastDraw::kStage) SetUpSampler(setup, setup.textures[0], &f);
  if (f.kind == FastDraw::kLookUp) SetUpLookUpTexels(setup.textures[0], &f);
  f.alpha_test = rs[kRsAlphaTestEnable] != 0;
  f.alpha_func = rs[kRsAlphaFunc];
  f.alpha_ref = rs[kRsAlphaRef] & 255;
  f.blend = rs[kRsAlphaBlendEnable] != 0;
  f.src_blend = rs[kRsSrcBlend];
  f.dest_blend = rs[kRsDestBlend];
  f.blend_op = rs[kRsBlendOp];
  f.opaque_target = td.format == kFormatX8R8G8B8;
  f.target = Access::Bits(setup.target).data();
  f.target_pitch = setup.target->Pitch();
  f.on = true;
}

// Whether every byte comes back from its unit float (Unpack) through
// ToByte unchanged: then a sample that reads one texel whole writes that
// texel's bytes.
bool BytesSurviveUnits() {
  static const bool survive = [] {
    // A filtered sample on a texel's centre gives the texel's bytes too.
    for (int i = 0; i < 256; ++i) {
      if (ToByte(kByteUnits.v[i]) != static_cast<std::uint32_t>(i)) return false;
      if (ToByte(static_cast<float>(i * 65536) * kFilterUnit) != static_cast<std::uint32_t>(i)) return false;
    }
    return true;
  }();
  return survive;
}

// The texel a sample at coordinate c reads alone (the other texels it would
// mix weighing exactly 0), or -1 when it mixes texels or is not finite; the
// same clamps and addressing as the samplers.
std::int32_t SingleTexel(float c, std::int32_t size, std::uint32_t address, bool linear) {
  if (!std::isfinite(c) || size <= 0) return -1;
  const float f = std::clamp(c, -4096.0f, 4096.0f) * static_cast<float>(size);
  if (!linear) return Address(FloorInt(f), size, address);
  const float g = f - 0.5f;
  float g0 = FloorFloat(g);
  if (SnapWeight(g, &g0) != 0) return -1;
  return Address(static_cast<std::int32_t>(g0), size, address);
}

// The pixel paths of a draw, chosen when it is drawn: a held draw may read
// surfaces that draws held before it write.
void PreparePixels(DrawSetup& setup, bool general_path_only) {
  {
    // Whether the plain textured path serves this draw.
    const DeviceBindings& b = *setup.b;
    const auto& rs = b.render_states;
    const auto& st0 = b.stage_states[0];
    const SurfaceDesc td = setup.target->GetDesc();
    auto plain_arg = [](std::uint32_t a) { return a == 0 || a == 2; };
    const SampledTexture& t0 = setup.textures[0];
    const bool texture_ok =
        t0.surface == nullptr || (t0.surface->GetDesc().format == kFormatA8R8G8B8 && !t0.linear);
    const bool depth_off = setup.depth == nullptr || (rs[kRsZEnable] == 0 && rs[kRsStencilEnable] == 0);
    SimpleStage& st = setup.simple;
    st.on = !general_path_only && !setup.pixel_program && b.stage_states[1][kTssColourOp] <= 1 &&
            st0[kTssColourOp] >= 2 && st0[kTssColourOp] <= 5 && st0[kTssAlphaOp] <= 5 &&
            plain_arg(st0[kTssColourArg1]) && plain_arg(st0[kTssColourArg2]) &&
            plain_arg(st0[kTssAlphaArg1]) && plain_arg(st0[kTssAlphaArg2]) &&
            (st0[kTssTexCoordIndex] & 1) == 0 && depth_off && rs[kRsAlphaTestEnable] == 0 &&
            rs[kRsAlphaBlendEnable] == 0 && (rs[kRsColourWriteEnable] & 15) == 15 && texture_ok &&
            (td.format == kFormatA8R8G8B8 || td.format == kFormatX8R8G8B8);
    if (st.on) {
      st.colour_op = st0[kTssColourOp];
      st.alpha_op = st0[kTssAlphaOp];
      st.args[0] = st0[kTssColourArg1];
      st.args[1] = st0[kTssColourArg2];
      st.args[2] = st0[kTssAlphaArg1];
      st.args[3] = st0[kTssAlphaArg2];
      st.needs_texture = true;
      if (t0.surface != nullptr) {
        const SurfaceDesc sd = t0.surface->GetDesc();
        st.bits = t0.surface->Bits();
        st.pitch = t0.surface->Pitch();
        st.width = static_cast<std::int32_t>(sd.width);
        st.height = static_cast<std::int32_t>(sd.height);
        st.address_u = t0.address_u;
        st.address_v = t0.address_v;
      }
      st.target = Access::Bits(setup.target).data();
      st.target_pitch = setup.target->Pitch();
      st.opaque_target = td.format == kFormatX8R8G8B8;
      auto from_texture = [&](std::uint32_t op, std::uint32_t arg1, std::uint32_t arg2) {
        return (op == 2 && arg1 == 2) || (op == 3 && arg2 == 2);
      };
      st.copies_texels = st.bits != nullptr && from_texture(st.colour_op, st.args[0], st.args[1]) &&
                         from_texture(st.alpha_op, st.args[2], st.args[3]) && BytesSurviveUnits();
    }
  }

  if (!setup.simple.on && !general_path_only) SetUpFastDraw(setup);

  // The colour and the first texture set feed every pixel; the stage
  // combiners may read the rest, the programs only the shadow position.
  constexpr std::uint32_t kColourAndFirstSet = 0x30F;
  if (setup.simple.on) {
    setup.read_varyings = kColourAndFirstSet;
#if defined(__SSE2__)
    // A copy of texels in the lanes reads its texture's coordinates alone.
    if (setup.simple.copies_texels) setup.read_varyings = 0x300;
#endif
  } else if (setup.fast.on && setup.fast.kind == FastDraw::kConstant) {
    setup.read_varyings = 0;  // the shadow casters' codes: one colour, nothing interpolated
  } else if (setup.fast.on && setup.fast.kind == FastDraw::kLookUp && setup.fast.look_up_lanes &&
             RunsInLanes(setup.fast)) {
    setup.read_varyings = 0x300;  // a look-up in the lanes reads its source's texel alone
  } else if (setup.pixel_program) {
    setup.read_varyings = kColourAndFirstSet | (setup.varyings > kPlainVaryings ? 0xF000u : 0u);
  } else {
    setup.read_varyings = (1u << setup.varyings) - 1;
  }
}

// One draw's screen triangles and states, drawn at once or held for the
// end of the scene (with its own copy of the bound states).
struct DrawRecord : HeldWork {
  DeviceBindings bindings;
  DrawSetup setup;
  std::optional<Batch> batch;
  bool general_path_only = false;

  void Run() override {
    PrepareRows();
    batch->Rasterise();
  }

  bool DescribeRows(Rows* rows) const override {
    if (batch->ReadsWhatItWrites()) return false;
    rows->top = batch->top;
    rows->bottom = batch->bottom;
    rows->area = batch->area;
    rows->writes.push_back(setup.target);
    if (setup.depth != nullptr) rows->writes.push_back(setup.depth);
    for (const SampledTexture& t : setup.textures) {
      if (t.surface != nullptr) rows->reads.push_back(t.surface);
    }
    if (setup.shadow_map != nullptr) rows->reads.push_back(setup.shadow_map);
    return true;
  }

  void PrepareRows() override {
    Access::Written(setup.target);
    if (setup.depth != nullptr) Access::Written(setup.depth);
    PreparePixels(setup, general_path_only);
    ConvertMagnified(&setup.fast, batch->area);
#if defined(ZANVIL_EIGHT_LANES)
    if (setup.fast.on && setup.fast.kind == FastDraw::kModulate && RunsInEight(setup.fast)) {
      for (Batch::Triangle& t : batch->triangles) t.zero = ZeroCornersOf(t.v);
    }
#endif
    std::fill(std::begin(batch->part_fragments), std::end(batch->part_fragments), 0);
  }

  void RunRows(int part, std::int32_t top, std::int32_t bottom) override {
    batch->RasteriseRows(part, top, bottom);
  }

  void FinishRows() override {
    for (std::uint64_t n : batch->part_fragments) *batch->fragments += n;
    batch->triangles.clear();
    batch->area = 0;
    // A scene's records live until its end: a large converted texture goes now.
    std::vector<Vec4>().swap(setup.fast.magnified);
  }

  // Everything the draw's pixels depend on but the bytes of the surfaces
  // it reads and writes (those are told by their write counts).
  std::uint64_t Digest() const {
    const DeviceBindings& b = bindings;
    internal::Digest d;
    d.Add(0x44726177ull);  // a draw, told apart from the other work
    d.Add(general_path_only ? 1 : 0);
    d.AddBytes(b.render_states.data(), sizeof b.render_states);
    d.AddBytes(b.sampler_states.data(), sizeof b.sampler_states);
    d.AddBytes(b.stage_states.data(), sizeof b.stage_states);
    d.AddBytes(b.pixel_constants.data(), sizeof b.pixel_constants);
    d.AddBytes(b.bool_constants.data(), sizeof b.bool_constants);
    for (float v : {b.viewport.min_z, b.viewport.max_z}) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      d.Add(bits);
    }
    for (std::uint32_t v : {b.viewport.x, b.viewport.y, b.viewport.width, b.viewport.height}) d.Add(v);
    for (std::int32_t v : {b.scissor.left, b.scissor.top, b.scissor.right, b.scissor.bottom})
      d.Add(static_cast<std::uint32_t>(v));
    for (const Resource* r :
         {static_cast<const Resource*>(b.render_target), static_cast<const Resource*>(b.depth_stencil),
          static_cast<const Resource*>(b.pixel_shader)}) {
      d.Add(r != nullptr ? r->Serial() : 0);
    }
    for (const BaseTexture* t : b.textures) d.Add(t != nullptr ? t->Serial() : 0);
    for (const SampledTexture& t : setup.textures) {
      if (t.volume != nullptr) d.AddBytes(t.volume->bits.data(), t.volume->bits.size());
    }
    d.Add(setup.pixel_id);
    d.Add(static_cast<std::uint64_t>(setup.varyings));
    for (std::int32_t v : {batch->left, batch->top, batch->right, batch->bottom})
      d.Add(static_cast<std::uint32_t>(v));
    d.Add(batch->triangles.size());
    for (const Batch::Triangle& t : batch->triangles) {
      for (const ScreenVertex& v : t.v) {
        d.AddBytes(&v.x, 4 * sizeof(float));
        d.AddBytes(v.v, static_cast<std::size_t>(setup.varyings) * sizeof(float));
      }
    }
    return d.value;
  }

  void Hold() {
    std::vector<Surface*> surfaces{setup.target};
    if (setup.depth != nullptr) surfaces.push_back(setup.depth);
    for (const SampledTexture& t : setup.textures) {
      if (t.surface != nullptr) surfaces.push_back(const_cast<Surface*>(t.surface));
    }
    if (setup.shadow_map != nullptr) surfaces.push_back(const_cast<Surface*>(setup.shadow_map));
    std::vector<Resource*> others;
    for (BaseTexture* t : bindings.textures) {
      if (dynamic_cast<VolumeTexture*>(t) != nullptr) others.push_back(t);
    }
    // Held only to be banded, a scene is never compared: no digest needed.
    const std::uint64_t digest = internal::KeepingScenes() ? Digest() : 0;
    internal::Hold(std::unique_ptr<HeldWork>(this), digest, surfaces, others);
  }
};

}  // namespace

bool ParseProgram(const Shader* shader, char kind, std::uint32_t* program, std::uint32_t* argument) {
  if (shader == nullptr) return false;
  const std::vector<std::uint8_t>& code = shader->Code();
  if (code.size() < kProgramCodeBytes || code[0] != 'Z' || code[1] != 'S' || code[2] != 'P' ||
      code[3] != kind) {
    return false;
  }
  *program = *argument = 0;
  for (int i = 0; i < 4; ++i) {
    *program |= static_cast<std::uint32_t>(code[4 + i]) << (8 * i);
    *argument |= static_cast<std::uint32_t>(code[8 + i]) << (8 * i);
  }
  return true;
}

std::uint32_t ElementBytes(std::uint8_t type) {
  switch (type) {
    case kDeclFloat1:
    case kDeclColour:
    case kDeclUbyte4:
    case kDeclShort2:
    case kDeclDec3N:
      return 4;
    case kDeclFloat2:
    case kDeclShort4:
      return 8;
    case kDeclFloat3:
      return 12;
    case kDeclFloat4:
      return 16;
    default:
      return 0;
  }
}

bool DrawTriangles(std::uint32_t type, std::int32_t base_vertex, std::uint32_t start, std::uint32_t count,
                   const std::uint8_t* indices, std::uint32_t index_bytes, std::uint32_t index_limit) {
  StandIn& standin = S();
  DeviceBindings& b = standin.bound;
  if (type != kPrimitiveTriangleList && type != kPrimitiveTriangleStrip) return count == 0;
  if (count == 0) return true;
  if (b.declaration == nullptr || b.vertex_shader == nullptr) return false;
  std::uint32_t vs_program = 0, vs_argument = 0;
  if (!ParseProgram(b.vertex_shader, 'V', &vs_program, &vs_argument))
    return true;  // unknown code draws nothing

  if (b.render_target == nullptr) return true;
  // The streams the declaration reads.
  struct Stream {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    std::uint32_t stride = 0;
  } streams[2];
  const VertexBuffer* buffers[2] = {b.stream0, b.stream1};
  const std::uint32_t offsets[2] = {b.stream0_offset, b.stream1_offset};
  const std::uint32_t strides[2] = {b.stream0_stride, b.stream1_stride};
  for (int i = 0; i < 2; ++i) {
    if (buffers[i] == nullptr || offsets[i] > buffers[i]->Length()) continue;
    streams[i].bytes = buffers[i]->Bytes() + offsets[i];
    streams[i].length = buffers[i]->Length() - offsets[i];
    streams[i].stride = strides[i];
  }
  const std::vector<VertexElement>& elements = b.declaration->Elements();
  for (const VertexElement& e : elements) {
    if (streams[e.stream].bytes == nullptr) return false;
  }

  // A device that leaves the pixels out counts the draw once its streams
  // are there: the samplers and pixel paths are only set up to draw, and
  // the draw's record (kilobytes of state, zeroed) is made only then: most frames
  // of a run that takes no picture are never rasterised.
  if (!RasterisesInto(b.render_target)) {
    b.triangles += count;
    return true;
  }
  auto record = std::make_unique<DrawRecord>();
  const bool hold = HoldingScene();
  if (hold) record->bindings = b;
  record->general_path_only = standin.general_path_only;
  DrawSetup& setup = record->setup;
  setup.b = hold ? &record->bindings : &b;
  std::uint32_t ps_argument = 0;
  if (b.pixel_shader != nullptr) {
    setup.pixel_program = true;
    if (!ParseProgram(b.pixel_shader, 'P', &setup.pixel_id, &ps_argument)) setup.pixel_id = kProgramModulate;
  }
  for (int i = 0; i < 8; ++i) {
    BaseTexture* base = b.textures[i];
    SampledTexture& sampled = setup.textures[i];
    if (auto* volume = dynamic_cast<VolumeTexture*>(base)) {
      if (volume->GetLevelCount() == 0) continue;
      sampled.volume = &volume->LevelAt(0);
      sampled.volume_format = volume->Format();
    } else {
      auto* texture = dynamic_cast<Texture*>(base);
      if (texture == nullptr || Access::Levels(static_cast<const Texture*>(texture)).empty()) continue;
      sampled.surface = Access::Levels(static_cast<const Texture*>(texture))[0];
    }
    sampled.address_u = b.sampler_states[i][kSampAddressU];
    sampled.address_v = b.sampler_states[i][kSampAddressV];
    sampled.address_w = b.sampler_states[i][kSampAddressW];
    sampled.linear = b.sampler_states[i][kSampMagFilter] == kFilterLinear;
  }
  if (vs_program == kProgramTransform && (vs_argument & kArgumentShadowReceiver) != 0 &&
      setup.pixel_program) {
    auto* map = dynamic_cast<Texture*>(b.textures[kShadowMapSampler]);
    if (map != nullptr && !Access::Levels(static_cast<const Texture*>(map)).empty()) {
      const Surface* top = Access::Levels(static_cast<const Texture*>(map))[0];
      const float tile = b.pixel_constants[4 * kShadowTileRegister];
      setup.shadow = true;
      setup.shadow_map = top;
      setup.shadow_tile = std::isfinite(tile) && tile >= 0 && tile < 16777216.0f
                              ? static_cast<std::uint32_t>(std::lround(tile))
                              : 0xFFFFFFFFu;
      setup.varyings = kVaryings;
    }
  }
  setup.target = b.render_target;
  setup.depth = b.depth_stencil;
  if (setup.target != nullptr && setup.depth != nullptr) {
    SurfaceDesc cd = setup.target->GetDesc(), dd = setup.depth->GetDesc();
    if (dd.width < cd.width || dd.height < cd.height) setup.depth = nullptr;
  }
  auto fetch = [&](std::int64_t index, VertexOut* out) {
    VertexIn in;
    if (index < 0) return false;
    for (const VertexElement& e : elements) {
      int slot = InputOf(e);
      if (slot < 0) continue;
      const Stream& st = streams[e.stream];
      std::uint64_t at = static_cast<std::uint64_t>(index) * st.stride + e.offset;
      if (at + ElementBytes(e.type) > st.length) return false;
      in.a[slot] = ReadElement(st.bytes + at, e.type);
      in.present |= 1u << slot;
    }
    return RunVertexProgram(vs_program, vs_argument, in, b, *out);
  };

  const std::uint32_t vertices_needed = type == kPrimitiveTriangleList ? 3 * count : count + 2;
  auto vertex_index = [&](std::uint32_t k, std::int64_t* out) {
    if (indices == nullptr) {
      *out = static_cast<std::int64_t>(start) + k;
      return true;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(start) + k;
    if (at >= index_limit) return false;
    std::uint32_t value = 0;
    std::memcpy(&value, indices + at * index_bytes, index_bytes);
    *out = static_cast<std::int64_t>(value) + base_vertex;
    return true;
  };

  const Viewport& vp = b.viewport;
  const SurfaceDesc td = setup.target->GetDesc();
  std::int32_t left = static_cast<std::int32_t>(vp.x), top = static_cast<std::int32_t>(vp.y);
  std::int32_t right =
      static_cast<std::int32_t>(std::min<std::uint64_t>(td.width, std::uint64_t{vp.x} + vp.width));
  std::int32_t bottom =
      static_cast<std::int32_t>(std::min<std::uint64_t>(td.height, std::uint64_t{vp.y} + vp.height));
  if (b.render_states[kRsScissorTestEnable] != 0) {
    left = std::max(left, b.scissor.left);
    top = std::max(top, b.scissor.top);
    right = std::min(right, b.scissor.right);
    bottom = std::min(bottom, b.scissor.bottom);
  }
  if (left >= right || top >= bottom) return true;
  const std::uint32_t cull = b.render_states[kRsCullMode];

  auto to_screen = [&](const VertexOut& v, ScreenVertex* out) {
    const float inv_w = 1.0f / v.pos.w;
    out->x = static_cast<float>(vp.x) + (v.pos.x * inv_w + 1.0f) * 0.5f * static_cast<float>(vp.width);
    out->y = static_cast<float>(vp.y) + (1.0f - v.pos.y * inv_w) * 0.5f * static_cast<float>(vp.height);
    out->z = vp.min_z + v.pos.z * inv_w * (vp.max_z - vp.min_z);
    out->inv_w = inv_w;
    const float* varyings = &v.colour.x;
    for (int k = 0; k < setup.varyings; ++k) out->v[k] = varyings[k] * inv_w;
  };

  record->batch.emplace(setup, left, top, right, bottom, &b.fragments);
  Batch& batch = *record->batch;
  // The triangles drawn now, or held with their states.
  auto finish = [&] {
    if (hold) {
      record.release()->Hold();
    } else {
      record->Run();
    }
  };
  std::vector<VertexOut> cache;
  std::vector<std::int64_t> cached_index;
  cache.reserve(vertices_needed);
  cached_index.reserve(vertices_needed);
  std::int64_t window[3];
  VertexOut corners[3];
  for (std::uint32_t t = 0; t < count; ++t) {
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      std::uint32_t position = type == kPrimitiveTriangleList ? 3 * t + k : t + k;
      if (!vertex_index(position, &window[k])) return finish(), false;
    }
    for (int k = 0; k < 3 && ok; ++k) {
      // Strips and shared list indices reuse what was already run.
      auto found = std::find(cached_index.rbegin(), cached_index.rend(), window[k]);
      if (found != cached_index.rend() && found - cached_index.rbegin() < 8) {
        corners[k] = cache[static_cast<std::size_t>(cached_index.rend() - found - 1)];
        continue;
      }
      if (!fetch(window[k], &corners[k])) ok = false;
      cache.push_back(corners[k]);
      cached_index.push_back(window[k]);
    }
    if (!ok) return finish(), false;
    ++b.triangles;
    // Odd strip triangles keep their winding by swapping two corners.
    VertexOut tri[3] = {corners[0], corners[1], corners[2]};
    if (type == kPrimitiveTriangleStrip && (t & 1) != 0) std::swap(tri[1], tri[2]);
    VertexOut polygon[9];
    int n = ClipPolygon(tri, polygon);
    if (n < 3) continue;
    ScreenVertex sv[9];
    for (int k = 0; k < n; ++k) to_screen(polygon[k], &sv[k]);
    // Winding by the whole polygon: clockwise on screen is the front.
    float area = 0;
    for (int k = 0; k < n; ++k) {
      const ScreenVertex& p = sv[k];
      const ScreenVertex& q = sv[(k + 1) % n];
      area += p.x * q.y - q.x * p.y;
    }
    const bool clockwise = area > 0;
    if ((cull == 2 && clockwise) || (cull == 3 && !clockwise)) continue;
    for (int k = 1; k + 1 < n; ++k) {
      batch.Add(sv[0], sv[k], sv[k + 1]);
    }
  }
  finish();
  return true;
}

bool CopiesBetween(const Surface* source, const Surface* dest) {
  Vec4 c;
  return ReadPixel(source, 0, 0, &c) && ReadPixel(dest, 0, 0, &c);
}

bool CopyRect(Surface* source, const Rect& sr, Surface* dest, const Rect& dr, bool linear) {
  Access::Written(dest);
  Vec4 c;
  if (!ReadPixel(source, static_cast<std::uint32_t>(sr.left), static_cast<std::uint32_t>(sr.top), &c) ||
      !ReadPixel(dest, static_cast<std::uint32_t>(dr.left), static_cast<std::uint32_t>(dr.top), &c)) {
    return false;
  }
  SampledTexture t;
  t.surface = source;
  t.address_u = t.address_v = 3;
  t.linear = linear;
  const SurfaceDesc sd = source->GetDesc();
  const float sw = static_cast<float>(sd.width), sh = static_cast<float>(sd.height);
  const float dw = static_cast<float>(dr.right - dr.left), dh = static_cast<float>(dr.bottom - dr.top);
  const SurfaceDesc dd = dest->GetDesc();
  if ((dd.format == kFormatA8R8G8B8 || dd.format == kFormatX8R8G8B8) && BytesPerBlock(sd.format) == 0 &&
      sd.width > 0 && sd.height > 0 && dr.right > dr.left && !S().general_path_only) {
    // A copy into a 32-bit surface: the source read in place, each column's
    // u and each row's v once, and WritePixel's bytes stored directly.
    DrawSetup none;
    FastDraw f;
    SetUpSampler(none, t, &f);
    f.sampler.mode = sd.format == kFormatA8R8G8B8 ? FastSampler::kArgb : FastSampler::kRows;
    const std::uint32_t opaque = dd.format == kFormatX8R8G8B8 ? 0xFF000000u : 0u;
    const std::size_t width = static_cast<std::size_t>(dr.right - dr.left);
    std::vector<float> us(static_cast<std::size_t>(dr.right - dr.left));
    for (std::int32_t x = dr.left; x < dr.right; ++x)
      us[static_cast<std::size_t>(x - dr.left)] =
          (sr.left + (x - dr.left + 0.5f) * (sr.right - sr.left) / dw) / sw;
    // Columns whose samples each read one texel whole, in order; a row whose
    // v does too copies texels (see SingleTexel).
    std::vector<std::int32_t> columns(us.size());
    bool texel_columns = BytesSurviveUnits();
    for (std::size_t i = 0; i < us.size() && texel_columns; ++i) {
      columns[i] = SingleTexel(us[i], f.sampler.width, t.address_u, linear);
      texel_columns = columns[i] >= 0;
    }
    const bool in_order = texel_columns && !columns.empty() &&
                          columns.back() - columns.front() == static_cast<std::int32_t>(columns.size()) - 1 &&
                          std::is_sorted(columns.begin(), columns.end());
    struct Copy {
      const FastSampler* sampler;
      const Rect* sr;
      const Rect* dr;
      float dh, sh;
      const std::vector<float>* us;
      const std::vector<std::int32_t>* columns;
      bool texel_columns, in_order, linear;
      std::uint32_t address_v, opaque;
      std::uint8_t* bits;
      std::size_t pitch;
      std::atomic<std::int32_t> next_row{0};
    } copy{&f.sampler,
           &sr,
           &dr,
           dh,
           sh,
           &us,
           &columns,
           texel_columns,
           in_order,
           linear,
           t.address_v,
           opaque,
           Access::Bits(dest).data(),
           dest->Pitch()};
    // Rows in bands that this thread and the helpers take in turn; each
    // pixel is written by one of them, so the bytes are the same.
    auto rows = [](void* context, int) {
      Copy& c = *static_cast<Copy*>(context);
      const FastSampler& fs = *c.sampler;
      const std::size_t width = c.us->size();
      constexpr std::int32_t kCopyRows = 16;
      for (;;) {
        const std::int32_t first = c.dr->top + c.next_row.fetch_add(kCopyRows, std::memory_order_relaxed);
        if (first >= c.dr->bottom) break;
        const std::int32_t last = std::min(c.dr->bottom, first + kCopyRows);
        for (std::int32_t y = first; y < last; ++y) {
          const float v = (c.sr->top + (y - c.dr->top + 0.5f) * (c.sr->bottom - c.sr->top) / c.dh) / c.sh;
          std::uint8_t* row =
              c.bits + static_cast<std::size_t>(y) * c.pitch + 4 * static_cast<std::size_t>(c.dr->left);
          const std::int32_t texel_row =
              c.texel_columns ? SingleTexel(v, fs.height, c.address_v, c.linear) : -1;
          if (texel_row >= 0) {
            const std::uint8_t* source = fs.bits + static_cast<std::size_t>(texel_row) * fs.pitch;
            if (c.in_order && fs.mode == FastSampler::kArgb && c.opaque == 0) {
              std::memcpy(row, source + 4 * static_cast<std::size_t>(c.columns->front()), 4 * width);
            } else {
              for (std::size_t i = 0; i < width; ++i) {
                const std::uint32_t out =
                    RowTexel(fs.format, source, static_cast<std::uint32_t>((*c.columns)[i])) | c.opaque;
                std::memcpy(row + 4 * i, &out, 4);
              }
            }
            continue;
          }
          std::size_t i = 0;
#if defined(ZANVIL_EIGHT_LANES)
          if (HasEightLanes() && SamplesInLanes(fs))
            i = SampleRowEight(fs, c.us->data(), v, row, width, c.opaque);
#endif
          for (; i < width; ++i) {
#if defined(__SSE2__)
            StoreLanes(row + 4 * i, SampleLanes(fs, (*c.us)[i], v), 15, c.opaque);
#else
            const Vec4 colour = FastSample(fs, (*c.us)[i], v);
            const std::uint32_t out = ToByte(colour.z) | (ToByte(colour.y) << 8) | (ToByte(colour.x) << 16) |
                                      (c.opaque != 0 ? c.opaque : ToByte(colour.w) << 24);
            std::memcpy(row + 4 * i, &out, 4);
#endif
          }
        }
      }
    };
    if (TileParts() > 1 && (dr.bottom - dr.top) * static_cast<double>(width) >= kPartedDrawPixels) {
      RunParts(rows, &copy);
    } else {
      rows(&copy, 0);
    }
    return true;
  }
  for (std::int32_t y = dr.top; y < dr.bottom; ++y) {
    for (std::int32_t x = dr.left; x < dr.right; ++x) {
      const float u = (sr.left + (x - dr.left + 0.5f) * (sr.right - sr.left) / dw) / sw;
      const float v = (sr.top + (y - dr.top + 0.5f) * (sr.bottom - sr.top) / dh) / sh;
      WritePixel(dest, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), Sample(t, u, v), 15);
    }
  }
  return true;
}

}  // namespace internal
}  // namespace platform::d3d9
