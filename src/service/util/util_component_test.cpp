/*
 * Tests the Util component's name tables and the configuration map look-up. The first test works
 * on a registered component with no connection behind it; the second sends a map through the
 * encoder and decoder and searches the decoded copy.
 */
#include "service/util/util_component.h"

#include <gtest/gtest.h>

#include "service/rpc/rpc_jobs.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

TEST(UtilComponentTest, NamesCommandsByTheirLow16BitsAndOnlyItsOwnErrors) {
  JobScheduler scheduler;
  ComponentManager manager(scheduler, nullptr, 0);
  ASSERT_TRUE(UtilComponent::createComponent(&manager));
  ASSERT_TRUE(UtilComponent::createComponent(&manager));  // a second registration changes nothing
  EXPECT_EQ(manager.componentCount(), 1u);
  UtilComponent* util = UtilComponent::find(&manager);
  ASSERT_NE(util, nullptr);
  EXPECT_STREQ(util->getComponentName(), "UtilComponent");
  struct Command {
    uint32_t id;
    const char* name;
  };
  // Ids 9 and 13 lie in gaps of the table and 27 is past its end. 0x10001 loses its upper bits in
  // the cast below and becomes 1.
  const Command commands[] = {{1, "fetchClientConfig"},
                              {7, "preAuth"},
                              {22, "setClientMetrics"},
                              {26, "setUserOptions"},
                              {9, ""},
                              {13, ""},
                              {27, ""},
                              {0x10001, "fetchClientConfig"}};
  for (const Command& c : commands)
    EXPECT_STREQ(util->getCommandName(static_cast<uint16_t>(c.id)), c.name) << c.id;
  EXPECT_STREQ(util->getErrorName(0x00640009), "UTIL_CONFIG_NOT_FOUND");
  EXPECT_STREQ(util->getErrorName(0x00FA0009), "UTIL_USS_USER_NO_EXTENDED_DATA");
  // First a known number, 0x64, under component id 1, then an unknown number, 0x65, under the
  // right id 9.
  EXPECT_STREQ(util->getErrorName(0x00640001), "");
  EXPECT_STREQ(util->getErrorName(0x00650009), "");
  // The manager must find the component from the code's low half.
  EXPECT_STREQ(manager.getErrorName(Util::UTIL_USS_DB_ERROR), "UTIL_USS_DB_ERROR");
  EXPECT_STREQ(util->getNotificationName(1), "");
}

TEST(UtilComponentTest, ConfigurationValuesAreFoundInWireOrder) {
  Util::FetchConfigResponse sent;
  // The keys are out of order and "a" comes twice, so a binary search could miss keys and a wrong
  // pick among duplicates would show.
  const char* pairs[][2] = {{"z", "last"}, {"a", "first"}, {"m", "middle"}, {"a", "again"}};
  for (auto& pair : pairs) {
    TdfString* key = nullptr;
    TdfString* value = nullptr;
    ASSERT_TRUE(sent.mConfig.append(&key, &value));
    key->set(pair[0]);
    value->set(pair[1]);
  }
  RawBuffer buffer;
  ASSERT_TRUE(buffer.allocate(256, true, kGroupDefault));
  Zevu2Encoder encoder;
  ASSERT_TRUE(encoder.encode(sent, &buffer));
  Util::FetchConfigResponse got;
  Zevu2Decoder decoder(false);
  ASSERT_TRUE(decoder.decode(got, buffer.head(), buffer.datasize()));
  EXPECT_STREQ(got.findValue("a"), "first");
  EXPECT_STREQ(got.findValue("m"), "middle");
  EXPECT_STREQ(got.findValue("z"), "last");
  // Keys are compared by byte, so case matters.
  EXPECT_EQ(got.findValue("A"), nullptr);
  EXPECT_EQ(got.findValue(nullptr), nullptr);
}

}  // namespace
}  // namespace Vexil
