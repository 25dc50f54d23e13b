// Test-only memory partition for the effects allocators: builds a one-group,
// one-container memory map over plain heap memory, registers it, makes it
// current and switches it in, so that a named heap partition is ready to
// allocate from. Reports of the map go to a list the test can read. One
// instance at a time (the memory map's host is process-wide); main thread.
#ifndef ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_TESTING_TEST_PARTITION_H_
#define ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_TESTING_TEST_PARTITION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "framework/memory/testing/recording_map_host.h"

namespace orvi_testkit {

class TestPartition {
 public:
  // A heap partition of the given name and size. system_malloc gives every
  // block its own malloc block so that the address sanitizer sees overruns.
  TestPartition(const char* name, uint32_t size, bool system_malloc = true);
  ~TestPartition();
  TestPartition(const TestPartition&) = delete;
  TestPartition& operator=(const TestPartition&) = delete;

  MemoryPartition* get() { return &partition_; }
  const std::vector<std::string>& errors() const;

 private:
  std::unique_ptr<memory_testkit::RecordingMapHost> host_;
  MemoryMap map_;
  MemoryGroup group_;
  MemoryContainer container_;
  MemoryPartition partition_;
};

}  // namespace orvi_testkit

#endif  // ZANVIL_FRAMEWORK_MEMORY_BLOCK_ALLOCATORS_TESTING_TEST_PARTITION_H_
