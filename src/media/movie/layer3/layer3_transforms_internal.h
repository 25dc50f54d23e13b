// The decoder's fast transforms and the four-float lane type they run on:
// the 32-point DCT-II of the polyphase matrixing and the 18-point DCT-IV
// inside the long IMDCT, written once for one float and for four lanes
// (time slots or subbands) at a time. Plain functions of their inputs; no
// state, any thread.
#ifndef ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TRANSFORMS_INTERNAL_H_
#define ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TRANSFORMS_INTERNAL_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qn::movie::layer3 {

// Four floats worked on together: SSE2 wherever the compiler targets it (all
// of x86-64), plain arrays elsewhere. Every lane computes exactly what the
// same operations on one float would.
#if defined(__SSE2__)
struct V4 {
  __m128 v;
};
inline V4 operator+(V4 a, V4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline V4 operator*(V4 a, V4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline V4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store(float* p, V4 a) { _mm_storeu_ps(p, a.v); }
inline V4 Splat(float f) { return {_mm_set1_ps(f)}; }
inline V4 Zero() { return {_mm_setzero_ps()}; }
inline V4 Set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline V4 Reverse(V4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
inline V4 Or(V4 a, V4 b) { return {_mm_or_ps(a.v, b.v)}; }
// Lanes whose sign bit is set in `signs` are negated.
inline V4 FlipSigns(V4 a, V4 signs) { return {_mm_xor_ps(a.v, signs.v)}; }
inline bool AnyNonZero(V4 a) { return _mm_movemask_ps(_mm_cmpneq_ps(a.v, _mm_setzero_ps())) != 0; }
inline void Transpose(V4& a, V4& b, V4& c, V4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
#else
struct V4 {
  float f[4];
};
template <typename Op>
inline V4 Map(V4 a, V4 b, Op op) {
  V4 r;
  for (int32_t i = 0; i < 4; ++i) r.f[i] = op(a.f[i], b.f[i]);
  return r;
}
inline V4 operator+(V4 a, V4 b) {
  return Map(a, b, [](float x, float y) { return x + y; });
}
inline V4 operator-(V4 a, V4 b) {
  return Map(a, b, [](float x, float y) { return x - y; });
}
inline V4 operator*(V4 a, V4 b) {
  return Map(a, b, [](float x, float y) { return x * y; });
}
inline V4 Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(float* p, V4 a) { std::memcpy(p, a.f, sizeof a.f); }
inline V4 Splat(float f) { return {{f, f, f, f}}; }
inline V4 Zero() { return Splat(0.0f); }
inline V4 Set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline V4 Reverse(V4 a) { return {{a.f[3], a.f[2], a.f[1], a.f[0]}}; }
inline V4 Or(V4 a, V4 b) {
  return Map(a, b, [](float x, float y) { return (x != 0.0f || y != 0.0f) ? 1.0f : 0.0f; });
}
inline V4 FlipSigns(V4 a, V4 signs) {
  return Map(a, signs, [](float x, float s) { return std::signbit(s) ? -x : x; });
}
inline bool AnyNonZero(V4 a) { return a.f[0] != 0.0f || a.f[1] != 0.0f || a.f[2] != 0.0f || a.f[3] != 0.0f; }
inline void Transpose(V4& a, V4& b, V4& c, V4& d) {
  V4* rows[4] = {&a, &b, &c, &d};
  float m[4][4];
  for (int32_t r = 0; r < 4; ++r) std::memcpy(m[r], rows[r]->f, sizeof m[r]);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) rows[r]->f[c] = m[c][r];
}
#endif

// The fast transforms' coefficients, in the lane type they are used with.
template <typename T>
struct TransformCoefficients {
  // 32-point DCT: 1 / (2 cos(pi (2k + 1) / (2N))) for N = 32, 16, 8, 4, 2
  // at 32 - N + k.
  T dct32[31];
  // 9-point DCT-III rows n = 0..3: cos(pi (2n + 1) j / 18).
  T dct9[4][9];
  T odd9[9];    // 1 / (2 cos(pi (2n + 1) / 36))
  T out18[18];  // 1 / (2 cos(pi (2n + 1) / 72))
  template <typename F>
  void Fill(F make) {
    for (int32_t n = 32; n >= 2; n /= 2)
      for (int32_t k = 0; k < n / 2; ++k)
        dct32[32 - n + k] = make(0.5 / std::cos(M_PI * (2 * k + 1) / (2.0 * n)));
    for (int32_t n = 0; n < 4; ++n)
      for (int32_t j = 0; j < 9; ++j) dct9[n][j] = make(std::cos(M_PI * (2 * n + 1) * j / 18.0));
    for (int32_t n = 0; n < 9; ++n) odd9[n] = make(0.5 / std::cos(M_PI * (2 * n + 1) / 36.0));
    for (int32_t n = 0; n < 18; ++n) out18[n] = make(0.5 / std::cos(M_PI * (2 * n + 1) / 72.0));
  }
};

// DCT-II of 32 points, X[m] = sum x[k] cos(pi m (2k + 1) / 64), split in the
// even outputs (the transform of x[k] + x[N - 1 - k]) and the odd ones: with
// h[k] = (x[k] - x[N - 1 - k]) / (2 cos(pi (2k + 1) / 2N)), the identity
// 2 cos(a) cos((2m + 1) a) = cos(2ma) + cos(2(m + 1)a) makes X[2m + 1] the sum
// of outputs m and m + 1 of h's half-size transform.
template <int32_t N>
inline __attribute__((always_inline)) void Dct32Step(const V4* x, V4* out, const V4* coefficients) {
  if constexpr (N == 1) {
    out[0] = x[0];
  } else {
    V4 g[N / 2], h[N / 2], even[N / 2], odd[N / 2];
    for (int32_t k = 0; k < N / 2; ++k) {
      g[k] = x[k] + x[N - 1 - k];
      h[k] = (x[k] - x[N - 1 - k]) * coefficients[32 - N + k];
    }
    Dct32Step<N / 2>(g, even, coefficients);
    Dct32Step<N / 2>(h, odd, coefficients);
    for (int32_t m = 0; m < N / 2; ++m) out[2 * m] = even[m];
    for (int32_t m = 0; m + 1 < N / 2; ++m) out[2 * m + 1] = odd[m] + odd[m + 1];
    out[N - 1] = odd[N / 2 - 1];
  }
}

// Outputs n = 0..8 of sum_j u[j] cos(pi (2n + 1) j / 18), j = 0..8: output
// 8 - n takes the odd terms with the other sign.
template <typename T>
inline __attribute__((always_inline)) void Dct3Of9(const T* u, T* out, const TransformCoefficients<T>& c) {
  for (int32_t n = 0; n < 4; ++n) {
    const T even =
        u[0] + u[2] * c.dct9[n][2] + u[4] * c.dct9[n][4] + u[6] * c.dct9[n][6] + u[8] * c.dct9[n][8];
    const T odd = u[1] * c.dct9[n][1] + u[3] * c.dct9[n][3] + u[5] * c.dct9[n][5] + u[7] * c.dct9[n][7];
    out[n] = even + odd;
    out[8 - n] = even - odd;
  }
  out[4] = u[0] - u[2] + u[4] - u[6] + u[8];
}

// DCT-IV of 18 points, Y[n] = sum X[k] cos(pi (2n + 1)(2k + 1) / 72): with
// v[k] = X[k] + X[k - 1] it is the DCT-III of v over 2 cos(pi (2n + 1) / 72);
// that one splits into the even and the odd v, and the odd half reduces to a
// 9-point DCT-III the same way.
template <typename T>
inline __attribute__((always_inline)) void Dct4Of18(const T* x, T* y, const TransformCoefficients<T>& c) {
  T even[9], odd[9], e[9], o[9];
  even[0] = x[0];
  for (int32_t j = 1; j < 9; ++j) even[j] = x[2 * j] + x[2 * j - 1];
  // v[2j + 1] + v[2j - 1] = x[2j + 1] + x[2j] + x[2j - 1] + x[2j - 2]
  odd[0] = x[1] + x[0];
  for (int32_t j = 1; j < 9; ++j) odd[j] = (x[2 * j + 1] + x[2 * j]) + (x[2 * j - 1] + x[2 * j - 2]);
  Dct3Of9(even, e, c);
  Dct3Of9(odd, o, c);
  for (int32_t n = 0; n < 9; ++n) {
    const T od = o[n] * c.odd9[n];
    y[n] = (e[n] + od) * c.out18[n];
    y[17 - n] = (e[n] - od) * c.out18[17 - n];
  }
}

}  // namespace qn::movie::layer3

#endif  // ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TRANSFORMS_INTERNAL_H_
