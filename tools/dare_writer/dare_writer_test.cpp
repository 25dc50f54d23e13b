/*
 * Builds small DaRe blocks from one-line descriptions and checks the result by reading words back
 * at fixed offsets, or, for faulty input, by comparing the whole error message.
 */
#include "tools/dare_writer/dare_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datamodel/core/data_types.h"

namespace dare_writer {
namespace {

// Copies the bytes out, so `at` needs no alignment; `at + 4` must not pass the block's end.
uint32_t Word(const std::vector<uint8_t>& b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

TEST(DareWriter, WritesHeaderDescriptionsAndRecords) {
  datamodel::BindDataTypes();
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(BuildDare("id 9 object p Vector_3D { X 1.5 Z -2 }", &b, &error)) << error;
  EXPECT_EQ(Word(b, 4), 2u);  // DataObject and Vector_3D
  EXPECT_EQ(Word(b, 12), 1u);
  EXPECT_EQ(Word(b, 16), 9u);
  // The description gives no version, so the default is written.
  EXPECT_EQ(Word(b, 20), 4u);
  // The word at 8 locates the object table; an entry holds its name's offset at 0 and its record's
  // at 16, both counted from the block's start.
  uint32_t record = Word(b, Word(b, 8) + 16);
  float x;
  float z;
  std::memcpy(&x, &b[record], 4);
  std::memcpy(&z, &b[record + 8], 4);
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(z, -2.0f);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[Word(b, Word(b, 8))]), "p");
}

TEST(DareWriter, BadDescriptionsSayWhy) {
  datamodel::BindDataTypes();
  const std::pair<const char*, const char*> cases[] = {
      {"object p Vector_3D { W 1 }", "type Vector_3D has no field W"},
      {"object p NoSuchType { }", "object p: no layout for type NoSuchType"},
      {"bogus", "line 1: unknown directive 'bogus'"},
      {"object p Vector_3D { X \"text\" }", "line 1: X: expected a number"},
      {"type T size 4 { a U32 zero }", "line 1: expected a number, found 'zero'"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<uint8_t> b;
    std::string error;
    EXPECT_FALSE(BuildDare(text, &b, &error)) << text;
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace dare_writer
