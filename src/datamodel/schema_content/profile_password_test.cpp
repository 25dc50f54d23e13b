/*
 * Checks that taking the password moves it from the record to the caller's string, zeros the field
 * and changes no other byte. The first test covers a short, an empty and a full field; the second
 * passes no string and expects the zeroing all the same.
 */
#include "datamodel/schema_content/profile_password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace datamodel {
namespace {

TEST(ProfilePassword, MovesToMemoryAndLeavesTheRestOfTheProfile) {
  struct Case {
    std::string stored;  // bytes in the field (up to 64, NUL-padded)
    std::string before;  // memory-only copy before the call
    std::string after;
  } const cases[] = {
      {"hunter2", "", "hunter2"},
      {"", "kept", "kept"},  // an empty field keeps the session's password
      {std::string(64, 'x'), "", std::string(64, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto record = std::make_unique<SaveProfileSettings>();
    // A non-zero fill makes a stray write of zeros outside the password field show up in the
    // comparison below.
    std::memset(record.get(), 0x5A, sizeof(*record));
    std::memset(record->OnlinePassword, 0, sizeof(record->OnlinePassword));
    // With 64 bytes stored no NUL is left in the field, so the password ends at the field's size
    // instead.
    std::memcpy(record->OnlinePassword, c.stored.data(), c.stored.size());
    auto expected = std::make_unique<SaveProfileSettings>(*record);
    std::memset(expected->OnlinePassword, 0, sizeof(expected->OnlinePassword));

    std::string memoryOnly = c.before;
    TakeProfilePassword(record.get(), &memoryOnly);
    EXPECT_EQ(memoryOnly, c.after);
    EXPECT_EQ(std::memcmp(record.get(), expected.get(), sizeof(*record)), 0);
  }
}

TEST(ProfilePassword, ZerosTheFieldWhenNoCopyIsWanted) {
  auto record = std::make_unique<SaveProfileSettings>();
  std::memset(record.get(), 0, sizeof(*record));
  std::memcpy(record->OnlinePassword, "secret", 6);
  TakeProfilePassword(record.get(), nullptr);
  EXPECT_TRUE(std::all_of(std::begin(record->OnlinePassword), std::end(record->OnlinePassword),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace datamodel
