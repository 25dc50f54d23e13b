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

}  // namespace
}  // namespace platform::win
