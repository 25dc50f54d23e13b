#include "framework/memory/testing/recording_map_host.h"

#include <cstdlib>

namespace memory_testkit {

RecordingMapHost::~RecordingMapHost() {
  for (void* b : blocks_) std::free(b);
}

void* RecordingMapHost::Alloc(uint32_t size, uint32_t) {
  void* b = std::aligned_alloc(128, (size + 127) & ~127u);
  blocks_.push_back(b);
  return b;
}

// Blocks stay until the host goes: a map may free and re-use during a test.
void RecordingMapHost::Free(void*, uint32_t) {}

void RecordingMapHost::ReportError(const char* text) { errors_.push_back(text); }

void RecordingMapHost::ReportInfo(const char*) {}

}  // namespace memory_testkit
