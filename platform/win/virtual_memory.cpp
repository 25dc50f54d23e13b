#include "platform/win/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace platform::win {
namespace {

// munmap needs the size that a release by base address does not carry, so
// reservations are remembered here. A fixed table keeps this allocation-free:
// the heap above us may be the one that operator new uses.
constexpr size_t kMaxReservations = 4096;

struct Reservation {
  uintptr_t base;
  size_t size;
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
Reservation g_table[kMaxReservations];
size_t g_high_water = 0;  // slots at or past this have never been used
size_t g_free_hint = 0;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundToPages(size_t size) {
  const size_t page = PageSize();
  if (size > SIZE_MAX - page) return 0;
  return (size + page - 1) & ~(page - 1);
}

Reservation* Find(uintptr_t address) {
  for (size_t i = 0; i < g_high_water; ++i) {
    Reservation& r = g_table[i];
    if (r.size != 0 && address >= r.base && address - r.base < r.size) return &r;
  }
  return nullptr;
}

// The system calls run outside the table lock: a map or unmap costs far more
// than the table work, and threads releasing blocks would queue behind it.
void* Map(size_t size, int prot) {
  size = RoundToPages(size);
  if (size == 0) return nullptr;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* p = mmap(nullptr, size, prot, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    for (size_t i = g_free_hint; i < kMaxReservations; ++i) {
      if (g_table[i].size == 0) {
        g_free_hint = i + 1;
        if (i >= g_high_water) g_high_water = i + 1;
        g_table[i].base = reinterpret_cast<uintptr_t>(p);
        g_table[i].size = size;
        return p;
      }
    }
  }
  munmap(p, size);  // table full
  return nullptr;
}

// The range must lie inside one reservation and be page aligned.
bool CheckRange(void* address, size_t size) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (size == 0 || (a & (PageSize() - 1)) != 0) return false;
  const Reservation* r = Find(a);
  return r != nullptr && size <= r->size - (a - r->base);
}

}  // namespace

SystemMemoryInfo GetSystemMemoryInfo() {
  SystemMemoryInfo info;
  info.page_size = PageSize();
  info.allocation_granularity = 65536 > PageSize() ? 65536 : PageSize();
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info.processor_count = cpus > 0 ? static_cast<uint32_t>(cpus) : 1;
  return info;
}

void* ReserveAddressSpace(size_t size, bool /*top_down*/) { return Map(size, PROT_NONE); }

void* ReserveAndCommit(size_t size, bool /*top_down*/) { return Map(size, PROT_READ | PROT_WRITE); }

bool CommitPages(void* address, size_t size) {
  size = RoundToPages(size);
  std::lock_guard<std::mutex> hold(TableLock());
  if (!CheckRange(address, size)) return false;
  return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool DecommitPages(void* address, size_t size) {
  size = RoundToPages(size);
  std::lock_guard<std::mutex> hold(TableLock());
  if (!CheckRange(address, size)) return false;
  // A fresh anonymous mapping over the range drops the pages for certain,
  // where madvise alone may keep them on some kernels.
  void* p = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return p == address;
}

bool ReleaseAddressSpace(void* address) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    Reservation* r = Find(reinterpret_cast<uintptr_t>(address));
    if (r == nullptr || r->base != reinterpret_cast<uintptr_t>(address)) return false;
    size = r->size;
    r->size = 0;
    r->base = 0;
    const size_t index = static_cast<size_t>(r - g_table);
    if (index < g_free_hint) g_free_hint = index;
    // The last used slots need no search any more.
    while (g_high_water > 0 && g_table[g_high_water - 1].size == 0) --g_high_water;
  }
  // Still mapped, so no other reservation can take these addresses before
  // the unmap.
  munmap(address, size);
  return true;
}

void PrefaultPages(void* address, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = PageSize();
  const uintptr_t first = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)size;
#endif
}

void ZeroPages(void* address, size_t size) {
  const uintptr_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = begin + size;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
  if (last <= first) {
    std::memset(address, 0, size);
    return;
  }
  std::memset(address, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<void*>(first), 0, last - first);
}

RegionInfo QueryRegion(const void* address) {
  std::lock_guard<std::mutex> hold(TableLock());
  const Reservation* r = Find(reinterpret_cast<uintptr_t>(address));
  if (r == nullptr) return RegionInfo{nullptr, 0};
  return RegionInfo{reinterpret_cast<void*>(r->base), r->size};
}

}  // namespace platform::win
