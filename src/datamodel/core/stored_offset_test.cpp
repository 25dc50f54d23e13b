/*
 * Exercises block relocation and the side table on small hand-built byte blocks. One helper builds
 * a sound type description; the tests relocate it as it is, with single words overwritten, or
 * shifted by a byte, and compare the reported message. The remaining tests drive the work budget
 * to its end and check that a reused slot does not answer to its old handle.
 */
#include "datamodel/core/stored_offset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamodel/core/schema.h"

namespace datamodel {
namespace {

// A DataTypeInfo record at 0 with one element at 48, whose two texts follow.
std::vector<uint8_t> TypeInfoBlock() {
  // The block is 112 bytes: the record at 0, its element at 48, and the texts "Vec" at 96, "x" at
  // 100 and "int" at 104. The name hashes stay 0, since relocation does not look at them.
  std::vector<uint8_t> b(48 + 48 + 16, 0);
  StoreU32(&b[0], 48);  // Elements
  StoreU32(&b[4], 1);
  StoreU32(&b[8], 96);  // TypeName text
  StoreU32(&b[48 + 0], 100);
  StoreU32(&b[48 + 8], 104);
  std::memcpy(&b[96], "Vec\0x\0\0\0int\0\0\0\0", 16);
  return b;
}

TEST(Relocation, SoundBlockIsMarkedAndKeepsItsBytes) {
  std::vector<uint8_t> bytes = TypeInfoBlock();
  std::vector<uint8_t> before = bytes;
  StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
  // Starts out non-null to show that `RelocateBlock` writes the pointer on success too, setting it
  // to null.
  const char* error = "unset";
  ASSERT_TRUE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(block.relocated);
  EXPECT_EQ(bytes, before);
  const auto* info = reinterpret_cast<const DataTypeInfoRecord*>(block.base);
  EXPECT_STREQ(info->TypeName.In(block), "Vec");
  EXPECT_STREQ(info->Elements.In(block)[0].ElementName.In(block), "x");
  DelocateBlock(block);
  EXPECT_FALSE(block.relocated);
  EXPECT_EQ(bytes, before);
}

TEST(Relocation, EveryBadWordRefusesTheBlock) {
  struct Case {
    const char* name;
    uint32_t at;
    uint32_t value;
    const char* error;
  };
  // The count 0x05555556 times 48 bytes is 2^32 + 32. In 32-bit arithmetic that would wrap to 32
  // and seem to fit behind offset 48, so this case holds the range check to 64 bits. Offset 112
  // equals the block size and is the first one outside.
  const Case cases[] = {
      {"array past the end", 0, 100, "offset outside of the block"},
      {"count overflows", 4, 0x05555556, "offset outside of the block"},
      {"count without address", 0, 0, "array with items but no address"},
      {"text past the end", 8, 112, "offset outside of the block"},
      {"element text far out", 48 + 8, 0xFFFFFFF0, "offset outside of the block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = TypeInfoBlock();
    StoreU32(&bytes[c.at], c.value);
    StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
    const char* error = nullptr;
    EXPECT_FALSE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error));
    EXPECT_FALSE(block.relocated);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  // Last text without its NUL.
  std::vector<uint8_t> bytes = TypeInfoBlock();
  // Overwrites bytes 104 to 111, the rest of the block, so no NUL is left between the text's start
  // and the end.
  std::memset(&bytes[104], 'z', 8);
  StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
  const char* error = nullptr;
  EXPECT_FALSE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error));
  EXPECT_STREQ(error, "unterminated text");
  // Root record itself outside.
  block.size = 40;
  EXPECT_FALSE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error));
}

TEST(Relocation, PackedRecordsAreReadAtAnyOffset) {
  // The element record and its texts one byte further on: an odd offset.
  std::vector<uint8_t> bytes = TypeInfoBlock();
  bytes.insert(bytes.begin() + 48, 0xEE);
  StoreU32(&bytes[0], 49);
  StoreU32(&bytes[8], 97);
  StoreU32(&bytes[49 + 0], 101);
  StoreU32(&bytes[49 + 8], 105);
  StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
  const char* error = nullptr;
  ASSERT_TRUE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error)) << error;
  const auto* info = reinterpret_cast<const DataTypeInfoRecord*>(block.base);
  EXPECT_STREQ(info->Elements.In(block)[0].ElementName.In(block), "x");
  EXPECT_STREQ(info->Elements.In(block)[0].TypeName.In(block), "int");
  // The bounds still hold at an odd offset.
  StoreU32(&bytes[0], static_cast<uint32_t>(bytes.size()) - 47);
  // The block is now 113 bytes, so the stored offset is 66 and the 48-byte element would end at
  // 114, one byte too far.
  EXPECT_FALSE(RelocateBlock<DataTypeInfoRecord>(block, 0, &error));
  EXPECT_STREQ(error, "offset outside of the block");
}

TEST(Relocation, AliasingArraysExhaustTheBudget) {
  // One resource header whose TypeInfo array lists the same 48 bytes a
  // million times would make the walk quadratic; the budget refuses it.
  std::vector<uint8_t> bytes(32 + 48, 0);
  StoreU32(&bytes[0], 32);
  StoreU32(&bytes[4], 1);
  StoredBlock block{bytes.data(), static_cast<uint32_t>(bytes.size())};
  EXPECT_TRUE(RelocateBlock<DataResourceRecord>(block, 0));
  Relocation r(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The 80-byte block gets the minimum budget of 4096 items. Each call spends one, as the
  // described type has no elements, so call 4097 fails and `r.ok()` ends the loop.
  for (int i = 0; i < 10000 && r.ok(); ++i) r.Array<DataTypeInfoRecord>(0);
  EXPECT_STREQ(r.error(), "too many items walked");
}

TEST(SideTable, StaleHandlesResolveToNothing) {
  SideTable<int> table;
  int a = 1;
  int b = 2;
  Handle32 ha = table.Add(&a);
  EXPECT_NE(ha, 0u);
  EXPECT_EQ(table.Get(ha), &a);
  table.Remove(ha);
  EXPECT_EQ(table.Get(ha), nullptr);
  Handle32 hb = table.Add(&b);  // reuses the slot with a new generation
  // The first handle is 1 (slot 0, generation 0). Removal raises the generation, so the same slot
  // now yields 0x100001.
  EXPECT_NE(hb, ha);
  EXPECT_EQ(table.Get(hb), &b);
  EXPECT_EQ(table.Get(ha), nullptr);
  EXPECT_EQ(table.Get(0), nullptr);
}

}  // namespace
}  // namespace datamodel
