/*
 * Checks the component's names for known and unknown ids, then encodes a petition and decodes it
 * into a second object to show that its reason, time zone, owner and target survive the trip.
 */
#include "service/contentcontroller/content_controller_component.h"

#include <gtest/gtest.h>

#include <string>

#include "service/zevu2/zevu2.h"

namespace {

using namespace Vexil;

TEST(MoxContentControllerTest, NamesAndThePetitionAsItTravels) {
  MoxContentControllerComponent component(nullptr);
  EXPECT_STREQ(component.getCommandName(2), "fetchContent");
  EXPECT_STREQ(component.getCommandName(4), "");
  EXPECT_STREQ(component.getErrorName(0x1001B), "MOXCONTENTCONTROLLER_ERR_CONTENT_NOT_FOUND");
  // The same component in the low half, 27, but another number in the high half, so it has no
  // name.
  EXPECT_STREQ(component.getErrorName(0x2001B), "");

  MoxContentController::FilePetitionRequest request;
  request.mComplaint.set("Inappropriate content");
  request.mReason.set("SPAM");
  request.mTimeZone.set("GMT-8");
  *request.mOwnerIds.pull_back() = 1001;
  request.mTarget.id = 5;
  request.mTarget.type.component = 2863;
  RawBuffer buffer;
  buffer.allocate(256, true, kGroupDefault);
  Zevu2Encoder encoder;
  ASSERT_TRUE(encoder.encode(request, &buffer));
  // A fresh object, so the values checked below can only have come from the encoded bytes.
  MoxContentController::FilePetitionRequest back;
  Zevu2Decoder decoder(false);
  ASSERT_TRUE(decoder.decode(back, buffer.head(), buffer.datasize()));
  EXPECT_STREQ(back.mReason.c_str(), "SPAM");
  EXPECT_STREQ(back.mTimeZone.c_str(), "GMT-8");
  ASSERT_EQ(back.mOwnerIds.size(), 1u);
  EXPECT_EQ(back.mOwnerIds.at(0), 1001);
  EXPECT_EQ(back.mTarget.type.component, 2863);
  EXPECT_EQ(back.mTarget.id, 5);
}

}  // namespace
