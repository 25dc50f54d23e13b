// Movie frame conversion, YUV 4:2:0 to B, G, R, A: ours against libswscale
// converting the same planes single-threaded.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/movie/player/yuv_convert.h"

namespace {

// One frame in planar 4:2:0 plus its output. Each chroma plane has a quarter of the luma samples,
// so 640x480 gives 307200 Y bytes and 76800 each of U and V. Width and height must be even for
// that division to fit.
struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  Planes(int width, int height)
      : w(width),
        h(height),
        y(width * height, 100),
        u(width * height / 4, 90),
        v(width * height / 4, 170),
        out(width * height * 4 + 8) {
    // Luma runs through 16 to 235 instead of staying flat: sample 31 gives 16 + 217 = 233, and
    // sample 32 wraps to 16 + 4 = 20.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(16 + i * 7 % 220);
  }
  // Rounds the output up to an 8-byte boundary. A remainder of 3 skips 5 bytes; the outer modulo
  // turns 8 into 0 when already aligned. At most 7 of the 8 spare bytes are used.
  uint8_t* Dst() { return out.data() + ((8 - reinterpret_cast<uintptr_t>(out.data()) % 8) % 8); }
};

void BM_Ours(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    qn::movie::ConvertYuv420(p.Dst(), qn::movie::kYuvToBgra, p.y.data(), p.u.data(), p.v.data(), p.w, p.w,
                             p.h, p.w * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Swscale(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Source and destination sizes are equal, so only the format changes. The context is built
  // before the loop to keep its setup untimed.
  SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGRA, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int src_stride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.Dst()};
  const int dst_stride[1] = {p.w * 4};
  for (auto _ : state) {
    sws_scale(sws, src, src_stride, 0, p.h, dst, dst_stride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Ours)->Args({640, 480})->Args({1280, 720});
BENCHMARK(BM_Swscale)->Args({640, 480})->Args({1280, 720});

}  // namespace

BENCHMARK_MAIN();
