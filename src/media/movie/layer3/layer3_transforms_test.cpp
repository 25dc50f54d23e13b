#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "media/movie/layer3/layer3_transforms_internal.h"

namespace qn::movie::layer3 {
namespace {

// Inputs spread over a wide range of magnitudes and signs, reproducibly.
float Input(uint32_t i) {
  const uint32_t h = i * 2654435761u;
  return static_cast<float>(static_cast<int32_t>(h >> 8) - (1 << 23)) / static_cast<float>(1 << (h & 7));
}

TEST(Layer3Transforms, FastFactorisationsMatchTheirSums) {
  TransformCoefficients<float> scalar;
  scalar.Fill([](double c) { return static_cast<float>(c); });
  TransformCoefficients<V4> lanes;
  lanes.Fill([](double c) { return Splat(static_cast<float>(c)); });

  // 32-point DCT-II, four inputs side by side.
  V4 x[32], out[32];
  for (int32_t k = 0; k < 32; ++k) x[k] = Set(Input(k), Input(100 + k), Input(200 + k), Input(300 + k));
  Dct32Step<32>(x, out, lanes.dct32);
  for (int32_t lane = 0; lane < 4; ++lane) {
    double scale = 0;
    for (int32_t k = 0; k < 32; ++k) scale += std::abs(Input(100 * lane + k));
    for (int32_t m = 0; m < 32; ++m) {
      double sum = 0;
      for (int32_t k = 0; k < 32; ++k) sum += Input(100 * lane + k) * std::cos(M_PI * m * (2 * k + 1) / 64.0);
      float got[4];
      Store(got, out[m]);
      EXPECT_NEAR(got[lane], sum, 2e-6 * scale) << "lane " << lane << " output " << m;
    }
  }

  // 18-point DCT-IV: one float at a time, and four lanes that must give the
  // very same bits (the decoder mixes both forms within a granule).
  V4 y4[18], x4[18];
  for (int32_t k = 0; k < 18; ++k) x4[k] = Set(Input(k), Input(50 + k), Input(150 + k), Input(250 + k));
  Dct4Of18(x4, y4, lanes);
  const int32_t starts[4] = {0, 50, 150, 250};
  for (int32_t lane = 0; lane < 4; ++lane) {
    float in[18], y[18];
    double scale = 0;
    for (int32_t k = 0; k < 18; ++k) scale += std::abs(in[k] = Input(starts[lane] + k));
    Dct4Of18(in, y, scalar);
    for (int32_t n = 0; n < 18; ++n) {
      double sum = 0;
      for (int32_t k = 0; k < 18; ++k) sum += in[k] * std::cos(M_PI * (2 * n + 1) * (2 * k + 1) / 72.0);
      EXPECT_NEAR(y[n], sum, 2e-6 * scale) << "lane " << lane << " output " << n;
      float got[4];
      Store(got, y4[n]);
      EXPECT_EQ(got[lane], y[n]) << "lane " << lane << " output " << n;
    }
  }
}

}  // namespace
}  // namespace qn::movie::layer3
