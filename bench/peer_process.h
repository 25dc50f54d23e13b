// Timing a peer that exists only as a program: the CPU time (user and
// system) its run takes, less that of the same program started on the same
// input with nothing to do, so that process start-up, library loading and
// probing the input are not counted as its work.
#ifndef ZANVIL_BENCH_PEER_PROCESS_H_
#define ZANVIL_BENCH_PEER_PROCESS_H_

#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace peer_process {

inline double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of `command` run through the shell, or -1 when it failed.
inline double CommandCpuSeconds(const std::string& command) {
  const double before = ChildrenCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1;
  return ChildrenCpuSeconds() - before;
}

// The work of `command` beyond `idle_command`; -1 when either failed.
inline double WorkCpuSeconds(const std::string& command, const std::string& idle_command) {
  const double idle = CommandCpuSeconds(idle_command);
  const double full = CommandCpuSeconds(command);
  if (idle < 0 || full < 0) return -1;
  return full > idle ? full - idle : 1e-9;
}

}  // namespace peer_process

#endif  // ZANVIL_BENCH_PEER_PROCESS_H_
