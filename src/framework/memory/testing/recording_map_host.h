// Test-only memory-map host: hands out plain 128-byte aligned blocks, frees
// them all when it goes, and keeps the map's error reports for the test.
#ifndef ZANVIL_FRAMEWORK_MEMORY_TESTING_RECORDING_MAP_HOST_H_
#define ZANVIL_FRAMEWORK_MEMORY_TESTING_RECORDING_MAP_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"

namespace memory_testkit {

class RecordingMapHost : public IMemoryMapHost {
 public:
  ~RecordingMapHost() override;
  void* Alloc(uint32_t size, uint32_t alignment) override;
  void Free(void* block, uint32_t size) override;
  void ReportError(const char* text) override;
  void ReportInfo(const char* text) override;

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<void*> blocks_;
  std::vector<std::string> errors_;
};

}  // namespace memory_testkit

#endif  // ZANVIL_FRAMEWORK_MEMORY_TESTING_RECORDING_MAP_HOST_H_
