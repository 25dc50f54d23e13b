/*
 * Builds a working type store for a test: it copies the matching rows of kZanvilPartitions into
 * partitions it owns, puts them in its own map, makes that map active and then, if asked, starts
 * the module. Find gives a test one of those partitions by name, or null. The destructor shuts the
 * module down first, because releasing its types still needs the partitions and the name heap.
 */
#include "render/murlo/murlo_testutil.h"

#include <cstdlib>
#include <cstring>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "framework/memory/zanvil_memory_map.h"

namespace murlo_testkit {

MurloTestStore::MurloTestStore(bool start)
    : host_(std::make_unique<memory_testkit::RecordingMapHost>()),
      map_("MurloTestMap"),
      group_("MurloTestGroup", 0),
      container_("MurloTestContainer") {
  MemoryMap::SetHost(host_.get());
  for (const ZanvilPartitionRow& row : kZanvilPartitions) {
    if (std::strncmp(row.name, "PartitionMurlo", 14) != 0) continue;
    PartitionSpec spec{row.name, row.kind, row.alignment, row.size, row.item_size, row.item_count};
    // The game's type pools fit its own types exactly; tests add more.
    if (std::strncmp(row.name, "PartitionMurloType", 18) == 0) {
      // Size and count grow together, so the room per item stays the same; spec is a copy and the
      // shared table keeps its numbers.
      spec.size *= 2;
      spec.item_count *= 2;
    }
    partitions_.push_back(std::make_unique<MemoryPartition>(spec));
  }
  partitions_.push_back(std::make_unique<MemoryPartition>(
      PartitionSpec{"PartitionMurloTestNames", PartitionKind::Heap, 16, 1 << 18}));
  map_.AddGroup(&group_);
  group_.AddContainer(&container_);
  for (auto& p : partitions_) container_.AddPartition(p.get());
  MemoryMap::Register(&map_);
  MemoryMap::Activate("MurloTestMap");
  MemoryMap::SwitchInContainer("MurloTestContainer");
  OrviSmallAlloc::Get().Create(Find("PartitionMurloTestNames"), 0x10000, 4096);
  if (start) module_.Init(nullptr);
}

MurloTestStore::~MurloTestStore() {
  // Does nothing if the module was never started.
  module_.Shutdown();
  OrviSmallAlloc::Get().Destroy();
  MemoryMap::Unregister(&map_);
  MemoryMap::SetHost(nullptr);
}

MemoryPartition* MurloTestStore::Find(const char* name) {
  for (auto& p : partitions_) {
    if (std::strcmp(p->name(), name) == 0) return p.get();
  }
  return nullptr;
}

const std::vector<std::string>& MurloTestStore::errors() const { return host_->errors(); }

}  // namespace murlo_testkit
