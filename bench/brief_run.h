// Whether this is the brief run CTest makes of every benchmark (environment
// variable ZANVIL_BENCH_BRIEF set and not "0"): only to see that the
// benchmark still runs, so a benchmark whose one iteration takes long
// measures a smaller case instead. The numbers of a brief run mean nothing.
#ifndef ZANVIL_BENCH_BRIEF_RUN_H_
#define ZANVIL_BENCH_BRIEF_RUN_H_

#include <cstdlib>

inline bool BriefBenchRun() {
  const char* value = std::getenv("ZANVIL_BENCH_BRIEF");
  return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

#endif  // ZANVIL_BENCH_BRIEF_RUN_H_
