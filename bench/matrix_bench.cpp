// Matrix product and point transform throughput, each beside a plain scalar
// loop that does the same arithmetic, plus FastCos against the C library.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framework/math/vector_maths.h"

namespace {

// Feeds library routines and their scalar counterparts through shared loop templates, so both
// sides of a comparison get identical inputs and the same loop overhead. Matrix products go
// through MultiplyLoop, point projection through TransformLoop and cosines through CosLoop, with
// small lambdas adapting signatures that differ. The chain benchmark stands apart: each of its
// products has to wait for the one before.
cMatrix MakeMatrix(float seed) {
  cMatrix m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m.m[r][c] = seed + static_cast<float>(r * 4 + c) * 0.01f;
  }
  return m;
}

void NaiveMultiply(cMatrix& out, const cMatrix& a, const cMatrix& b) {
  // Building the result in a temporary lets out be the same matrix as a or b.
  cMatrix t;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[r][k] * b.m[k][c];
      t.m[r][c] = s;
    }
  }
  out = t;
}

// multiply(out, a, b) sets out = a x b.
template <typename Multiply>
void MultiplyLoop(benchmark::State& state, Multiply multiply) {
  cMatrix a = MakeMatrix(0.5f), b = MakeMatrix(-0.25f), out;
  for (auto _ : state) {
    // Together with the call after the product, this keeps the compiler from computing the product
    // once and moving it out of the loop.
    benchmark::DoNotOptimize(a);
    multiply(out, a, b);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Multiply(benchmark::State& state) { MultiplyLoop(state, cMatrix::Multiply); }
BENCHMARK(BM_Multiply);

void BM_MultiplyCopy(benchmark::State& state) {
  MultiplyLoop(state,
               [](cMatrix& out, const cMatrix& a, const cMatrix& b) { cMatrix::MultiplyCopy(a, out, b); });
}
BENCHMARK(BM_MultiplyCopy);

void BM_MultiplyNaive(benchmark::State& state) {
  MultiplyLoop(state, [](cMatrix& out, const cMatrix& a, const cMatrix& b) { NaiveMultiply(out, a, b); });
}
BENCHMARK(BM_MultiplyNaive);

// A chain of products, the shape of a hierarchy walk, where each result
// feeds the next multiply.
void BM_MultiplyChain(benchmark::State& state) {
  const cMatrix step = MakeMatrix(0.001f);
  cMatrix acc = cMatrix::kIdentity;
  for (auto _ : state) {
    // acc is both output and left operand, so this relies on Multiply accepting an output that
    // aliases an input.
    for (int i = 0; i < 64; ++i) cMatrix::Multiply(acc, acc, step);
    benchmark::DoNotOptimize(acc);
    // Each row of step sums to less than 0.55, so every product shrinks acc. Without the reset the
    // values would sink towards zero over the iterations.
    acc = cMatrix::kIdentity;
  }
  // Counts single products, so the rate compares with the other multiply benchmarks.
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_MultiplyChain);

std::vector<cVector> MakePoints(int n) {
  std::vector<cVector> pts(n);
  for (int i = 0; i < n; ++i)
    pts[i] = {static_cast<float>(i) * 0.1f, 1.0f - static_cast<float>(i) * 0.01f, 2.0f, 1.0f};
  return pts;
}

cMatrix MakeProjection() {
  cMatrix m = cMatrix::kZeroUnitW;
  m.m[0][0] = 1.2f;
  m.m[1][1] = 1.6f;
  m.m[2][2] = 1.001f;
  // With this 1 and the zero in m[3][3], the projected w equals the input z. The points from
  // MakePoints have z = 2, so w is 2 and the depth is (2.002 - 0.1) / 2 = 0.951.
  m.m[2][3] = 1.0f;
  m.m[3][2] = -0.1f;
  m.m[3][3] = 0.0f;
  return m;
}

void NaiveTransform(const cMatrix& m, const cVector& p, cVector& out) {
  // The input w is taken as 1 whatever p.w holds.
  const float in[4] = {p.x, p.y, p.z, 1.0f};
  float r[4] = {};
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 4; ++k) r[c] += in[k] * m.m[k][c];
  }
  // The first three components are divided by w, while w itself is returned undivided.
  out = {r[0] / r[3], r[1] / r[3], r[2] / r[3], r[3]};
}

// transform(m, point, out) projects one point.
template <typename Transform>
void TransformLoop(benchmark::State& state, Transform transform) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<cVector> pts = MakePoints(n);
  std::vector<cVector> out(n);
  const cMatrix m = MakeProjection();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) transform(m, pts[i], out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TransformPerspective(benchmark::State& state) { TransformLoop(state, cMatrix::TransformPerspective); }
BENCHMARK(BM_TransformPerspective)->Arg(1024);

void BM_TransformNaive(benchmark::State& state) {
  TransformLoop(state, [](const cMatrix& m, const cVector& p, cVector& out) { NaiveTransform(m, p, out); });
}
BENCHMARK(BM_TransformNaive)->Arg(1024);

template <typename Cos>
void CosLoop(benchmark::State& state, Cos cos) {
  float x = 0.0f, sum = 0.0f;
  for (auto _ : state) {
    sum += cos(x);
    x += 0.001f;
    // Sweeps about 20,000 arguments over roughly three periods, then starts again so x stays in
    // that range.
    if (x > 20.0f) x = 0.0f;
  }
  // The sum depends on every call, so using it once here keeps them all alive.
  benchmark::DoNotOptimize(sum);
}

void BM_FastCos(benchmark::State& state) { CosLoop(state, FastCos); }
BENCHMARK(BM_FastCos);

void BM_StdCos(benchmark::State& state) {
  CosLoop(state, [](float x) { return std::cos(x); });
}
BENCHMARK(BM_StdCos);

}  // namespace

BENCHMARK_MAIN();
