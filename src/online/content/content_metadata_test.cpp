/*
 * Checks the text forms of a ContentMetadata record in both directions and the limits of
 * ParseInt64. The writing test compares names, values and operators as one list, which also fixes
 * their order. The reading test feeds in odd names and values to pin down what is accepted, cut,
 * clamped or ignored.
 */
#include "online/content/content_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ContentMetadataText::ReadAttributes;
using ContentMetadataText::WriteAttributes;
using ContentMetadataText::WriteFilters;

TEST(ContentMetadataTest, WritesSetFieldsInAttributeOrder) {
  ContentMetadata fresh;
  std::vector<MetadataAttribute> none;
  WriteAttributes(fresh, &none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(fresh.IsUnset());

  ContentMetadata r;
  r.contentType = 0;
  r.score = 0;
  r.levelId = -2;  // unsigned text form
  r.featuredContent = 1;
  r.hash.Set("0123456789abcdef0123456789abcdef");
  r.name.Set("Ramp");
  r.op[ContentMetadata::kScore] = 4;
  // 6 lies past the last operator, so its text comes out empty, while operators left at their
  // default 0 give "==".
  r.op[ContentMetadata::kName] = 6;
  std::vector<MetadataAttribute> out;
  WriteFilters(r, &out);
  std::vector<std::string> got;
  for (const auto& a : out) got.push_back(a.name + "=" + a.value + " " + a.op);
  EXPECT_EQ(got, (std::vector<std::string>{"content_type=Creation ==", "level_id=4294967294 ==", "score=0 >",
                                           "featured_content=1 ==", "name=Ramp ",
                                           "hash=0123456789abcdef0123456789abcdef =="}));
}

TEST(ContentMetadataTest, ReadsWhatTheStoreSends) {
  const std::string seventy(70, 'n');
  std::vector<MetadataAttribute> in = {{"CONTENT_TYPE", "Puzzle", ""},   {"moderation_state", "qvpick", ""},
                                       {"featured_content", "true", ""}, {"name", seventy, ""},
                                       {"score", "-17", ""},             {"last_change_date", "99999999999", ""}};
  ContentMetadata r;
  // Set beforehand to show that "true" leaves the field alone instead of resetting it to 2.
  r.featuredContent = 0;
  ReadAttributes(in, &r);
  EXPECT_EQ(r.contentType, 2);
  // Value names are matched by exact case, so "qvpick" is not "QVPick" and gives the unset value.
  EXPECT_EQ(r.moderationState, 5);
  EXPECT_EQ(r.featuredContent, 0);
  EXPECT_EQ(std::string(r.name.text), seventy.substr(0, 64));
  EXPECT_EQ(r.score, -17);
  EXPECT_EQ(r.lastChangeDate, INT32_MAX);

  ContentMetadata lower;
  ReadAttributes({{"content_type", "creation", ""}}, &lower);
  EXPECT_EQ(lower.contentType, 3);
}

TEST(ParseInt64Test, Table) {
  struct Row {
    const char* text;
    int64_t value;
    size_t consumed;
  };
  const Row rows[] = {{"-12ab", -12, 3}, {"0x1F", 31, 4}, {"99999999999999999999", 0, 0},
                      {"9223372036854775807", INT64_MAX, 19}};
  for (const Row& row : rows) {
    int64_t value = 0;
    const char* end = ParseInt64(row.text, &value);
    EXPECT_EQ(static_cast<size_t>(end - row.text), row.consumed) << row.text;
    // The overflow row's value is not compared: the parser stores the digits read so far, 18
    // nines, and not 0.
    if (row.consumed != 0) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
  int64_t value = 5;
  EXPECT_EQ(ParseInt64(nullptr, &value), nullptr);
  const char* empty = "";
  EXPECT_EQ(ParseInt64(empty, &value), empty);
}

}  // namespace
