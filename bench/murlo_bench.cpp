// 10^5 interpolated Murlo reads: 1000 double-buffered "cMatrix" or "FP32"
// variables, each read 100 times at a new stamp between its two writes (so
// every read blends), against the same blends done directly on plain
// structs with their stamps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/peer_ratio.h"
#include "render/murlo/murlo.h"
#include "render/murlo/murlo_testutil.h"

namespace {

constexpr int kReads = 100000;
// The store's pools hold 1024 variables; readers share them.
constexpr int kVariables = 1000;

struct Published {
  std::vector<Murlo::Writer*> writers;
  std::vector<Murlo::Reader*> readers;
};

template <typename T>
void Publish(Published& p, const char* type, const T& a, const T& b) {
  char node[32];
  for (int i = 0; i < kVariables; ++i) {
    std::snprintf(node, sizeof(node), "%08X", i);
    Murlo::Writer* w = Murlo::AttachWriter(node, "v", type, sizeof(T), true, false, 1);
    Murlo::Write(w->var, &a, 300);
    Murlo::Write(w->var, &b, 420);
    p.writers.push_back(w);
  }
  // A reader per object and view: many readers share each variable.
  for (int i = 0; i < kVariables; ++i) {
    std::snprintf(node, sizeof(node), "%08X", i);
    p.readers.push_back(Murlo::AttachReader(node, nullptr, "v", type, 1));
  }
}

void Release(Published& p) {
  for (auto* r : p.readers) Murlo::DetachReader(r, 0);
  for (auto* w : p.writers) Murlo::DetachWriter(w, 0);
}

int32_t NextStamp(int32_t stamp) { return stamp == 419 ? 301 : stamp + 1; }

template <typename T>
void MurloReads(benchmark::State& state, const char* type, const T& a, const T& b) {
  murlo_testkit::MurloTestStore store;
  Published p;
  Publish(p, type, a, b);
  T out;
  int32_t stamp = 301;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      if (i % kVariables == 0) stamp = NextStamp(stamp);
      Murlo::Read(p.readers[i % kVariables], &out, stamp);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
  Release(p);
}

void BM_MurloMatrixReads(benchmark::State& state) {
  cMatrix a = cMatrix::kIdentity, b;
  cMatrix::SetRotationZ(b, 1.0f);
  b.m[3][0] = 10.0f;
  MurloReads(state, "cMatrix", a, b);
}
BENCHMARK(BM_MurloMatrixReads)->Unit(benchmark::kMicrosecond);

void BM_MurloFloatReads(benchmark::State& state) { MurloReads(state, "FP32", 1.0f, 2.0f); }
BENCHMARK(BM_MurloFloatReads)->Unit(benchmark::kMicrosecond);

// The peer: the two values and their stamps in a struct, blended and cached
// per stamp the same way (matrix: rotation by slerp, translation by lerp,
// without the store's per-axis scale).
template <typename T>
struct Plain {
  T older, newer, blended;
  int32_t c = 300, d = 420, at = -1;
};

template <typename T, typename Blend>
void DirectReads(benchmark::State& state, const T& a, const T& b, Blend blend) {
  std::vector<Plain<T>> vars(kVariables);
  for (auto& v : vars) {
    v.older = a;
    v.newer = b;
  }
  T out;
  int32_t stamp = 301;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      if (i % kVariables == 0) stamp = NextStamp(stamp);
      Plain<T>& v = vars[i % kVariables];
      if (v.at != stamp) {
        blend(v.older, v.newer, static_cast<float>(stamp - v.c) / static_cast<float>(v.d - v.c), v.blended);
        v.at = stamp;
      }
      out = v.blended;
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_DirectMatrixLerp(benchmark::State& state) {
  cMatrix a = cMatrix::kIdentity, b;
  cMatrix::SetRotationZ(b, 1.0f);
  b.m[3][0] = 10.0f;
  DirectReads(state, a, b, [](const cMatrix& x, const cMatrix& y, float f, cMatrix& o) {
    cMatrix::Interpolate(x, y, f, o);
  });
}
BENCHMARK(BM_DirectMatrixLerp)->Unit(benchmark::kMicrosecond);

void BM_DirectFloatLerp(benchmark::State& state) {
  DirectReads(state, 1.0f, 2.0f, [](float x, float y, float f, float& o) { o = x + (y - x) * f; });
}
BENCHMARK(BM_DirectFloatLerp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return peer_ratio::Main(
      argc, argv,
      {{"murlo cMatrix reads vs direct slerp+lerp", "BM_MurloMatrixReads", "BM_DirectMatrixLerp", ""},
       {"murlo FP32 reads vs direct lerp", "BM_MurloFloatReads", "BM_DirectFloatLerp", ""}});
}
