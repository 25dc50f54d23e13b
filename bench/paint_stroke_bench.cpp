// One accepted step of a paint tube (its 1000 spline samples, three
// evaluations each, and the dabs they queue) against a plain Catmull-Rom
// loop of the same 3000 evaluations over the same four points; and one
// sprite stamp added to a full store (its proximity scan, the replacement
// of the oldest and the depth reordering) against a sorted std::vector
// insert of the same depths (upper_bound, insert, and the oldest erased).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/painter_manager.h"
#include "paint/manager/sprite_stamps.h"

namespace {

struct Point {
  float x, y;
};

Point CatmullRom(const Point (&p)[4], float t) {
  const float t2 = t * t, t3 = t2 * t;
  const float w0 = -0.5f * t3 + t2 - 0.5f * t, w1 = 1.5f * t3 - 2.5f * t2 + 1.0f;
  const float w2 = -1.5f * t3 + 2.0f * t2 + 0.5f * t, w3 = 0.5f * t3 - 0.5f * t2;
  return {w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
          w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y};
}

// Peer: the spline alone, 3000 evaluations, summed so nothing is dropped.
void BM_PlainSplineLoop(benchmark::State& state) {
  const Point p[4] = {{100, 100}, {140, 110}, {180, 100}, {220, 120}};
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < 1000; ++i) {
      const float t = static_cast<float>(i) * 0.001f;
      const Point m = CatmullRom(p, t + 0.0005f), a = CatmullRom(p, t), b = CatmullRom(p, t + 0.001f);
      sum += m.x + a.y + b.x;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainSplineLoop);

// A target that takes the dabs and draws nothing.
class NullTarget : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return 1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  bool ReadBack(int, uint8_t*, int, int) override { return false; }
  void Draw(PaintManager::BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}
};

void BM_TubeStrokeStep(benchmark::State& state) {
  NullTarget device;
  PaintManager::SetPaintDevice(&device);
  PaintManager::PaintOperationQueue queue;
  cPainterManager painter;
  painter.Start();
  datamodel::PaintTubeDescriptor tube{};
  tube.TextureWidth = tube.TextureHeight = 32;
  tube.MaskWidth = tube.MaskHeight = 16;
  tube.Rate = 1;
  tube.Transparency = 1.0f;
  tube.MaterialPass1 = 1;
  tube.MaterialPass2 = 2;
  float x = 100;
  painter.TubeStroke(x, &tube, 200);
  for (auto _ : state) {
    x = x > 700 ? 100 : x + 40;  // one accepted step of 40 plane units
    benchmark::DoNotOptimize(painter.TubeStroke(x, &tube, 200));
    queue.count = 0;
    painter.carriedQuads.clear();
  }
  painter.Stop();
  PaintManager::SetPaintDevice(nullptr);
}
BENCHMARK(BM_TubeStrokeStep);

// Depths that spread over the store, as sprays along a level would.
float Depth(uint32_t i) { return static_cast<float>((i * 7919u) % 1000u) * 0.01f; }

void BM_AddSpriteStampFull(benchmark::State& state) {
  datamodel::SpriteBrushDescriptor grass{};
  auto store = std::make_unique<PaintManager::SpriteStampStore>();
  uint32_t i = 0;
  auto next = [&] {
    PaintManager::SpriteStamp s;
    s.descriptor = &grass;
    s.position[0] = static_cast<float>(i % 97);
    s.position[1] = static_cast<float>(i / 97 % 89);
    s.position[2] = Depth(i);
    ++i;
    return s;
  };
  while (store->Count() < PaintManager::SpriteStampStore::kStamps) store->Add(0.01f, next());
  for (auto _ : state) benchmark::DoNotOptimize(store->Add(0.01f, next()));
}
BENCHMARK(BM_AddSpriteStampFull);

// Peer: a vector of depths kept sorted; the oldest of a full one goes.
void BM_SortedVectorInsert(benchmark::State& state) {
  std::vector<float> sorted;
  std::vector<float> age;  // the depths in placing order
  uint32_t i = 0;
  while (sorted.size() < 1000) {
    const float z = Depth(i++);
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), z), z);
    age.push_back(z);
  }
  size_t oldest = 0;
  for (auto _ : state) {
    const float z = Depth(i++);
    sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), age[oldest]));
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), z), z);
    age[oldest] = z;
    oldest = (oldest + 1) % age.size();
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortedVectorInsert);

}  // namespace

BENCHMARK_MAIN();
