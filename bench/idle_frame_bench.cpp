// CPU time the game program spends per second of a headless run, with the
// device's present paced to the display's 60 Hz tick (as the game runs) and
// free-running (ZANVIL_NO_VSYNC=1). Each case starts the game once through
// play_demo.sh and reads the game process's own CPU time (user and system,
// all its threads) 5 s and 11 s after the process started; the difference
// over the 6 s is the figure, and the game quits by itself at 12 s. Neither
// the start-up nor the quit (the level's save) falls in the window, and
// neither does the launcher's work or the stand-in online service's.
// Comparing two whole runs of different lengths instead charged the
// difference of their start-ups to the game, which on a loaded machine
// varies by more than the whole idle figure.
// Case "player:0" is the idle game: the player presses start on the title
// and nothing more, so from 5 s on the demo level sits in building. Case
// "player:1" plays the scripted demo (the ramp placed, play started), so its
// window holds the player's work: the start of play and the level's
// thumbnail drawn in software when play starts.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/brief_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// The brief run only checks that the game still plays and quits.
const bool kBrief = BriefBenchRun();
const int kWindowFromMs = kBrief ? 1000 : 5000;
const int kWindowToMs = kBrief ? 2000 : 11000;
const int kQuitAfterMs = kBrief ? 3000 : 12000;

// An empty player script: play_demo.sh puts the title's start press in
// front of it, and the game is left alone after that.
const char* IdlePlayerScript() {
  static const std::string path = [] {
    char name[] = "/tmp/zanvil-idle-player-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return std::string();
    close(fd);
    return std::string(name);
  }();
  return path.empty() ? nullptr : path.c_str();
}

// Fields of /proc/<pid>/stat after the command's closing parenthesis; the
// first is the state (field 3).
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const std::size_t close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// The game process among the descendants of `root`, or 0 while none is.
pid_t FindGame(pid_t root, const std::string& game) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      const std::vector<std::string> f = pid > 0 ? StatFields(pid) : std::vector<std::string>{};
      if (f.size() > 1) parent[pid] = static_cast<pid_t>(std::atoi(f[1].c_str()));
    }
    closedir(proc);
  }
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    for (int depth = 0; depth < 8 && up > 1 && up != root; ++depth) {
      auto it = parent.find(up);
      up = it != parent.end() ? it->second : 0;
    }
    if (up != root) continue;
    char exe[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n > 0 && std::string(exe, static_cast<std::size_t>(n)) == game) return pid;
  }
  return 0;
}

// The process's user and system time so far, all its threads; -1 once gone.
double CpuSecondsOf(pid_t pid) {
  const std::vector<std::string> f = StatFields(pid);
  if (f.size() < 13) return -1;
  const double ticks = std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds per second of the game between the window's ends; -1 when
// the game could not be found or did not end with a normal quit.
double CpuPerSecondOfRun(bool paced, bool player) {
  char game_path[PATH_MAX];
  if (realpath(ZANVIL_GAME, game_path) == nullptr) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("ZANVIL_QUIT_AFTER_MS", std::to_string(kQuitAfterMs).c_str(), 1);
    // The figure is per second of a person's run: paced by the wall clock,
    // not the game clock a scripted run gets by itself.
    setenv("ZANVIL_CLOCK", "wall", 1);
    if (paced) {
      unsetenv("ZANVIL_NO_VSYNC");
    } else {
      setenv("ZANVIL_NO_VSYNC", "1", 1);
    }
    if (!player) setenv("ZANVIL_INPUT_SCRIPT", IdlePlayerScript(), 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execl("/bin/bash", "bash", ZANVIL_PLAY_DEMO, ZANVIL_GAME, ZANVIL_DEMO_DIR, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The launcher copies the demo data and starts the online stand-in first.
  pid_t game = 0;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  while (game == 0 && Clock::now() < give_up && waitpid(pid, nullptr, WNOHANG) == 0) {
    game = FindGame(pid, game_path);
    if (game == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double from = -1, to = -1;
  if (game != 0) {
    const Clock::time_point started = Clock::now();
    std::this_thread::sleep_until(started + std::chrono::milliseconds(kWindowFromMs));
    from = CpuSecondsOf(game);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(kWindowToMs));
    to = CpuSecondsOf(game);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 1) return -1;
  if (from < 0 || to < 0) return -1;
  return (to - from) / ((kWindowToMs - kWindowFromMs) / 1000.0);
}

void BM_GameRun(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  const bool player = state.range(1) != 0;
  // Made here, before the fork, so that main removes it at the end.
  if (!player && IdlePlayerScript() == nullptr) {
    state.SkipWithError("no idle player script could be made");
    return;
  }
  double cpu_per_second = 0;
  for (auto _ : state) {
    cpu_per_second = CpuPerSecondOfRun(paced, player);
    if (cpu_per_second < 0) {
      state.SkipWithError("the game run was not found or did not end with a normal quit");
      return;
    }
  }
  state.counters["cpu_s_per_run_s"] = cpu_per_second;
}
BENCHMARK(BM_GameRun)
    ->ArgNames({"paced", "player"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const char* idle = IdlePlayerScript()) unlink(idle);
  return 0;
}
