/*
 * Checks how error codes get their names, how a reply header's field becomes a code, and how the
 * log suffix is written. Two small fake components supply names, so an expected text comes either
 * from the constant tables or from one of the fakes.
 */
#include "service/errors/service_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace Vexil {
namespace {

class UserSessionsNames : public ErrorNameSource {
 public:
  uint16_t getComponentId() const override { return 0x7802; }
  const char* getErrorName(uint32_t code) const override {
    return code == 0x00017802 ? "USER_ERR_USER_NOT_FOUND" : "";
  }
};

class LockerNames : public ErrorNameSource {
 public:
  // 20 is 0x14, so error 3 of this component is 3 << 16 | 0x14 = 0x00030014.
  uint16_t getComponentId() const override { return 20; }
  const char* getErrorName(uint32_t code) const override { return code == 0x00030014 ? "LOCKER_ERR_X" : ""; }
};

TEST(ServiceErrors, NamesComeFromTheTablesOrTheComponent) {
  LockerNames locker;
  UserSessionsNames sessions;
  const ErrorNameSource* components[] = {&locker, &sessions};  // sorted by id
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x40050000, "ERR_TIMEOUT"},
      {0x40010000, "ERR_SYSTEM"},
      {0x400D0000, "ERR_INVALID_ENUM_VALUE"},
      {0x400E0000, ""},
      {0x80010000, "SDK_ERR_INVALID_STATE"},
      {0x801A0000, "SDK_ERR_VL_VERSION_MISMATCH"},
      {0x801B0000, "SDK_ERR_DECODE_FAILED"},
      {0x80000000, ""},
      {0x00017802, "USER_ERR_USER_NOT_FOUND"},
      {0x00027802, ""},
      {0x00030014, "LOCKER_ERR_X"},
      {0x00010063, ""},  // no component 99
      {0x40050001, ""},  // a system number with a component id is no system error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(GetErrorName(c.code, components, 2), c.name);
  }
  // Table codes need no component, so an empty list still names them.
  EXPECT_STREQ(GetErrorName(0x40050000, nullptr, 0), "ERR_TIMEOUT");
}

TEST(ServiceErrors, ReplyFieldAndLogSuffix) {
  EXPECT_EQ(ErrorFromReplyField(0x4005, 20), 0x40050000u);
  // 0x0003 has bit 14 clear, so the component id fills the low half; 0x4005 above has it set and
  // drops the id.
  EXPECT_EQ(ErrorFromReplyField(0x0003, 20), 0x00030014u);
  EXPECT_EQ(ErrorFromReplyField(0, 20), 0u);
  char text[64];
  ASSERT_GT(FormatErrorSuffix(text, sizeof(text), 0x40050000, "ERR_TIMEOUT"), 0);
  EXPECT_STREQ(text, ", ERR[ERR_TIMEOUT (0x40050000)]");
  EXPECT_EQ(FormatErrorSuffix(text, sizeof(text), 0, "x"), 0);
  // Eight bytes cannot hold the suffix: nothing is cut to fit, and the text is left empty.
  EXPECT_EQ(FormatErrorSuffix(text, 8, 0x40050000, "ERR_TIMEOUT"), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace Vexil
