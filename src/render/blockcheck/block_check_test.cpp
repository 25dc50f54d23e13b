/*
 * Tries BlockCheck on small fixed arrays: a table drives Range through the edges of a 16-byte
 * block under both offset-0 rules, and an 8-byte block holds a terminated and an unterminated
 * name. Both tests also let one failure follow another to show that error keeps the first.
 */
#include "render/blockcheck/block_check.h"

#include <gtest/gtest.h>

namespace {

using block_check::BlockCheck;
using block_check::ZeroOffset;

TEST(BlockCheckTest, RangesStayInsideTheBlockAndKeepTheFirstFault) {
  const std::uint8_t block[16] = {};
  const struct {
    const char* name;
    ZeroOffset zero;
    std::uint64_t at, n;
    std::uint32_t align;
    bool ok;
  } cases[] = {
      {"the header where offset 0 is allowed", ZeroOffset::kAllowed, 0, 4, 4, true},
      {"the header where offset 0 means none", ZeroOffset::kRefused, 0, 4, 4, false},
      {"up to the end", ZeroOffset::kRefused, 12, 4, 4, true},
      {"one byte past the end", ZeroOffset::kAllowed, 13, 4, 1, false},
      {"a count that wraps", ZeroOffset::kAllowed, 8, ~std::uint64_t{0} - 4, 1, false},
      {"misaligned", ZeroOffset::kAllowed, 6, 4, 4, false},
      {"alignment 0 means any", ZeroOffset::kAllowed, 6, 4, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockCheck check(block, sizeof(block), c.zero);
    EXPECT_EQ(check.Range(c.at, c.n, c.align, "first"), c.ok);
    // Offset 20 lies past the 16 bytes, so this call fails in each case, and error reads "second"
    // only where the first call passed.
    check.Range(20, 1, 1, "second");
    EXPECT_STREQ(check.error, c.ok ? "second" : "first");
  }
}

TEST(BlockCheckTest, NamesMustEndInsideTheBlock) {
  const std::uint8_t block[8] = {'h', 'd', 'r', 0, 'a', 'b', 0, 'c'};
  BlockCheck check(block, sizeof(block), ZeroOffset::kAllowed);
  const char* name = nullptr;
  EXPECT_TRUE(check.Text(4, "bad", &name));
  EXPECT_STREQ(name, "ab");
  EXPECT_TRUE(check.OptionalText(0, "bad", &name));
  EXPECT_EQ(name, nullptr);
  EXPECT_FALSE(check.Text(0, "no name", &name));  // 0 is never a name, whatever the rule
  // Byte 7 is the block's last and not zero, so the search for an end finds none.
  EXPECT_FALSE(check.Text(7, "unterminated", &name));
  EXPECT_EQ(name, nullptr);
  EXPECT_STREQ(check.error, "no name");
}

}  // namespace
