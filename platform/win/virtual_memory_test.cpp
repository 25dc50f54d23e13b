#include "platform/win/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstring>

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
  ASSERT_TRUE(CommitPages(base + page, page));
  EXPECT_EQ(base[page], 0) << "decommitted pages come back zeroed";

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

}  // namespace
}  // namespace platform::win
