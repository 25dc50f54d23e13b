// Single-threaded video decoding at 640x480: frames per second for a stream of
// key frames only and for a stream of inter frames (one key frame, then
// motion-compensated frames), with bool- and Huffman-coded coefficients and
// with the scalar and the vector routine set; and the full inverse transform
// alone, scalar against SSE2.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/brief_run.h"
#include "media/vp6/vp6_decoder.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace {

using namespace qn::vp6;

// The brief run encodes a small stream: the encoder is slow without
// optimisation.
const bool kBrief = BriefBenchRun();
const int kWidth = kBrief ? 160 : 640, kHeight = kBrief ? 120 : 480, kFrames = kBrief ? 3 : 10;

const std::vector<std::vector<uint8_t>>& Stream(bool key_frames, bool huffman) {
  static std::vector<std::vector<uint8_t>> cache[2][2];
  auto& s = cache[key_frames][huffman];
  if (s.empty()) {
    enc::EncoderOptions o;
    o.quantiser = 40;
    o.huffman = huffman;
    o.key_every = key_frames ? 1 : 0;
    o.search = 4;
    enc::Encoder e(kWidth, kHeight, o);
    for (int f = 0; f < kFrames; ++f) s.push_back(e.Encode(enc::MakeTestPicture(kWidth, kHeight, f, 7)).data);
  }
  return s;
}

const Vp6Routines& Set(int64_t which) {
  return which == 0 || !Vp6Sse2Routines() ? Vp6ScalarRoutines() : *Vp6Sse2Routines();
}

void BM_Decode(benchmark::State& state) {
  const bool key_frames = state.range(0) != 0, huffman = state.range(1) != 0;
  const auto& frames = Stream(key_frames, huffman);
  Vp6SelectRoutines(Set(state.range(2)));
  Vp6Decoder* d = nullptr;
  if (Vp6Decoder::Open(&d, kWidth, kHeight, 0) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  size_t bytes = 0;
  for (const auto& f : frames) bytes += f.size();
  for (auto _ : state) {
    for (const auto& f : frames) {
      if (Vp6Decoder::DecodeFrame(d, f.data(), static_cast<uint32_t>(f.size())) != kVp6FrameOk) {
        state.SkipWithError("frame failed");
        break;
      }
    }
    Vp6FrameInfo info;
    Vp6Decoder::GetFrameInfo(d, &info);
    benchmark::DoNotOptimize(info.y[0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(std::string(key_frames ? "key frames" : "inter frames") +
                 (huffman ? ", huffman" : ", bool") + ", " + Set(state.range(2)).name);
  Vp6Decoder::Close(&d);
  Vp6SelectRoutines(Vp6ScalarRoutines());
}
BENCHMARK(BM_Decode)
    ->ArgNames({"key", "huffman", "simd"})
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_FullIdct(benchmark::State& state) {
  if (state.range(0) && !Vp6Sse2Routines()) {
    state.SkipWithError("no SSE2 set in this build");
    return;
  }
  const Vp6Routines& set = Set(state.range(0));
  Vp6QuantState q;
  Vp6SetQuantiser(&q, 40, set);
  // Blocks of small dense values, stored in the set's own order.
  constexpr int kBlocks = 256;
  std::vector<int16_t> blocks(kBlocks * 64);
  std::mt19937 rng(1);
  for (int b = 0; b < kBlocks; ++b)
    for (int k = 0; k < 64; ++k)
      blocks[static_cast<size_t>(b * 64 + q.permutation[k])] =
          static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
  alignas(32) int16_t residual[64];
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      set.idct_full(&blocks[static_cast<size_t>(b * 64)], q.luma, residual);
      benchmark::DoNotOptimize(residual[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.SetLabel(set.name);
}
BENCHMARK(BM_FullIdct)->ArgName("simd")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
