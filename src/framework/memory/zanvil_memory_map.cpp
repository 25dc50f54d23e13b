/*
 * Holds the fixed layout of the game's memory as two tables and turns them into a registered map
 * of groups, containers and partitions. The group table names the containers, and each partition
 * row finds its container by name. The map draws its memory and sends its messages through the
 * host, which forwards to the default tagged allocator and the memory report. The start-up hook
 * has to run before the post-heap hook, because it builds the map, installs the host and makes the
 * map current before containers are switched in.
 */
#include "framework/memory/zanvil_memory_map.h"

#include <cstring>
#include <vector>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_report.h"

namespace {
// The kind decides which columns of a row count. Linear and heap rows give a size in bytes and
// leave the item columns 0; both pool kinds leave the size 0 and give item size and count, as in
// 112 bytes times 1024 for PartitionMurloVar.
constexpr PartitionKind kLinear = PartitionKind::Linear;
constexpr PartitionKind kHeap = PartitionKind::Heap;
constexpr PartitionKind kMulti = PartitionKind::MultiItemPool;
constexpr PartitionKind kItems = PartitionKind::ItemPool;
}  // namespace

// The number is the memory type that the host's Alloc turns into an alignment. A null second entry
// means the group has a single container. GroupThird alone has two, and they take turns: switching
// one in switches the other out.
const ZanvilGroupRow kZanvilGroups[6] = {
    {"GroupMain", 0, {"ContainerMain", nullptr}},
    {"GroupGame", 0, {"ContainerGame", nullptr}},
    {"GroupSecond", 1, {"ContainerSecond", nullptr}},
    {"GroupThird", 1, {"ContainerNonVideo", "ContainerVideo"}},
    {"GroupVRAM", 2, {"ContainerVRAM", nullptr}},
    {"GroupVideoRAM", 2, {"ContainerVRAM2", nullptr}},
};

// Item sizes are those of the records that live in the pools.
const ZanvilPartitionRow kZanvilPartitions[61] = {
    // The Murlo records hold native pointers: item sizes and alignment are
    // those of the 64-bit records (the counts are the game's).
    {"ContainerMain", "PartitionMurloDataGroup", kItems, 8, 0, 16, 1024},
    {"ContainerMain", "PartitionMurloNode", kItems, 8, 0, 48, 1024},
    {"ContainerMain", "PartitionMurloReader", kItems, 8, 0, 56, 1124},
    {"ContainerMain", "PartitionMurloWriter", kItems, 8, 0, 24, 1124},
    {"ContainerMain", "PartitionMurloVar", kItems, 8, 0, 112, 1024},
    {"ContainerMain", "PartitionMurloType", kItems, 8, 0, 72, 14},
    {"ContainerMain", "PartitionMurloTypeChild", kLinear, 8, 864, 0, 0},
    {"ContainerMain", "PartitionWiskelControl", kItems, 4, 0, 44, 128},
    {"ContainerMain", "PartitionWiskelInstance", kItems, 4, 0, 16, 128},
    {"ContainerMain", "PartitionWiskelGeneral", kHeap, 4, 163840, 0, 0},
    {"ContainerMain", "PartitionPaintManager", kHeap, 4, 3170304, 0, 0},
    // Props and model render records hold native pointers too: their items
    // are the 64-bit record sizes (the counts are the game's).
    {"ContainerGame", "PartitionModelProp", kItems, 16, 0, 72, 256},
    {"ContainerGame", "PartitionModelInstance", kItems, 16, 0, 688, 256},
    {"ContainerGame", "PartitionModelRender", kItems, 16, 0, 208, 256},
    {"ContainerGame", "PartitionModelSkin", kItems, 16, 0, 1632, 64},
    {"ContainerGame", "PartitionCollisionLow", kHeap, 4, 131072, 0, 0},
    {"ContainerGame", "PartitionCollisionHigh", kHeap, 4, 737280, 0, 0},
    {"ContainerGame", "PartitionSkeletons", kHeap, 16, 131072, 0, 0},
    {"ContainerSecond", "PartitionMotionBanks", kHeap, 16, 4194304, 0, 0},
    {"ContainerSecond", "PartitionModelSkinSubordinate", kItems, 16, 0, 432, 16},
    {"ContainerSecond", "PartitionMesh", kHeap, 32, 2572288, 0, 0},
    {"ContainerSecond", "PartitionVinto", kHeap, 32, 8192, 0, 0},
    {"ContainerSecond", "PartitionScaleform", kMulti, 4096, 0, 16384, 1336},
    {"ContainerSecond", "PartitionSaveData", kHeap, 32, 8059392, 0, 0},
    {"ContainerSecond", "PartitionMurloBuffers", kHeap, 16, 67584, 0, 0},
    {"ContainerSecond", "PartitionAudio", kHeap, 128, 35651584, 0, 0},
    {"ContainerSecond", "Partition2DPhysics", kHeap, 4, 819200, 0, 0},
    {"ContainerSecond", "PartitionFogMapInstance", kItems, 16, 0, 416, 16},
    {"ContainerSecond", "PartitionZanvilLocker", kHeap, 16, 1048576, 0, 0},
    {"ContainerSecond", "PartitionOnline", kLinear, 16, 5242880, 0, 0},
    {"ContainerSecond", "PartitionDare", kHeap, 16, 2215936, 0, 0},
    {"ContainerSecond", "PartitionDareBinRetrans", kHeap, 16, 1808384, 0, 0},
    {"ContainerSecond", "PartitionOrvi", kHeap, 16, 839680, 0, 0},
    {"ContainerSecond", "PartitionGameObjectManager", kHeap, 16, 1572864, 0, 0},
    {"ContainerSecond", "PartitionPlatformAwards", kHeap, 16, 24576, 0, 0},
    {"ContainerSecond", "PartitionSASStream", kHeap, 128, 73400320, 0, 0},
    {"ContainerSecond", "PartitionSaveTypeInfoData", kHeap, 32, 10752, 0, 0},
    {"ContainerSecond", "PartitionCreationSaveData", kHeap, 32, 307712, 0, 0},
    {"ContainerSecond", "ParititionPuzzleSaveData", kItems, 32, 0, 5120, 11},
    {"ContainerSecond", "PartitionTempSaveData", kHeap, 32, 374336, 0, 0},
    {"ContainerSecond", "PartitionSASStreamBuffer", kMulti, 4, 0, 56, 7},
    {"ContainerSecond", "PartitionSASUnloadState", kMulti, 4, 0, 4, 7},
    {"ContainerSecond", "PartitionFlexiTexi", kHeap, 128, 11534336, 0, 0},
    {"ContainerNonVideo", "PartitionAcetatesWKB", kMulti, 16, 0, 150, 20},
    {"ContainerNonVideo", "PartitionAcetatesWKR", kMulti, 16, 0, 700, 20},
    {"ContainerNonVideo", "PartitionOefDefs", kMulti, 4, 0, 2048, 128},
    {"ContainerNonVideo", "PartitionMurloBones", kHeap, 128, 65536, 0, 0},
    {"ContainerNonVideo", "PartitionAnimationOrvi", kItems, 16, 0, 64, 64},
    {"ContainerNonVideo", "PartitionSoundBanks", kHeap, 16, 2097152, 0, 0},
    {"ContainerNonVideo", "PartitionUnlockData", kHeap, 4, 16384, 0, 0},
    {"ContainerVideo", "PartitionVideo", kHeap, 128, 31457280, 0, 0},
    {"ContainerVRAM", "PartitionTexture", kHeap, 128, 25165824, 0, 0},
    {"ContainerVRAM2", "PartitionFlipBooks", kItems, 128, 0, 1126400, 2},
    {"ContainerVRAM2", "PartitionBackplane", kLinear, 32, 4194304, 0, 0},
    {"ContainerVRAM2", "PartitionThumbnailJPG", kLinear, 32, 40960, 0, 0},
    {"ContainerVRAM2", "PartitionBrushes", kItems, 128, 0, 276480, 4},
    {"ContainerVRAM2", "PartitionTextureData", kHeap, 128, 16384, 0, 0},
    {"ContainerVRAM2", "PartitionOefTextures", kHeap, 128, 4194304, 0, 0},
    {"ContainerVRAM2", "PartitionDecoratorTextures", kHeap, 128, 2097152, 0, 0},
    {"ContainerVRAM2", "PartitionCoverflowThumbnails", kItems, 4, 0, 49152, 8},
    {"ContainerVRAM2", "PartitionClut", kItems, 128, 0, 135168, 2},
};

MemoryMap* ZanvilMemoryMap() {
  // The static runs the builder on the first call only, so every caller shares one map. The
  // records are never deleted and live as long as the process. The builder must not call
  // ZanvilMemoryMap itself, since the static is still being initialised.
  static MemoryMap* map = [] {
    auto* m = new MemoryMap("ZanvilMemoryMap");
    std::vector<MemoryContainer*> containers;
    for (const ZanvilGroupRow& g : kZanvilGroups) {
      auto* group = new MemoryGroup(g.name, g.memory_type);
      for (const char* c : g.containers) {
        if (c == nullptr) continue;
        auto* container = new MemoryContainer(c);
        group->AddContainer(container);
        // Kept in a flat list as well, so that the partition rows can find a container without
        // walking the groups.
        containers.push_back(container);
      }
      m->AddGroup(group);
    }
    for (const ZanvilPartitionRow& row : kZanvilPartitions) {
      // Carries over the row's columns, size or item columns being 0 according to the kind.
      PartitionSpec spec{row.name, row.kind, row.alignment, row.size, row.item_size, row.item_count, 0};
      for (MemoryContainer* c : containers) {
        // The names must match exactly, case included. A row whose container is not in the group
        // table adds no partition, so a new container needs its group entry first. Rows are added
        // in table order, which sets the build order within a container.
        if (std::strcmp(c->name(), row.container) == 0) c->AddPartition(new MemoryPartition(spec));
      }
    }
    // Registered only when complete, so a lookup by name cannot meet a half-built map.
    MemoryMap::Register(m);
    return m;
  }();
  return map;
}

// Types other than 1 and 2 keep the defaults set here. GroupMain with type 0 gets alignment 16,
// GroupSecond with type 1 gets 4, and GroupVRAM with type 2 gets 128. The line number varies with
// the type too, so the tags tell the three cases apart.
void* cZanvilMemoryManager::Alloc(uint32_t size, uint32_t memory_type) {
  uintptr_t alignment = 16;
  uintptr_t line = 657;
  if (memory_type == 1) {
    alignment = 4;
    line = 635;
  } else if (memory_type == 2) {
    alignment = 128;
    line = 645;
  }
  // The tags form a chain in which each points to the one before, so passing the last one hands
  // over all four. They are locals and stay valid only for the duration of this call.
  const AllocParam name(AllocTag::Name, "cZanvilMemoryManager::Unknown::Alloc");
  const AllocParam align(AllocTag::Alignment, alignment, &name);
  const AllocParam file(AllocTag::File, "ZanvilMemoryMap", &align);
  const AllocParam at(AllocTag::Line, line, &file);
  return MemoryHandler::GetDefaultTaggedAllocator()->AllocWithParams(size, &at);
}

// Only the pointer is passed on, so the memory type given here has no effect.
void cZanvilMemoryManager::Free(void* memory, uint32_t /*memory_type*/) { MemoryHandler::Free(memory); }

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it
// stands. Report returns, so an error noted here does not stop the process.
void cZanvilMemoryManager::ReportError(const char* text) { zanvil::memory::Report("%s", text); }

void cZanvilMemoryManager::ReportInfo(const char* text) { zanvil::memory::Report("%s", text); }

// Built on first use and kept until the process ends, so the map can hold on to the pointer.
cZanvilMemoryManager* GetZanvilMemoryManager() {
  static cZanvilMemoryManager host;
  return &host;
}

void ZanvilMemoryStartupHook() {
  // Called for its effect: the map has to be registered before Activate asks for it by name.
  ZanvilMemoryMap();
  // Installed before activation and switching, so that requests for memory and messages from those
  // steps have somewhere to go.
  MemoryMap::SetHost(GetZanvilMemoryManager());
  MemoryMap::Activate("ZanvilMemoryMap");
  for (const char* c : {"ContainerMain", "ContainerGame", "ContainerSecond"}) MemoryMap::SwitchInContainer(c);
}

void ZanvilMemoryPostHeapHook() {
  // ContainerVideo is left out because it shares GroupThird with ContainerNonVideo, and switching
  // it in here would push the other out.
  for (const char* c : {"ContainerVRAM", "ContainerVRAM2", "ContainerNonVideo"})
    MemoryMap::SwitchInContainer(c);
}
