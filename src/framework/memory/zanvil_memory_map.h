// The game's one memory map, "ZanvilMemoryMap": six groups, seven containers
// and 61 partitions with fixed names and sizes, and its host
// cZanvilMemoryManager, which gives group memory from the default allocator
// (memory type 1: alignment 4, type 2: alignment 128, otherwise 16).
//
// Main thread only. The start-up hook makes the map current and switches in
// the main, game and second containers; the post-heap hook (after the render
// framework has built its heaps) switches in VRAM, VRAM2 and NonVideo. Movie
// playback swaps "ContainerVideo" in place of "ContainerNonVideo".
#ifndef ZANVIL_FRAMEWORK_MEMORY_ZANVIL_MEMORY_MAP_H_
#define ZANVIL_FRAMEWORK_MEMORY_ZANVIL_MEMORY_MAP_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/memory_map.h"

// One row of the partition table, in build order within each container.
struct ZanvilPartitionRow {
  const char* container;
  const char* name;
  PartitionKind kind;
  uint32_t alignment;
  uint32_t size;  // linear and heap kinds
  uint32_t item_size;
  uint32_t item_count;
};
struct ZanvilGroupRow {
  const char* name;
  uint32_t memory_type;
  const char* containers[2];
};

extern const ZanvilPartitionRow kZanvilPartitions[61];
extern const ZanvilGroupRow kZanvilGroups[6];

// Builds the records once and registers the map; later calls return it.
MemoryMap* ZanvilMemoryMap();

class cZanvilMemoryManager final : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t memory_type) override;
  void Free(void* memory, uint32_t memory_type) override;
  // Misuse and the size report go to the memory log.
  void ReportError(const char* text) override;
  void ReportInfo(const char* text) override;
};

cZanvilMemoryManager* GetZanvilMemoryManager();

// Renderer pre-initialisation hook of the framework start-up.
void ZanvilMemoryStartupHook();
// Render framework post-heap hook.
void ZanvilMemoryPostHeapHook();

#endif  // ZANVIL_FRAMEWORK_MEMORY_ZANVIL_MEMORY_MAP_H_
