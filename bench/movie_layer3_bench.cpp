// QVL3 decode rate in sample frames per second (float and fixed-point
// synthesis), with mpg123 decoding the source MP3 as the peer (its time
// includes process start-up; the file is long enough for that to be small).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "media/movie/fixture/movie_fixture.h"
#include "media/movie/layer3/layer3_decoder.h"

namespace {
using namespace qn::movie;
namespace fx = qn::movie::fixture;

struct Input {
  std::string dir, mp3;
  fx::Layer3Repack repack;
  Input() {
    dir = fx::MakeTempDir();
    mp3 = dir + "/b.mp3";
    fx::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "\"aevalsrc='0.4*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t)':s=44100:d=30\" '" +
        dir + "/b.wav'");
    fx::RunCommand("lame --quiet --nores -t -b 192 '" + dir + "/b.wav' '" + mp3 + "'");
    fx::RepackLayer3(fx::ReadFile(mp3), 8, &repack);
  }
  ~Input() { fx::RemoveTree(dir); }
};

Input& GetInput() {
  static Input input;
  return input;
}

void BM_QvLayer3(benchmark::State& state) {
  const Input& in = GetInput();
  if (in.repack.blocks.empty()) {
    state.SkipWithError("no input (are ffmpeg and lame installed?)");
    return;
  }
  int64_t frames = 0;
  std::vector<float> out(4096 * 2);
  for (auto _ : state) {
    state.PauseTiming();
    MemoryStreamBuffer buffer;
    for (const auto& b : in.repack.blocks) buffer.Push(1, b);
    QvLayer3Decoder d(state.range(0) != 0);
    AudioDecoderParams p;
    p.sample_rate = in.repack.sample_rate;
    p.channels = in.repack.channels;
    d.Init(p);
    d.SetStream(&buffer, 1);
    state.ResumeTiming();
    for (;;) {
      AudioDecodeRequest r{out.data(), 4096, 0};
      d.Decode(&r);
      frames += r.frames;
      if (r.frames < 4096) break;
    }
    state.PauseTiming();
    d.Release();
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QvLayer3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PeerMpg123(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fx::RunCommand("mpg123 -q -s '" + in.mp3 + "' > /dev/null");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * in.repack.samples,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerMpg123)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
