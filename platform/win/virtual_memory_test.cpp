/*
 * Runs the reservation calls against real mappings, with all sizes built from the page size read
 * at run time. Each test makes its own reservations and releases them at its end, because the
 * table behind them is shared by the whole process. Results are checked through return values,
 * bytes read back and, for pages handed back to the system, residency as mincore reports it.
 */
#include "platform/win/virtual_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace platform::win {
namespace {

TEST(VirtualMemory, ReserveCommitDecommitRelease) {
  const size_t page = GetSystemMemoryInfo().page_size;
  char* base = static_cast<char*>(ReserveAddressSpace(8 * page, false));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(QueryRegion(base + 3 * page).base, base);
  EXPECT_EQ(QueryRegion(base).size, 8 * page);

  ASSERT_TRUE(CommitPages(base + page, 2 * page));
  std::memset(base + page, 0xAB, 2 * page);
  ASSERT_TRUE(DecommitPages(base + page, 2 * page));
  // One page is enough for the read below; without this commit it would trap, since decommitting
  // takes the access away.
  ASSERT_TRUE(CommitPages(base + page, page));
  EXPECT_EQ(base[page], 0) << "decommitted pages come back zeroed";

  // Only one page is left from page 7 to the end of the eight, so a request for two is refused
  // before mprotect runs.
  EXPECT_FALSE(CommitPages(base + 7 * page, 2 * page)) << "range past the reservation";
  EXPECT_FALSE(CommitPages(base + 1, page)) << "unaligned address";
  EXPECT_FALSE(ReleaseAddressSpace(base + page)) << "not the base";
  EXPECT_TRUE(ReleaseAddressSpace(base));
  EXPECT_EQ(QueryRegion(base).base, nullptr);
  EXPECT_FALSE(ReleaseAddressSpace(base)) << "double release";
}

TEST(VirtualMemory, ReserveAndCommitIsWritable) {
  char* p = static_cast<char*>(ReserveAndCommit(100, true));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[99] = 2;
  // The 100 bytes were rounded up to one whole page, and the table keeps the rounded size.
  EXPECT_EQ(QueryRegion(p).size, GetSystemMemoryInfo().page_size);
  EXPECT_TRUE(ReleaseAddressSpace(p));
  EXPECT_EQ(ReserveAddressSpace(0, false), nullptr);
}

// Prefaulting only brings pages in: bytes already written stay, fresh ones
// read as zero, and ranges with no access or of any alignment are harmless.
TEST(VirtualMemory, PrefaultLeavesBytesAsTheyAre) {
  const size_t page = GetSystemMemoryInfo().page_size;
  char* p = static_cast<char*>(ReserveAndCommit(8 * page, false));
  ASSERT_NE(p, nullptr);
  std::memset(p + page, 0x5a, 2 * page + 17);
  // The start rounds up to page 1 and the end, 8 * page - 2, rounds down to page 7, so at most
  // pages 1 to 6 are prefaulted.
  PrefaultPages(p + 3, 8 * page - 5);
  for (size_t i = 0; i < 8 * page; ++i) {
    const char want = i >= page && i < 3 * page + 17 ? 0x5a : 0;
    ASSERT_EQ(p[i], want) << "byte " << i;
  }
  PrefaultPages(p, 0);
  EXPECT_TRUE(ReleaseAddressSpace(p));

  char* reserved = static_cast<char*>(ReserveAddressSpace(4 * page, false));
  ASSERT_NE(reserved, nullptr);
  PrefaultPages(reserved, 4 * page);
  EXPECT_TRUE(ReleaseAddressSpace(reserved));
}

// Zeroed pages read as zero, the bytes on either side of the range keep
// theirs, and the whole pages inside take no memory until touched again.
TEST(VirtualMemory, ZeroPagesClearsTheRangeAndGivesItsWholePagesBack) {
  const size_t page = GetSystemMemoryInfo().page_size;
  constexpr size_t kPages = 16;
  char* p = static_cast<char*>(ReserveAndCommit(kPages * page, false));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5a, kPages * page);
  // Pages 1 to 14 are whole; the second half of page 0 and the first 100 bytes of page 15 are
  // cleared by memset.
  const size_t begin = page / 2, end = (kPages - 1) * page + 100;
  ZeroPages(p + begin, end - begin);
  for (size_t i = 0; i < kPages * page; ++i) {
    const char want = i >= begin && i < end ? 0 : 0x5a;
    ASSERT_EQ(p[i], want) << "byte " << i;
  }
  // Touches every page again, so that a page found absent below must have been dropped by the next
  // call.
  std::memset(p, 0x5a, kPages * page);
  ZeroPages(p + page, (kPages - 2) * page);
  std::vector<unsigned char> resident(kPages);
  ASSERT_EQ(mincore(p, kPages * page, resident.data()), 0);
  EXPECT_TRUE(resident[0] & 1);
  for (size_t i = 1; i + 1 < kPages; ++i) EXPECT_FALSE(resident[i] & 1) << "page " << i;
  EXPECT_TRUE(resident[kPages - 1] & 1);
  ZeroPages(p + 10, 20);  // inside one page: cleared in place
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(p[i], i >= 10 && i < 30 ? 0 : 0x5a) << "byte " << i;
  EXPECT_TRUE(ReleaseAddressSpace(p));
}

}  // namespace
}  // namespace platform::win
