// Virtual memory: reserve address space, commit and decommit pages inside a
// reservation, release it, and ask what a region is. The general heap takes
// its cores and direct blocks from here.
//
// Sizes are bytes; the page size comes from GetSystemMemoryInfo(). Every
// function is thread-safe. Bad input (an address that is not the base of a
// reservation, a range outside one, a zero size) gets a failure result and
// changes nothing.
#ifndef ZANVIL_PLATFORM_WIN_VIRTUAL_MEMORY_H_
#define ZANVIL_PLATFORM_WIN_VIRTUAL_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace platform::win {

struct SystemMemoryInfo {
  size_t page_size;
  size_t allocation_granularity;  // reservations start on this boundary
  uint32_t processor_count;
};

SystemMemoryInfo GetSystemMemoryInfo();

// Reserves address space with no access. With top_down the highest free
// addresses are preferred (a hint; Linux may ignore it).
void* ReserveAddressSpace(size_t size, bool top_down);

// Reserves and commits read-write memory in one step.
void* ReserveAndCommit(size_t size, bool top_down);

// Makes [address, address + size) of a reservation readable and writable.
// Fresh pages read as zero.
bool CommitPages(void* address, size_t size);

// Gives the pages of the range back to the system; the addresses stay
// reserved and lose their access.
bool DecommitPages(void* address, size_t size);

// Releases a whole reservation; address must be its base.
bool ReleaseAddressSpace(void* address);

// Brings in every page of a writable range that is about to be written in
// full, leaving its bytes as they are: one call for the whole range costs far
// less than a trap on each page's first touch. Any range is accepted; where
// the system cannot do it, pages come in on first touch as before.
void PrefaultPages(void* address, size_t size);

// Makes a writable range of private anonymous memory (our reservations or
// the C library's large blocks) read as zero: its whole pages go back to the
// system and come back zeroed on first touch, costing no memory until then;
// the part pages at either end are cleared in place.
void ZeroPages(void* address, size_t size);

struct RegionInfo {
  void* base;   // reservation base, null when the address is not ours
  size_t size;  // reserved bytes
};
RegionInfo QueryRegion(const void* address);

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_VIRTUAL_MEMORY_H_
