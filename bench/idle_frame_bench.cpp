// CPU time the game program spends per second of a headless run, with the
// device's present paced to the display's 60 Hz tick (as the game runs) and
// free-running (ZANVIL_NO_VSYNC=1). Each case plays the scripted demo twice,
// quitting after 3 s and after 9 s, and divides the difference of the two
// runs' CPU time (user and system, the game and its launcher) by the 6 s
// between them, so that the start-up is not counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/brief_run.h"

namespace {

// The brief run only checks that the game still plays the demo and quits.
const bool kBrief = BriefBenchRun();
const int kShortRunMs = kBrief ? 1000 : 3000;
const int kLongRunMs = kBrief ? 2000 : 9000;

double CpuSecondsOfRun(int quit_after_ms, bool paced) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("ZANVIL_QUIT_AFTER_MS", std::to_string(quit_after_ms).c_str(), 1);
    if (paced) {
      unsetenv("ZANVIL_NO_VSYNC");
    } else {
      setenv("ZANVIL_NO_VSYNC", "1", 1);
    }
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execl("/bin/bash", "bash", ZANVIL_PLAY_DEMO, ZANVIL_GAME, ZANVIL_DEMO_DIR, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 1) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_GameRun(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  double cpu_per_second = 0;
  for (auto _ : state) {
    const double short_run = CpuSecondsOfRun(kShortRunMs, paced);
    const double long_run = CpuSecondsOfRun(kLongRunMs, paced);
    if (short_run < 0 || long_run < 0) {
      state.SkipWithError("the game run did not end with a normal quit");
      return;
    }
    cpu_per_second = (long_run - short_run) / ((kLongRunMs - kShortRunMs) / 1000.0);
  }
  state.counters["cpu_s_per_run_s"] = cpu_per_second;
}
BENCHMARK(BM_GameRun)->ArgName("paced")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
