// A benchmark main that, after the usual console table, prints one ratio line
// for each (ours, peer) pair measured in the same run: "ratio <label>: 0.93".
// The ratio is ours / peer with higher better, so for times it is peer CPU time
// over ours (other work on a shared core then skews it least) and for a rate counter it is our rate over the
// peer's. With
// --benchmark_repetitions the median of the repetitions is used. A pair one
// of whose runs is missing (filtered out, or skipped with an error) prints
// nothing.
#ifndef ZANVIL_BENCH_PEER_RATIO_H_
#define ZANVIL_BENCH_PEER_RATIO_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace peer_ratio {

struct Pair {
  std::string label;
  std::string ours;  // full benchmark names, as in the table
  std::string peer;
  std::string rate_counter;  // empty: compare CPU time per iteration
};

class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter(std::vector<Pair> pairs, OutputOptions options)
      : ConsoleReporter(options), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.str();
      times_[name].push_back(run.GetAdjustedCPUTime());
      for (const auto& counter : run.counters)
        rates_[name + "\n" + counter.first].push_back(counter.second.value);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& pair : pairs_) {
      double ratio = 0;
      if (pair.rate_counter.empty()) {
        double ours = Median(times_, pair.ours), peer = Median(times_, pair.peer);
        if (ours > 0 && peer > 0) ratio = peer / ours;
      } else {
        double ours = Median(rates_, pair.ours + "\n" + pair.rate_counter);
        double peer = Median(rates_, pair.peer + "\n" + pair.rate_counter);
        if (ours > 0 && peer > 0) ratio = ours / peer;
      }
      if (ratio > 0) std::printf("ratio %s: %.2f\n", pair.label.c_str(), ratio);
    }
    std::fflush(stdout);
  }

 private:
  static double Median(const std::map<std::string, std::vector<double>>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::vector<Pair> pairs_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> rates_;
};

inline int Main(int argc, char** argv, std::vector<Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter(std::move(pairs), isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                            : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace peer_ratio

#endif  // ZANVIL_BENCH_PEER_RATIO_H_
