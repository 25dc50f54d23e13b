// Memory partitions laid out by a memory map. A map is a tree: groups hold
// alternative containers, containers hold partitions. One container of a
// group is switched in at a time and all of them share the group's memory,
// so switching one in empties the others. Each partition is an allocator of
// one of four kinds: linear, heap (best fit), multi-item pool, item pool.
//
// Sizes are bytes (unsigned 32-bit, as laid out). Each partition has its own
// lock, so one partition may be used from several threads; switching
// containers and activating a map happen on the main thread.
//
// Misuse is reported through the map host (IMemoryMapHost) and refused: an
// allocation from a switched-out partition or of an item larger than a
// pool's items returns null, and a free that does not name a live block of
// the partition (foreign, double, switched out) changes nothing.
//
// In builds with ZANVIL_SYSTEM_MALLOC partitions keep their limits but take
// each block from the C library's malloc, so memory checkers see every block;
// switching a container out frees its blocks.
#ifndef ZANVIL_FRAMEWORK_MEMORY_MEMORY_MAP_H_
#define ZANVIL_FRAMEWORK_MEMORY_MEMORY_MAP_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/memory/allocator.h"

enum class PartitionKind : uint32_t { Linear = 0, Heap = 1, MultiItemPool = 2, ItemPool = 3 };

class IMemoryMapHost {
 public:
  virtual ~IMemoryMapHost();
  virtual void* Alloc(uint32_t size, uint32_t memory_type) = 0;
  virtual void Free(void* memory, uint32_t memory_type) = 0;
  virtual void ReportError(const char* text) = 0;
  virtual void ReportInfo(const char* text) = 0;
};

class MemoryContainer;
class MemoryGroup;

struct PartitionSpec {
  const char* name;
  PartitionKind kind;
  uint32_t alignment;
  uint32_t size;  // linear and heap kinds
  uint32_t item_size = 0;
  uint32_t item_count = 0;
  uint32_t alignment_offset = 0;
};

class MemoryPartition final : public IAllocator {
 public:
  // system_malloc: take blocks from malloc (defaults to the build switch).
  explicit MemoryPartition(const PartitionSpec& spec);
  MemoryPartition(const PartitionSpec& spec, bool system_malloc);
  ~MemoryPartition() override;
  MemoryPartition(const MemoryPartition&) = delete;
  MemoryPartition& operator=(const MemoryPartition&) = delete;

  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;

  void* Allocate(size_t size, const char* owner, int line);
  void Free(void* block);
  void Reset();
  uint32_t GetLargestFreeBlock();

  // Fixes alignment, item size and size; run once when the record is built.
  void ComputeSize();
  // Space the partition takes in its container.
  uint32_t Footprint() const { return alignment_offset_ + alignment_ + size_; }

  const char* name() const { return name_; }
  uint32_t hash() const { return hash_; }
  uint32_t size() const { return size_; }
  PartitionKind kind() const { return kind_; }
  uint32_t alignment() const { return alignment_; }
  uint32_t item_size() const { return item_size_; }
  uint32_t item_count() const { return item_count_; }
  bool switched_in() const { return switched_in_; }
  uint32_t alloc_count() const { return alloc_count_; }
  uint32_t used_bytes() const { return used_; }
  uint32_t free_bytes() const { return free_; }
  uint32_t peak_bytes() const { return peak_; }
  uintptr_t base() const { return base_; }
  bool system_malloc() const { return system_malloc_; }
  MemoryPartition* next() const { return next_; }

  // Walks the partition's lists and maps; false with a reason on the first
  // broken invariant.
  bool CheckConsistency(std::string* why);

 private:
  friend class MemoryContainer;
  friend class MemoryMap;

  uintptr_t LayOut(uintptr_t cursor);  // returns the next cursor
  void SwitchIn();
  void SwitchOut();
  void ReleaseSystemBlocks();
  void* AllocateLocked(uint32_t size, const char* owner, int line, char* report, size_t report_size);
  bool FreeLocked(void* block, char* report, size_t report_size);
  uint32_t HeapLargestLocked() const;

  const char* name_;
  uint32_t hash_;
  uint32_t size_;
  PartitionKind kind_;
  MemoryPartition* next_ = nullptr;
  bool switched_in_ = false;
  uintptr_t base_ = 0;
  uintptr_t region_start_ = 0;  // the heap kind's first header sits here
  uint32_t cursor_ = 0;
  uint32_t alignment_;
  uint32_t alignment_offset_;
  uint32_t alloc_count_ = 0;
  uint32_t used_ = 0;
  uint32_t free_ = 0;
  uint32_t peak_ = 0;
  uint32_t item_size_;
  uint32_t item_count_;
  uintptr_t bitmap_ = 0;
  uintptr_t run_lengths_ = 0;
  uintptr_t free_list_ = 0;
  uintptr_t used_list_ = 0;
  uintptr_t address_list_ = 0;
  bool system_malloc_;
  std::unordered_map<uintptr_t, uint32_t> system_blocks_;  // block -> bytes counted
  std::recursive_mutex lock_;
};

class MemoryContainer {
 public:
  explicit MemoryContainer(const char* name);
  void AddPartition(MemoryPartition* partition);  // newest first
  void AddGroup(MemoryGroup* group);
  uint32_t ComputeSize() const;

  const char* name() const { return name_; }
  uint32_t hash() const { return hash_; }
  bool switched_in() const { return switched_in_; }
  MemoryPartition* partitions() const { return partitions_; }
  MemoryGroup* group() const { return group_; }
  MemoryContainer* next() const { return next_; }

 private:
  friend class MemoryGroup;
  friend class MemoryMap;
  uintptr_t LayOut(uintptr_t cursor);

  const char* name_;
  uint32_t hash_;
  bool switched_in_ = false;
  MemoryPartition* partitions_ = nullptr;
  MemoryGroup* groups_ = nullptr;
  MemoryGroup* group_ = nullptr;
  MemoryContainer* next_ = nullptr;
};

class MemoryGroup {
 public:
  MemoryGroup(const char* name, uint32_t memory_type);
  void AddContainer(MemoryContainer* container);  // newest first
  uint32_t ComputeSize() const;                   // the largest container

  const char* name() const { return name_; }
  uint32_t hash() const { return hash_; }
  uint32_t memory_type() const { return memory_type_; }
  void* memory() const { return memory_; }
  MemoryContainer* containers() const { return containers_; }
  MemoryGroup* next() const { return next_; }

 private:
  friend class MemoryContainer;
  friend class MemoryMap;
  void LayOut(uintptr_t start);

  const char* name_;
  uint32_t hash_;
  uint32_t memory_type_;
  void* memory_ = nullptr;
  bool nested_ = false;
  MemoryContainer* containers_ = nullptr;
  MemoryGroup* next_ = nullptr;
};

class MemoryMap {
 public:
  explicit MemoryMap(const char* name);
  void AddGroup(MemoryGroup* group);  // newest first

  const char* name() const { return name_; }
  uint32_t hash() const { return hash_; }
  MemoryGroup* groups() const { return groups_; }

  // Process-wide state.
  static void Register(MemoryMap* map);    // pushes on the list of maps
  static void Unregister(MemoryMap* map);  // tests and teardown
  static void SetHost(IMemoryMapHost* host);
  static IMemoryMapHost* GetHost();
  static MemoryMap* Current();

  static MemoryPartition* FindPartition(const char* name, uint32_t hash);
  static MemoryPartition* FindPartitionOrReport(const char* name);
  static MemoryContainer* FindContainer(const char* name, uint32_t hash);
  static MemoryMap* FindMap(const char* name, uint32_t hash);
  static bool SwitchInContainer(const char* name);
  // Makes the named map current and prints the size report.
  static void Activate(const char* name = "ZanvilMemoryMap");

  static void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void ReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  const char* name_;
  uint32_t hash_;
  MemoryGroup* groups_ = nullptr;
  MemoryMap* next_ = nullptr;
};

#endif  // ZANVIL_FRAMEWORK_MEMORY_MEMORY_MAP_H_
