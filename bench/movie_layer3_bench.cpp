// QVL3 decode rate in sample frames per second (float and fixed-point
// synthesis), with libmpg123 decoding the source MP3 from memory in the same
// process as the peer (bench-only dependency, libmpg123-dev). Both sides
// deliver the same sample format: 32-bit float (the second argument 1) or
// signed 16-bit (0). The ratios printed at the end are ours over the peer's
// rate, higher better.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <string>
#include <vector>

#include "bench/brief_run.h"
#include "bench/peer_ratio.h"
#include "media/movie/testing/movie_fixture.h"
#include "media/movie/layer3/layer3_decoder.h"

namespace {
using namespace qn::movie;
namespace fx = qn::movie::fixture;

// Generates a two-channel tone with ffmpeg, encodes it with lame and repacks the resulting MP3
// into blocks, so both decoders work on the same Layer III audio. The input is built once on first
// use, shared by both benchmarks, and its folder is removed at exit. Each benchmark counts the
// sample frames it delivers and reports them as a rate. main then pairs those rates by benchmark
// name to form the ratios, and keeps libmpg123 initialised around the whole run.
struct Input {
  std::string dir, mp3;
  fx::Layer3Repack repack;
  Input() {
    dir = fx::MakeTempDir();
    mp3 = dir + "/b.mp3";
    fx::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "\"aevalsrc='0.4*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.3*sin(2*PI*660*t)':s=44100:d=" +
        std::to_string(BriefBenchRun() ? 2 : 30) + "\" '" + dir + "/b.wav'");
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
  // A missing ffmpeg or lame does not stop the construction of Input; it shows up here as an empty
  // block list.
  if (in.repack.blocks.empty()) {
    state.SkipWithError("no input (are ffmpeg and lame installed?)");
    return;
  }
  int64_t frames = 0;
  std::vector<float> out(4096 * 2);
  for (auto _ : state) {
    // Decoding uses up the stream, so each pass needs a fresh buffer and decoder. Pausing keeps
    // that setup out of the measured time.
    state.PauseTiming();
    MemoryStreamBuffer buffer;
    for (const auto& b : in.repack.blocks) buffer.Push(1, b);
    // The first argument selects the synthesis: 0 is float and 1 is fixed-point, as the labels in
    // main have it.
    QvLayer3Decoder d(state.range(0) != 0);
    AudioDecoderParams p;
    p.sample_rate = in.repack.sample_rate;
    p.channels = in.repack.channels;
    d.Init(p);
    d.SetStream(&buffer, 1);
    state.ResumeTiming();
    for (;;) {
      // frames goes in as the capacity and comes back as the count delivered, so the request is
      // rebuilt on every turn.
      AudioDecodeRequest r{out.data(), 4096, static_cast<int32_t>(state.range(1))};
      d.Decode(&r);
      frames += r.frames;
      // A short count marks the end, after its frames have been added. A stream of 10,000 frames
      // gives 4096, 4096 and 1808, while an exact multiple of 4096 takes one more call that
      // returns 0.
      if (r.frames < 4096) break;
    }
    state.PauseTiming();
    d.Release();
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// Registers all four pairs of synthesis and format. The arguments become part of the names, such
// as BM_QvLayer3/0/1, which main looks up.
BENCHMARK(BM_QvLayer3)->ArgsProduct({{0, 1}, {kSampleFormatFloat, 0}})->Unit(benchmark::kMillisecond);

void BM_PeerMpg123(benchmark::State& state) {
  const Input& in = GetInput();
  const auto mp3 = fx::ReadFile(in.mp3);
  if (mp3.empty()) {
    state.SkipWithError("no input (are ffmpeg and lame installed?)");
    return;
  }
  const bool as_float = state.range(0) == kSampleFormatFloat;
  const size_t sample_bytes = as_float ? sizeof(float) : sizeof(int16_t);
  // Sized for 4096 stereo float frames, which also holds the smaller 16-bit output.
  std::vector<float> out(4096 * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr) {
      state.SkipWithError("libmpg123 did not start");
      return;
    }
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET, 0);
    // Clears the formats mpg123 accepts by default, so the single one added next is the only
    // output it may choose.
    mpg123_format_none(handle);
    mpg123_format(handle, in.repack.sample_rate, in.repack.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                  as_float ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    mpg123_open_feed(handle);
    // The whole file is fed at once, so running out of input later means the end of the stream.
    mpg123_feed(handle, mp3.data(), mp3.size());
    for (;;) {
      size_t done = 0;
      const int result = mpg123_read(handle, reinterpret_cast<unsigned char*>(out.data()),
                                     4096 * sample_bytes * in.repack.channels, &done);
      // done is in bytes: a stereo frame takes 8 as float and 4 as 16-bit, so 32,768 bytes of
      // float output are 4096 frames.
      frames += static_cast<int64_t>(done / (sample_bytes * in.repack.channels));
      // MPG123_NEW_FORMAT only announces the output format and decoding goes on after it. Any
      // other result than MPG123_OK, including the request for more input, ends the pass.
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(handle);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerMpg123)->Arg(kSampleFormatFloat)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before any handle is created; the matching exit waits until all benchmarks have run.
  mpg123_init();
  // The names have to match the registered benchmarks and their arguments exactly, so a change to
  // either list of arguments needs a change here too.
  const int result = peer_ratio::Main(argc, argv,
                                      {{"Layer III, float synthesis / libmpg123 (float output)",
                                        "BM_QvLayer3/0/1", "BM_PeerMpg123/1", "frames/s"},
                                       {"Layer III, fixed-point synthesis / libmpg123 (float output)",
                                        "BM_QvLayer3/1/1", "BM_PeerMpg123/1", "frames/s"},
                                       {"Layer III, float synthesis / libmpg123 (16-bit output)",
                                        "BM_QvLayer3/0/0", "BM_PeerMpg123/0", "frames/s"},
                                       {"Layer III, fixed-point synthesis / libmpg123 (16-bit output)",
                                        "BM_QvLayer3/1/0", "BM_PeerMpg123/0", "frames/s"}});
  mpg123_exit();
  return result;
}
