// Decode rate of the movie audio decoders in sample frames per second, with
// ffmpeg decoding the same IMA ADPCM AVI file as the peer. The peer's time is
// the CPU time of its run less that of a run that stops at once (-t 0) on
// the same file, so its start-up is not counted (its demuxing is).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/brief_run.h"
#include "bench/peer_process.h"
#include "media/movie/audio/audio_decoder.h"
#include "media/movie/container/movie_container.h"
#include "media/movie/testing/movie_fixture.h"

namespace {
using namespace qn::movie;
namespace fx = qn::movie::fixture;

// The brief run decodes a few seconds: enough to see the decoders still work.
const int kSeconds = BriefBenchRun() ? 4 : 60;
constexpr int kRate = 22050;

struct Inputs {
  std::string dir, ima_avi;
  std::vector<fx::Bytes> qvxa, ms_ima, pcm;
  Inputs() {
    dir = fx::MakeTempDir();
    std::vector<std::vector<int16_t>> ch(2, std::vector<int16_t>(2016));
    for (int b = 0; b < kSeconds * kRate / 2016; ++b) {
      for (int i = 0; i < 2016; ++i) {
        const double t = (b * 2016 + i) / static_cast<double>(kRate);
        ch[0][i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
        ch[1][i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 660 * t));
      }
      qvxa.push_back(fx::EncodeQvxaBlock(ch));
    }
    ima_avi = dir + "/ima.avi";
    fx::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050:d=" +
                   std::to_string(kSeconds) + "' -ac 2 -c:a adpcm_ima_wav -block_size 1024 '" + ima_avi +
                   "'");
    ms_ima = fx::AudioPayloads(ParseAviChunk, fx::ReadFile(ima_avi));
    for (int b = 0; b < kSeconds * 10; ++b) pcm.push_back(fx::Bytes(kRate / 10 * 4, 0x33));
  }
  ~Inputs() { fx::RemoveTree(dir); }
};

Inputs& GetInputs() {
  static Inputs inputs;
  return inputs;
}

template <typename T>
void Decoder(benchmark::State& state, const std::vector<fx::Bytes>& blocks, int bits) {
  if (blocks.empty()) {
    state.SkipWithError("no input (is ffmpeg installed?)");
    return;
  }
  const int format = static_cast<int>(state.range(0));
  int64_t frames = 0;
  std::vector<float> out(4096 * 2);
  for (auto _ : state) {
    state.PauseTiming();
    MemoryStreamBuffer buffer;
    for (const auto& b : blocks) buffer.Push(1, b);
    T d;
    AudioDecoderParams p;
    p.sample_rate = kRate;
    p.channels = 2;
    p.bits_per_sample = bits;
    d.Init(p);
    d.SetStream(&buffer, 1);
    state.ResumeTiming();
    for (;;) {
      AudioDecodeRequest r{out.data(), 4096, format};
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

void BM_Qvxa(benchmark::State& s) { Decoder<QvxaDecoder>(s, GetInputs().qvxa, 0); }
void BM_MsImaAdpcm(benchmark::State& s) { Decoder<MsImaAdpcmDecoder>(s, GetInputs().ms_ima, 0); }
void BM_Pcm16(benchmark::State& s) { Decoder<PcmDecoder>(s, GetInputs().pcm, 16); }
BENCHMARK(BM_Qvxa)->Arg(0)->Arg(kSampleFormatFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsImaAdpcm)->Arg(0)->Arg(kSampleFormatFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcm16)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PeerFfmpegImaAdpcm(benchmark::State& state) {
  const std::string& path = GetInputs().ima_avi;
  const std::string run = "ffmpeg -nostdin -loglevel error -i '" + path + "' ";
  for (auto _ : state) {
    // Less a run that stops at once: the peer's start-up is not its decoding.
    const double seconds =
        peer_process::WorkCpuSeconds(run + "-f s16le -y /dev/null", run + "-t 0 -f s16le -y /dev/null");
    if (seconds < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds * kRate,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerFfmpegImaAdpcm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
