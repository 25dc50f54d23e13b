/*
 * Builds the map from the inside out and installs the recording host before registering it, so
 * that reports from registration and activation can reach the host.
 */
#include "framework/memory/block_allocators/testing/test_partition.h"

#include <cstdlib>

namespace orvi_testkit {

TestPartition::TestPartition(const char* name, uint32_t size, bool system_malloc)
    : host_(std::make_unique<memory_testkit::RecordingMapHost>()),
      map_("OrviTestMap"),
      group_("OrviTestGroup", 0),
      container_("OrviTestContainer"),
      partition_({name, PartitionKind::Heap, 16, size}, system_malloc) {
  MemoryMap::SetHost(host_.get());
  map_.AddGroup(&group_);
  group_.AddContainer(&container_);
  container_.AddPartition(&partition_);
  MemoryMap::Register(&map_);
  MemoryMap::Activate("OrviTestMap");
  MemoryMap::SwitchInContainer("OrviTestContainer");
}

TestPartition::~TestPartition() {
  // Both process-wide registrations are withdrawn here, while the map and the host they refer to
  // still exist.
  MemoryMap::Unregister(&map_);
  MemoryMap::SetHost(nullptr);
}

const std::vector<std::string>& TestPartition::errors() const { return host_->errors(); }

}  // namespace orvi_testkit
