/*
 * Pins the name hashes to fixed values and checks the base-name rules. Hash values serve as
 * identifiers, so a changed constant here means that names no longer match hashes computed
 * earlier. The cases cover null and empty input, case folding, bytes above 0x7F and the output
 * limit of the base name.
 */
#include "framework/text/name_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameHash, FnvVectors) {
  // Published FNV-1 32-bit values hold for lower-case ASCII.
  EXPECT_EQ(HashNameNoCase(""), 0x811C9DC5u);
  EXPECT_EQ(HashNameNoCase("a"), 0x050C5D7Eu);
  EXPECT_EQ(HashNameNoCase("foobar"), 0x31F0B262u);
  EXPECT_EQ(HashNameNoCase(nullptr), 0u);
  EXPECT_EQ(StringHashUntil("", '.'), 0x811C9DC5u);
  EXPECT_EQ(StringHashUntil(nullptr, '.'), 0u);
  EXPECT_EQ(HashNameNoCase("FooBar"), HashNameNoCase("foobar"));
  // The stop byte itself is not hashed, so only "Data" counts, folded to "data".
  EXPECT_EQ(StringHashUntil("Data.big", '.'), HashNameNoCase("data"));
  // Bytes above 0x7F are sign-extended before the XOR.
  EXPECT_EQ(HashNameNoCase("\xE9"), 0xFAF3A2F6u);
}

TEST(NameHash, IdentifierHash) {
  EXPECT_EQ(HashIdString("%1a2B"), 0x1A2Bu);
  EXPECT_EQ(HashIdString("%"), 0u);
  EXPECT_EQ(HashIdString("%zz"), 0u);
  // Read as a "%x" conversion reads: white space first, then an optional 0x.
  EXPECT_EQ(HashIdString("% \t1f"), 0x1Fu);
  EXPECT_EQ(HashIdString("%0x1f"), 0x1Fu);
  EXPECT_EQ(HashIdString("% 0XfF"), 0xFFu);
  // The prefix is skipped before any digit is seen, and "g" then ends the number at 0.
  EXPECT_EQ(HashIdString("%0xg"), 0u);
  EXPECT_EQ(HashIdString("printf"), 0x077905A6u);  // ELF hash
  EXPECT_EQ(HashIdString("Abc"), HashIdString("abc"));
  // 0x61, then 0x610 + 0x62 = 0x672, then 0x6720 + 0x63 = 0x6783; the top four bits are never
  // reached.
  EXPECT_EQ(HashIdString("abc"), 0x6783u);
  EXPECT_EQ(HashIdString(nullptr), 0u);
}

TEST(NameHash, Djb2) {
  EXPECT_EQ(SAS::HashName("a"), 0x0002B606u);
  EXPECT_EQ(SAS::HashName("hello"), 0x0F923099u);
  // Sign extension turns 0xE9 into -23, which the hash adds modulo 2^32.
  EXPECT_EQ(SAS::HashName("Data\xE9"), 0x0D04AD08u);
  EXPECT_EQ(SAS::HashName(""), 0u);
  EXPECT_EQ(SAS::HashName(nullptr), 0u);
}

TEST(NameHash, HashNameTableFillsNamedEntries) {
  // The 77 shows that a nameless entry keeps the hash it had.
  NameHashEntry entries[] = {{1, "Alpha", 0}, {2, nullptr, 77}};
  NameHashTable table{2, entries};
  testing::internal::CaptureStdout();
  HashNameTable(&table);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "uh oh\n");
  EXPECT_EQ(entries[0].hash, HashNameNoCase("alpha"));
  EXPECT_EQ(entries[1].hash, 77u);
}

TEST(NameHash, BaseName) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"levels\\Garden.big", "Garden"},
      {"a/b.c.d", "b"},
      {"/abc", "/abc"},
      {"plain", "plain"},
      {"dir/", ""},
      {nullptr, ""},
  };
  char buffer[kBaseNameMax + 1];
  for (const Case& c : cases) EXPECT_STREQ(GetBaseName(buffer, c.path), c.base) << (c.path ? c.path : "null");
  const std::string long_name(80, 'q');
  EXPECT_EQ(std::string(GetBaseName(buffer, long_name.c_str())), std::string(57, 'q'));
}

}  // namespace
