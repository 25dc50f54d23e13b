// The timing loop of the benchmarks that measure play: bodies that have
// come to rest cost less than falling, colliding ones, so every 90
// iterations (3 s of play at 40 ms an update) the scene is stopped and played
// again outside the timed part.
#ifndef ZANVIL_BENCH_REPLAYED_PLAY_H_
#define ZANVIL_BENCH_REPLAYED_PLAY_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Runs the benchmark's loop; `replay` starts play again (and empties what the
// stand-ins record), `measure` is the work measured. Answers the mean
// seconds of one `measure`.
template <typename Replay, typename Measure>
double MeanSecondsWithReplays(benchmark::State& state, Replay replay, Measure measure) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 90 == 0) {
      state.PauseTiming();
      replay();
      state.ResumeTiming();
    }
    auto t0 = std::chrono::steady_clock::now();
    measure();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return total / static_cast<double>(state.iterations());
}

#endif  // ZANVIL_BENCH_REPLAYED_PLAY_H_
