// Indexed triangle-list submission of the movie renderer: kit vertices
// (16-bit positions with colours) turned into shader-core strips, against
// copying the same vertex bytes with memcpy as the ceiling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/gfx/scaleform_renderer.h"
#include "frontend/gfx/testing/recording_movie_backend.h"

namespace mk = platform::moviekit;

namespace {

// A shader core that takes every call and keeps nothing.
class NullBackend final : public RecordingMovieBackend {
 public:
  void AddStrip(const MovieVertex* vertices, int32_t count) override {
    benchmark::DoNotOptimize(vertices);
    benchmark::DoNotOptimize(count);
  }
};

struct Mesh {
  explicit Mesh(int32_t triangles) {
    const int32_t side = 64;
    for (int32_t i = 0; i < side * side; ++i) {
      vertices.push_back({static_cast<int16_t>(i % side * 10), static_cast<int16_t>(i / side * 10),
                          0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8)});
    }
    for (int32_t t = 0; t < triangles; ++t) {
      const int32_t cell = t / 2 % ((side - 1) * (side - 1));
      const int32_t x = cell % (side - 1), y = cell / (side - 1);
      const uint16_t a = static_cast<uint16_t>(y * side + x);
      const uint16_t b = static_cast<uint16_t>(a + 1), c = static_cast<uint16_t>(a + side);
      const uint16_t d = static_cast<uint16_t>(c + 1);
      if (t % 2 == 0) {
        indices.insert(indices.end(), {a, b, c});
      } else {
        indices.insert(indices.end(), {b, d, c});
      }
    }
  }
  std::vector<mk::VertexXY16iC32> vertices;
  std::vector<uint16_t> indices;
};

void BM_DrawIndexedTriList(benchmark::State& state) {
  const int32_t triangles = static_cast<int32_t>(state.range(0));
  Mesh mesh(triangles);
  NullBackend backend;
  ScaleformRenderer renderer(&backend);
  mk::Viewport vp;
  vp.width = 800;
  vp.height = 450;
  renderer.BeginDisplay(0, vp, 0, 800, 0, 450);
  mk::Matrix2D m;
  m.m[0][0] = 0.5f;
  m.m[1][1] = 0.5f;
  renderer.SetMatrix(m);
  renderer.FillStyleGouraud(0, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    renderer.SetVertexData(mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()),
                           mk::kVertexXY16iC32);
    renderer.SetIndexData(mesh.indices.data(), static_cast<int32_t>(mesh.indices.size()), mk::kIndex16);
    renderer.DrawIndexedTriList(0, 0, static_cast<int32_t>(mesh.vertices.size()), 0, triangles);
  }
  state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_DrawIndexedTriList)->Arg(300)->Arg(3000)->Arg(30000);

// The ceiling: the triangles' vertices, three per triangle, copied as they
// would leave (one MovieVertex each) without any conversion.
void BM_MemcpyCeiling(benchmark::State& state) {
  const int32_t triangles = static_cast<int32_t>(state.range(0));
  std::vector<MovieVertex> source(static_cast<size_t>(triangles) * 3), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(MovieVertex));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_MemcpyCeiling)->Arg(300)->Arg(3000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
