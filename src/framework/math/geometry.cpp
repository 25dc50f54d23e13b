/*
 * Turns directions into orthonormal matrix rows, blends transforms, shapes scalar inputs, answers
 * segment and triangle queries, and converts floats to packed levels and colours to and from hue
 * form. The axis builders normalise the given direction first, then get the other two rows from
 * cross products with a helper axis. LevelBits and RangeToLevels take their width from one level
 * count, so a stored index and the reported bits agree. Nothing is kept between calls.
 */
#include "framework/math/geometry.h"

#include <cmath>

namespace {

// Auxiliary up axes: the plain one, and a tilted one for directions too close
// to it to give a stable cross product.
constexpr float kAlmostVertical = 0.99f;
constexpr float kHalfSqrt2 = 0.70710677f;  // 0x3F3504F3

// The dead zone of the analog response, and 1 / (1 - 0.1) to rescale the rest.
constexpr float kDeadZone = 0.1f;
constexpr float kDeadZoneRescale = 1.1111112f;

// A crossing this far before the start of p4->p3 still counts as on it, so
// segments that meet end to end are not missed by rounding.
constexpr float kSegmentStartSlack = -1.0f / 65536.0f;

struct V3 {
  float x, y, z;
};

V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Add(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Scale(const V3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Of(const cVector& v) { return {v.x, v.y, v.z}; }

// A zero vector stays zero.
V3 Normalise(const V3& v) {
  const float len = std::sqrt(Dot(v, v));
  return len != 0.0f ? V3{v.x / len, v.y / len, v.z / len} : v;
}

void SetAxis(cMatrix& m, int row, const V3& v) {
  m.m[row][0] = v.x;
  m.m[row][1] = v.y;
  m.m[row][2] = v.z;
  m.m[row][3] = 0.0f;
}

cVector ToVector(const V3& v) { return {v.x, v.y, v.z, 0.0f}; }

// Closest point on segment a-b to p; a zero-length segment answers a.
V3 ClosestOnSegment(const V3& a, const V3& b, const V3& p) {
  const V3 ab = Sub(b, a);
  const float len2 = Dot(ab, ab);
  if (len2 == 0.0f) return a;
  float t = Dot(Sub(p, a), ab) / len2;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return Add(a, Scale(ab, t));
}

float Clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }  // NaN -> 0

}  // namespace

// The epsilon is compared with the squared length, so v must be longer than about 0.000345. The
// negated test also rejects NaN, and a refusal leaves out untouched. The w of v passes through
// unscaled: (3, 4, 0, 7) gives (0.6, 0.8, 0, 7).
bool cVector::NormaliseSafe(const cVector& v, cVector& out) {
  const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(len2 > kMathsEpsilon)) return false;
  const float len = std::sqrt(len2);
  out = {v.x / len, v.y / len, v.z / len, v.w};
  return true;
}

void cMatrix::SetFromDirection(const cVector& direction, cMatrix& m) {
  const V3 z = Normalise(Of(direction));
  // Crossing with an axis nearly parallel to z would leave almost no length to normalise. For z =
  // (0, 1, 0) the tilted axis gives x = (1, 0, 0) and y = (0, 0, -1). Row 3 of m is not written.
  const V3 up = std::fabs(z.y) < kAlmostVertical ? V3{0.0f, 1.0f, 0.0f} : V3{0.0f, kHalfSqrt2, -kHalfSqrt2};
  const V3 x = Normalise(Cross(up, z));
  const V3 y = Normalise(Cross(z, x));
  SetAxis(m, 0, x);
  SetAxis(m, 1, y);
  SetAxis(m, 2, z);
}

void cMatrix::SetFromDirectionUp(cMatrix& m, const cVector& direction) {
  const V3 y = Normalise(Of(direction));
  const V3 fwd = std::fabs(y.z) < kAlmostVertical ? V3{0.0f, 0.0f, 1.0f} : V3{0.0f, 1.0f, 0.0f};
  const V3 x = Normalise(Cross(y, fwd));
  const V3 z = Normalise(Cross(x, y));
  SetAxis(m, 0, x);
  SetAxis(m, 1, y);
  SetAxis(m, 2, z);
}

void cMatrix::SetLookAt(const cVector& a, const cVector& b, cMatrix& m, const cVector& up) {
  const V3 z = Normalise(Sub(Of(a), Of(b)));
  const V3 x = Normalise(Cross(Of(up), z));
  // Perpendicular unit vectors already give a unit product. This relies on up not being parallel
  // to a - b, where the cross product vanishes and leaves no x axis.
  const V3 y = Cross(z, x);
  SetAxis(m, 0, x);
  SetAxis(m, 1, y);
  SetAxis(m, 2, z);
  m.m[3][0] = m.m[3][1] = m.m[3][2] = 0.0f;
  m.m[3][3] = 1.0f;
}

void cMatrix::Interpolate(const cMatrix& a, const cMatrix& b, float t, cMatrix& out) {
  // Both translations are read before anything is written, so out may be the same matrix as a or
  // b.
  const V3 ta{a.m[3][0], a.m[3][1], a.m[3][2]};
  const V3 tb{b.m[3][0], b.m[3][1], b.m[3][2]};
  cQuat qa, qb, q;
  cQuat::FromMatrix(a, qa);
  cQuat::FromMatrix(b, qb);
  cQuat::Slerp(qb, qa, q, t);
  cQuat::ToMatrix(out, q);
  const V3 tr = Add(ta, Scale(Sub(tb, ta), t));
  out.m[3][0] = tr.x;
  out.m[3][1] = tr.y;
  out.m[3][2] = tr.z;
  out.m[3][3] = 1.0f;
}

float ApproachValue(float f, float current, float target) {
  if (std::fabs(f) < kMathsEpsilon) return target;
  if (std::fabs(current - target) < kMathsEpsilon) return current;
  return target + (current - target) * f;
}

float ResponseCurve(float x) {
  // At |x| = 0.55 t is 0.5 and the answer 0.5 / 3, about 0.167. Below 0.1 t turns negative and
  // flips the sign of the result, which is why the dead zone has to be tested beforehand.
  const float t = (std::fabs(x) - kDeadZone) * kDeadZoneRescale;
  const float denom = 5.0f - 4.0f * t;
  const float y = denom != 0.0f ? t / denom : t;
  return x >= 0.0f ? y : -y;
}

float SignedPow(float b, float p) {
  // Zero leaves before std::pow, which would answer 1 for p = 0 and infinity for negative p. A
  // negative base with a fractional exponent would give NaN, so the magnitude is raised and the
  // sign put back.
  if (b == 0.0f) return 0.0f;
  if (b < 0.0f) return static_cast<float>(-std::pow(-static_cast<double>(b), static_cast<double>(p)));
  return static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(p)));
}

int SegmentIntersectXZ(const cVector& p1, const cVector& p2, const cVector& p3, const cVector& p4,
                       cVector& out) {
  const float d = (p1.z - p2.z) * (p3.x - p4.x) - (p3.z - p4.z) * (p1.x - p2.x);
  if (d == 0.0f) return 1;
  // ua runs from 0 at p4 to 1 at p3, and ub below from 0 at p2 to 1 at p1; only ua has slack at
  // its start.
  const float ua = ((p4.z - p2.z) * (p1.x - p2.x) - (p1.z - p2.z) * (p4.x - p2.x)) / d;
  if (ua < kSegmentStartSlack) return 1;
  const float ub = ((p4.z - p2.z) * (p3.x - p4.x) - (p4.x - p2.x) * (p3.z - p4.z)) / d;
  out = {p4.x + (p3.x - p4.x) * ua, p4.y, p4.z + (p3.z - p4.z) * ua, 0.0f};
  // Missing p1-p2 is reported ahead of overshooting p3, so 3 also covers a crossing that fails
  // both tests.
  if (ub < 0.0f || ub > 1.0f) return 3;
  return ua <= 1.0f ? 0 : 2;
}

cVector& ClosestPointOnTriangle(cVector& out, const cVector& va, const cVector& vb, const cVector& vc,
                                const cVector& vp) {
  const V3 a = Of(va), b = Of(vb), c = Of(vc), p = Of(vp);
  const V3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  // The dot products place p against the corners and edges in turn. The first region that claims p
  // answers, and later tests rely on the earlier ones having failed.
  const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return out = ToVector(a);

  const V3 bp = Sub(p, b);
  const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return out = ToVector(b);

  const float vc_w = d1 * d4 - d3 * d2;
  // d1 - d3 equals the squared length of ab, so the last condition keeps coincident corners from
  // dividing by zero. With d1 = 8 and d3 = -8 the point lies 8 / 16, halfway along the edge.
  if (vc_w <= 0.0f && d1 >= 0.0f && d3 <= 0.0f && d1 - d3 != 0.0f) {
    return out = ToVector(Add(a, Scale(ab, d1 / (d1 - d3))));
  }

  const V3 cp = Sub(p, c);
  const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return out = ToVector(c);

  const float vb_w = d5 * d2 - d1 * d6;
  if (vb_w <= 0.0f && d2 >= 0.0f && d6 <= 0.0f && d2 - d6 != 0.0f) {
    return out = ToVector(Add(a, Scale(ac, d2 / (d2 - d6))));
  }

  const float va_w = d3 * d6 - d5 * d4;
  const float e1 = d4 - d3, e2 = d5 - d6;
  if (va_w <= 0.0f && e1 >= 0.0f && e2 >= 0.0f && e1 + e2 != 0.0f) {
    return out = ToVector(Add(b, Scale(Sub(c, b), e1 / (e1 + e2))));
  }

  const float sum = va_w + vb_w + vc_w;
  if (sum != 0.0f) {
    // The three sums are proportional to the corner weights: va_w = 128 with vb_w = vc_w = 64
    // gives v = w = 0.25.
    const float v = vb_w / sum, w = vc_w / sum;
    return out = ToVector(Add(a, Add(Scale(ab, v), Scale(ac, w))));
  }

  // A triangle without area has no face to project on; the nearest point of
  // its three edges is the nearest point of the triangle.
  const V3 candidates[3] = {ClosestOnSegment(a, b, p), ClosestOnSegment(b, c, p), ClosestOnSegment(c, a, p)};
  V3 best = candidates[0];
  float best_d2 = Dot(Sub(p, best), Sub(p, best));
  for (const V3& q : candidates) {
    const float d2q = Dot(Sub(p, q), Sub(p, q));
    if (d2q < best_d2) {
      best = q;
      best_d2 = d2q;
    }
  }
  return out = ToVector(best);
}

namespace {

// The highest level of [min, max], or -1 when the range cannot be quantised.
// Counts beyond 32 bits are capped so that a level always fits a 32-bit word.
std::int64_t TopLevel(float min, float max, float step) {
  if (!(step > 0.0f)) return -1;
  // Adding 0.5 before truncating rounds the span to the nearest whole level: 0 to 10 with step 0.5
  // gives 10.5, top level 10, hence eleven levels.
  const float q = (max - min) / (2.0f * step) + 0.5f;
  if (!std::isfinite(q)) return -1;
  if (q >= 4294967295.0f) return 0xFFFFFFFFll;
  const auto n = static_cast<std::int64_t>(q);
  return n < 0 ? -1 : n;
}

}  // namespace

int LevelBits(float min, float max, float step) {
  const std::int64_t n = TopLevel(min, max, step);
  if (n + 1 <= 0) return 0;
  // Starting at 1 gives a lone level one bit; eleven levels exceed 2^3 and need 4.
  int b = 1;
  while ((std::int64_t{1} << b) < n + 1) ++b;
  return b;
}

int RangeToLevels(float v, float min, float max, float step, std::uint32_t& index, int& bits) {
  if (std::isnan(v) || v < min) v = min;
  if (v > max) v = max;
  bits = LevelBits(min, max, step);
  index = 0;
  if (bits > 0) {
    const float q = (v - min) / (2.0f * step) + 0.5f;
    // This is the largest value the field holds, not the top level of the range: 15 for the eleven
    // levels of 0 to 10. At 32 bits it rounds up to 2^32 as a float, so a q below it still fits.
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    // Rounding and inverted ranges can put q outside the levels; a stored
    // level must fit its bit field.
    if (q >= static_cast<float>(top)) {
      index = static_cast<std::uint32_t>(top);
    } else if (q > 0.0f) {
      index = static_cast<std::uint32_t>(static_cast<std::int64_t>(q));
    }
  }
  return bits;
}

void RGBToHSV(PackedColour colour, float& hue, float& saturation, float& value) {
  const float c0 = static_cast<float>(colour & 0xFF);
  const float c1 = static_cast<float>((colour >> 8) & 0xFF);
  const float c2 = static_cast<float>((colour >> 16) & 0xFF);
  float h, s, v;
  if (c2 > c1 && c2 > c0) {
    v = c2;
    const float delta = c2 - (c1 < c0 ? c1 : c0);
    s = delta != 0.0f ? delta / c2 : 0.0f;
    h = delta != 0.0f ? (c0 - c1) / delta + 4.0f : c0 - c1 + 4.0f;
  } else if (c1 > c0) {
    v = c1;
    const float delta = c1 - (c2 < c0 ? c2 : c0);
    s = delta / c1;
    h = delta != 0.0f ? (c2 - c0) / delta + 2.0f : c2 - c0 + 2.0f;
  } else if (c0 == 0.0f) {
    // Here c0 is the largest channel, so zero means black; leaving now avoids dividing by it.
    hue = saturation = value = 0.0f;
    return;
  } else {
    v = c0;
    const float delta = c0 - (c2 < c1 ? c2 : c1);
    s = delta != 0.0f ? delta / c0 : 0.0f;
    h = delta != 0.0f ? (c1 - c2) / delta : c1 - c2;
  }
  float deg = h * 60.0f;
  // Only the branch led by c0 can go negative, when c2 exceeds c1: c0 = c2 = 255 with c1 = 0 gives
  // -60, stored as 300 / 360.
  if (deg < 0.0f) deg += 360.0f;
  hue = deg / 360.0f;
  saturation = s;
  value = v / 255.0f;
}

PackedColour HSVToRGB(PackedColour& colour, float h, float s, float v) {
  s = Clamp01(s);
  v = Clamp01(v);
  float rgb[3];
  if (s < kMathsEpsilon) {
    rgb[0] = rgb[1] = rgb[2] = v;
  } else {
    float hh = h - std::floor(h);
    // A hue a hair below a whole number rounds its fraction up to 1.0, which
    // is the same hue as 0 and not a seventh sector.
    if (hh >= 1.0f) hh = 0.0f;
    const float m = 6.0f * hh;
    int k = -1;  // NaN or infinite hue: black
    float f = 0.0f;
    if (m >= 0.0f && m < 6.0f) {
      k = static_cast<int>(m);
      f = m - static_cast<float>(k);
    }
    const float p = Clamp01((1.0f - s) * v);
    const float q = Clamp01((1.0f - f * s) * v);
    const float t = Clamp01((1.0f - (1.0f - f) * s) * v);
    // Each row orders the channels for one hue sector: v is the peak, p the floor, q falls and t
    // rises with f. Hue 0.5 gives sector 3 with f = 0, so at s = v = 1 channels 1 and 2 are full.
    const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int i = 0; i < 3; ++i) rgb[i] = k >= 0 ? table[k][i] : 0.0f;
  }
  PackedColour out = colour & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= static_cast<PackedColour>(static_cast<int>(rgb[i] * 255.0f)) << (8 * i);
  return colour = out;
}
