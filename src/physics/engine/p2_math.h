// Small fixed-size vector maths of the rigid-body engine: 2-vectors, 2x2
// matrices, rigid transforms and the swept motion of a body over a step.
// Single-threaded value types; units are the world's (metres, radians,
// seconds). Helpers never divide by a length below kP2Epsilon: Normalize
// answers 0 and leaves such a vector alone.
#ifndef ZANVIL_PHYSICS_ENGINE_P2_MATH_H_
#define ZANVIL_PHYSICS_ENGINE_P2_MATH_H_

#include <cfloat>
#include <cmath>
#include <cstdint>

constexpr float kP2Epsilon = FLT_EPSILON;
constexpr float kP2Pi = 3.14159265359f;
constexpr float kP2MaxFloat = FLT_MAX;

// Shared tolerances of collision and solving.
constexpr float kP2LinearSlop = 0.005f;
constexpr float kP2AngularSlop = 2.0f / 180.0f * kP2Pi;
constexpr float kP2ToiSlop = 8.0f * kP2LinearSlop;
constexpr float kP2MaxLinearCorrection = 0.2f;
constexpr float kP2MaxAngularCorrection = 8.0f / 180.0f * kP2Pi;
constexpr float kP2VelocityThreshold = 1.0f;
constexpr int kP2MaxPolygonVertices = 8;
constexpr int kP2MaxManifoldPoints = 2;

inline bool p2IsValid(float x) { return std::isfinite(x); }

// Sine and cosine of an angle, computed by the engine itself: the C
// library picks its variant by processor at run time, which would let the
// same scene (and a shared solution's replay) come out differently on
// another machine. The angle is reduced to within an eighth of a turn in
// double, where short minimax series are exact to a float's rounding; the
// quarter is then picked without a branch, as a swinging body's angle
// crosses quarters unpredictably. Angles beyond a million radians (and NaN)
// take the library's path, which no moving body reaches.
inline void p2SinCos(float angle, float* sine, float* cosine) {
  if (!(std::fabs(angle) < 1.0e6f)) {
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
    return;
  }
  const double a = angle;
  // Rounds to the nearest whole number of quarter turns.
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  const double quarters = (a * 0.63661977236758134308 + kRound) - kRound;
  const int32_t k = static_cast<int32_t>(quarters);
  // pi / 2 in two parts, the first exact in 33 bits so quarters times it is
  // exact.
  const double r = (a - quarters * 1.5707963267341256) - quarters * 6.0771005065061922e-11;
  const double z = r * r;
  const double s = r + r * z * (-1.6666654611e-1 + z * (8.3321608736e-3 + z * -1.9515295891e-4));
  const double c =
      1.0 - 0.5 * z + z * z * (4.166664568298827e-2 + z * (-1.388731625493765e-3 + z * 2.443315711809948e-5));
  static constexpr double kSign[2] = {1.0, -1.0};
  const double both[2] = {s, c};
  *sine = static_cast<float>(both[k & 1] * kSign[(k >> 1) & 1]);
  *cosine = static_cast<float>(both[(k & 1) ^ 1] * kSign[((k + 1) >> 1) & 1]);
}

struct p2Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  p2Vec2() = default;
  p2Vec2(float x_in, float y_in) : x(x_in), y(y_in) {}
  void Set(float x_in, float y_in) {
    x = x_in;
    y = y_in;
  }
  void SetZero() {
    x = 0.0f;
    y = 0.0f;
  }
  p2Vec2 operator-() const { return p2Vec2(-x, -y); }
  void operator+=(const p2Vec2& v) {
    x += v.x;
    y += v.y;
  }
  void operator-=(const p2Vec2& v) {
    x -= v.x;
    y -= v.y;
  }
  void operator*=(float s) {
    x *= s;
    y *= s;
  }
  float Length() const { return std::sqrt(x * x + y * y); }
  float LengthSquared() const { return x * x + y * y; }
  // Answers the former length, or 0 (vector unchanged) when too short.
  float Normalize() {
    float length = Length();
    if (length < kP2Epsilon) return 0.0f;
    float inv = 1.0f / length;
    x *= inv;
    y *= inv;
    return length;
  }
  bool IsValid() const { return p2IsValid(x) && p2IsValid(y); }
};

inline p2Vec2 operator+(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(a.x + b.x, a.y + b.y); }
inline p2Vec2 operator-(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(a.x - b.x, a.y - b.y); }
inline p2Vec2 operator*(float s, const p2Vec2& a) { return p2Vec2(s * a.x, s * a.y); }
inline bool operator==(const p2Vec2& a, const p2Vec2& b) { return a.x == b.x && a.y == b.y; }
inline float p2Dot(const p2Vec2& a, const p2Vec2& b) { return a.x * b.x + a.y * b.y; }
inline float p2Cross(const p2Vec2& a, const p2Vec2& b) { return a.x * b.y - a.y * b.x; }
inline p2Vec2 p2Cross(const p2Vec2& a, float s) { return p2Vec2(s * a.y, -s * a.x); }
inline p2Vec2 p2Cross(float s, const p2Vec2& a) { return p2Vec2(-s * a.y, s * a.x); }
inline float p2Distance(const p2Vec2& a, const p2Vec2& b) { return (a - b).Length(); }
inline float p2DistanceSquared(const p2Vec2& a, const p2Vec2& b) { return (a - b).LengthSquared(); }
inline p2Vec2 p2Abs(const p2Vec2& a) { return p2Vec2(std::fabs(a.x), std::fabs(a.y)); }
inline p2Vec2 p2Min(const p2Vec2& a, const p2Vec2& b) {
  return p2Vec2(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y);
}
inline p2Vec2 p2Max(const p2Vec2& a, const p2Vec2& b) {
  return p2Vec2(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y);
}
template <typename T>
inline T p2Clamp(T a, T low, T high) {
  return a < low ? low : (a > high ? high : a);
}

struct p2Mat22 {
  p2Vec2 col1{1.0f, 0.0f};
  p2Vec2 col2{0.0f, 1.0f};
  p2Mat22() = default;
  p2Mat22(const p2Vec2& c1, const p2Vec2& c2) : col1(c1), col2(c2) {}
  explicit p2Mat22(float angle) { Set(angle); }
  void Set(float angle) {
    float c, s;
    p2SinCos(angle, &s, &c);
    col1.Set(c, s);
    col2.Set(-s, c);
  }
  void SetIdentity() {
    col1.Set(1.0f, 0.0f);
    col2.Set(0.0f, 1.0f);
  }
  void SetZero() {
    col1.SetZero();
    col2.SetZero();
  }
  float GetAngle() const { return std::atan2(col1.y, col1.x); }
  // A singular matrix inverts to zero, so a constraint between two
  // immovable points applies nothing instead of NaN.
  p2Mat22 Invert() const {
    float a = col1.x, b = col2.x, c = col1.y, d = col2.y;
    float det = a * d - b * c;
    p2Mat22 out;
    if (det == 0.0f || !p2IsValid(det)) {
      out.SetZero();
      return out;
    }
    det = 1.0f / det;
    out.col1.Set(det * d, -det * c);
    out.col2.Set(-det * b, det * a);
    return out;
  }
  // Solves A x = b; zero for a singular matrix.
  p2Vec2 Solve(const p2Vec2& b) const {
    float a11 = col1.x, a12 = col2.x, a21 = col1.y, a22 = col2.y;
    float det = a11 * a22 - a12 * a21;
    if (det == 0.0f || !p2IsValid(det)) return p2Vec2();
    det = 1.0f / det;
    return p2Vec2(det * (a22 * b.x - a12 * b.y), det * (a11 * b.y - a21 * b.x));
  }
};

inline p2Vec2 p2Mul(const p2Mat22& A, const p2Vec2& v) {
  return p2Vec2(A.col1.x * v.x + A.col2.x * v.y, A.col1.y * v.x + A.col2.y * v.y);
}
inline p2Vec2 p2MulT(const p2Mat22& A, const p2Vec2& v) { return p2Vec2(p2Dot(v, A.col1), p2Dot(v, A.col2)); }
inline p2Mat22 p2Mul(const p2Mat22& A, const p2Mat22& B) {
  return p2Mat22(p2Mul(A, B.col1), p2Mul(A, B.col2));
}
inline p2Mat22 p2Abs(const p2Mat22& A) { return p2Mat22(p2Abs(A.col1), p2Abs(A.col2)); }

struct p2XForm {
  p2Vec2 position;
  p2Mat22 R;
  p2XForm() = default;
  p2XForm(const p2Vec2& p, const p2Mat22& r) : position(p), R(r) {}
  void SetIdentity() {
    position.SetZero();
    R.SetIdentity();
  }
};

inline p2Vec2 p2Mul(const p2XForm& T, const p2Vec2& v) { return T.position + p2Mul(T.R, v); }
inline p2Vec2 p2MulT(const p2XForm& T, const p2Vec2& v) { return p2MulT(T.R, v - T.position); }

// Motion of a body's centre of mass over the current step, for continuous
// collision. Times are fractions of the step.
struct p2Sweep {
  p2Vec2 localCenter;
  p2Vec2 c0, c;
  float a0 = 0.0f, a = 0.0f;
  float t0 = 1.0f;

  void GetXForm(p2XForm* xf, float t) const {
    if (1.0f - t0 > kP2Epsilon) {
      float alpha = (t - t0) / (1.0f - t0);
      xf->position = (1.0f - alpha) * c0 + alpha * c;
      xf->R.Set((1.0f - alpha) * a0 + alpha * a);
    } else {
      xf->position = c;
      xf->R.Set(a);
    }
    xf->position -= p2Mul(xf->R, localCenter);
  }
  // Moves the start of the sweep forward to time t (later than t0).
  void Advance(float t) {
    if (t0 < t && 1.0f - t0 > kP2Epsilon) {
      float alpha = (t - t0) / (1.0f - t0);
      c0 = (1.0f - alpha) * c0 + alpha * c;
      a0 = (1.0f - alpha) * a0 + alpha * a;
      t0 = t;
    }
  }
};

struct p2AABB {
  p2Vec2 lowerBound;
  p2Vec2 upperBound;
  bool IsValid() const {
    p2Vec2 d = upperBound - lowerBound;
    return d.x >= 0.0f && d.y >= 0.0f && lowerBound.IsValid() && upperBound.IsValid();
  }
};

inline bool p2TestOverlap(const p2AABB& a, const p2AABB& b) {
  p2Vec2 d1 = b.lowerBound - a.upperBound;
  p2Vec2 d2 = a.lowerBound - b.upperBound;
  return !(d1.x > 0.0f || d1.y > 0.0f || d2.x > 0.0f || d2.y > 0.0f);
}

#endif  // ZANVIL_PHYSICS_ENGINE_P2_MATH_H_
