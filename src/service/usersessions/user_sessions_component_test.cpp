/*
 * Checks that the UserSessions component, once registered with a manager, turns command,
 * notification and error numbers into names and answers an empty string for a number it does not
 * know.
 */
#include "service/usersessions/user_sessions_component.h"

#include <gtest/gtest.h>

#include "service/rpc/rpc_jobs.h"

namespace Vexil {
namespace {

TEST(UserSessionsComponentTest, NamesItsCommandsNotificationsAndErrors) {
  JobScheduler scheduler;
  ComponentManager manager(scheduler, nullptr, 0);
  ASSERT_TRUE(UserSessionsComponent::createComponent(&manager));
  UserSessionsComponent* sessions = UserSessionsComponent::find(&manager);
  ASSERT_NE(sessions, nullptr);
  EXPECT_STREQ(sessions->getCommandName(12), "lookupUser");
  EXPECT_STREQ(sessions->getCommandName(20), "updateNetworkInfo");
  EXPECT_STREQ(sessions->getCommandName(4), "");
  EXPECT_STREQ(sessions->getNotificationName(4), "UserSessionDisconnected");
  EXPECT_STREQ(sessions->getNotificationName(6), "");
  EXPECT_STREQ(sessions->getErrorName(USER_ERR_DUPLICATE_SESSION), "USER_ERR_DUPLICATE_SESSION");
  // The low half must be 0x7802, which is 30722, and the high half picks the name: 0x13 gives a
  // general error, 0x09 and 0x14 give nothing.
  EXPECT_STREQ(sessions->getErrorName(0x00137802), "ERR_NOT_SUPPORTED");
  EXPECT_STREQ(sessions->getErrorName(0x00097802), "");
  EXPECT_STREQ(sessions->getErrorName(0x00147802), "");
  EXPECT_STREQ(sessions->getErrorName(0x00017801), "");
}

}  // namespace
}  // namespace Vexil
