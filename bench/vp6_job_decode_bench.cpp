// Frame-parallel video decoding at 640x480 on the job system: frames per
// second with 1, 2 and 3 workers (two decoder contexts, as the movie module
// configures it), against the single-threaded decoder on the same stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/brief_run.h"
#include "media/vp6/vp6_decoder.h"
#include "media/vp6/vp6_job_decoder.h"
#include "media/vp6/vp6_transform.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace {

using namespace qn::vp6;

// The brief run encodes a small stream: the encoder is slow without
// optimisation.
const bool kBrief = BriefBenchRun();
// Times the decoding of one encoded stream, first through a plain decoder and then through a
// decoder that is handed a job manager. Both benchmarks fetch the frames from Stream before their
// timed loop, so encoding stays out of the figures, and both count kFrames items per pass, which
// makes the item rate frames per second. The plain decoder stays open across iterations, while the
// job decoder is opened and closed inside the loop, so its figure includes that setup and
// teardown.
const int kWidth = kBrief ? 160 : 640, kHeight = kBrief ? 120 : 480, kFrames = kBrief ? 3 : 30;

// Encodes on the first call and returns the same vector afterwards, so both benchmarks decode
// identical bytes.
const std::vector<std::vector<uint8_t>>& Stream() {
  static std::vector<std::vector<uint8_t>> s;
  if (s.empty()) {
    enc::EncoderOptions o;
    o.key_every = 15;
    o.search = 4;
    enc::Encoder e(kWidth, kHeight, o);
    for (int f = 0; f < kFrames; ++f) s.push_back(e.Encode(enc::MakeTestPicture(kWidth, kHeight, f, 7)).data);
  }
  return s;
}

void Ready(int32_t, const uint8_t* base, int32_t, int32_t, void*, void*, void*) {
  benchmark::DoNotOptimize(base[0]);
}

void BM_SingleThread(benchmark::State& state) {
  Vp6InitRoutines();
  const auto& frames = Stream();
  Vp6Decoder* d = nullptr;
  Vp6Decoder::Open(&d, kWidth, kHeight, 0);
  for (auto _ : state)
    for (const auto& f : frames) Vp6Decoder::DecodeFrame(d, f.data(), static_cast<uint32_t>(f.size()));
  Vp6Decoder::Close(&d);
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Jobs(benchmark::State& state) {
  Vp6InitRoutines();
  const auto& frames = Stream();
  QV::Jobs::Manager manager;
  manager.Init(128);
  for (int k = 0; k < state.range(0); ++k) {
    QV::Jobs::JobThreadDesc desc;
    // The last worker accepts all job classes and the others mask 1. With one worker, k = 0 equals
    // range(0) - 1, so that thread takes everything.
    desc.classMask = k == state.range(0) - 1 ? QV::Jobs::kAllClasses : 1;
    manager.AddWorkerThread(desc);
  }
  for (auto _ : state) {
    Vp6JobDecoder* d = nullptr;
    Vp6JobDecoder::Open(&d, kWidth, kHeight, static_cast<int32_t>(state.range(1)), &manager, 1, 63, 0);
    int32_t n = 0;
    for (const auto& f : frames)
      Vp6JobDecoder::DecodeFrame(d, f.data(), static_cast<uint32_t>(f.size()), n++, &Ready, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    Vp6JobDecoder::Close(&d);
  }
  manager.Shutdown();
  state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_SingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used because CPU time of the calling thread would miss work done on the workers.
// The product gives six runs, from 1/2 to 3/4.
BENCHMARK(BM_Jobs)->ArgsProduct({{1, 2, 3}, {2, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
