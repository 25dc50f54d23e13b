// Dequantisation, inverse transform and the routine sets that carry out the
// per-block work (transforms, reconstruction, motion-compensated prediction).
// The scalar set defines the results; the SSE2 set gives the same values
// whenever every dequantised coefficient and intermediate sum fits in 16 bits,
// and the same values always for the DC-only transform and reconstruction.
//
// Threading: the process-wide selection is written by Vp6InitRoutines before
// decoders are created and only read afterwards. Bad input: none is read here.
#ifndef ZANVIL_MEDIA_VP6_VP6_TRANSFORM_H_
#define ZANVIL_MEDIA_VP6_VP6_TRANSFORM_H_

#include <cstdint>

namespace qn::vp6 {

extern const uint8_t kVp6AcQuant[64];
extern const uint8_t kVp6DcQuant[64];

struct Vp6Routines {
  const char* name;
  // Storage position of each zigzag index; fills the inverse map.
  const int32_t* (*prepare_storage)(uint8_t inverse[64]);
  // coeffs: the block's 64 stored coefficients; table: dequantisation factors
  // in storage order; residual: 64 values, row-major.
  void (*idct_dc)(const int16_t* coeffs, const int16_t* table, int16_t* residual);
  void (*idct_ten)(const int16_t* coeffs, const int16_t* table, int16_t* residual);
  void (*idct_full)(const int16_t* coeffs, const int16_t* table, int16_t* residual);
  void (*recon_intra)(uint8_t* dst, int32_t step, const int16_t* residual);
  // Source and destination rows both advance by `step`.
  void (*recon_copy)(uint8_t* dst, const uint8_t* src, int32_t step, const int16_t* residual);
  void (*recon_pred)(uint8_t* dst, int32_t step, const int16_t* prediction, const int16_t* residual);
  void (*copy_pred)(int16_t* prediction, const uint8_t* src, int32_t stride);
  // Bilinear prediction from the lower sample address p, with the second
  // sample at distance a (1, stride, or stride + 1 for both directions) and
  // fractions in eighths.
  void (*filter_pred)(int16_t* prediction, const uint8_t* p, int32_t stride, int32_t a, int32_t fx,
                      int32_t fy);
  void (*finish)();
};

const Vp6Routines& Vp6ScalarRoutines();
// Null when this build has no SSE2 code.
const Vp6Routines* Vp6Sse2Routines();

struct Vp6CpuFeatures {
  bool mmx = false;
  bool ext_mmx = false;
  bool sse2 = false;
};
// SSE2 counts only for the two vendors whose feature bits are trusted.
Vp6CpuFeatures Vp6FeaturesFrom(const char vendor[12], uint32_t leaf1_edx);
Vp6CpuFeatures Vp6QueryCpu();
// The set for these features: SSE2 when reported, else scalar (this decoder
// carries no 64-bit vector set).
const Vp6Routines& Vp6RoutinesFor(const Vp6CpuFeatures& f);

// Process-wide selection; repeated calls are harmless.
void Vp6InitRoutines();
const Vp6Routines& Vp6CurrentRoutines();
// Forces a set (tests and benchmarks compare sets).
void Vp6SelectRoutines(const Vp6Routines& set);

struct Vp6QuantState {
  int32_t q = 0;
  int32_t ac_factor = 0;
  int32_t built_factor = 0;  // 0: tables not built
  const int32_t* permutation = nullptr;
  uint8_t inverse[64] = {};
  alignas(32) int16_t luma[64] = {};
  alignas(32) int16_t chroma[64] = {};
};

// Takes Q (0..63) and rebuilds the tables when its AC factor changed.
void Vp6SetQuantiser(Vp6QuantState* s, int32_t q, const Vp6Routines& set);

// Picks the transform by end position (<= 1 DC only, <= 10 ten coefficients,
// else full) and leaves the coefficient block all zero again.
void Vp6InverseTransform(const Vp6Routines& set, int16_t* coeffs, const int16_t* table, int32_t end,
                         int16_t* residual);

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_TRANSFORM_H_
