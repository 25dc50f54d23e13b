/*
 * Checks the Locker data classes and name lookups without a server or a running service. Records
 * are filled in memory, encoded to bytes and decoded into a second object, so a field must survive
 * both directions to pass. The remaining tests ask a component for its command and error names,
 * and cancel jobs on a local scheduler.
 */
#include "service/locker/locker_component.h"

#include <gtest/gtest.h>

#include <string>

#include "service/zevu2/zevu2.h"

namespace {

using namespace Vexil;

std::string Encode(Tdf& object) {
  RawBuffer buffer;
  buffer.allocate(256, true, kGroupDefault);
  Zevu2Encoder encoder;
  EXPECT_TRUE(encoder.encode(object, &buffer));
  // The length is passed explicitly because the encoded body is binary and may hold zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer.head()), buffer.datasize());
}

bool Decode(const std::string& body, Tdf& object) {
  Zevu2Decoder decoder(false);
  return decoder.decode(object, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
}

TEST(LockerComponentTest, NamesItsCommandsAndErrors) {
  LockerComponent locker(nullptr);
  EXPECT_STREQ(locker.getCommandName(9), "ListContent");
  EXPECT_STREQ(locker.getCommandName(1), "createContent");
  EXPECT_STREQ(locker.getCommandName(16), "");
  EXPECT_STREQ(locker.getErrorName(0x230014), "LOCKER_ERR_PROFANITY_FILTER");
  EXPECT_STREQ(locker.getErrorName(0x1B0014), "LOCKER_ERR_ATTRIBUTE_VALUE_NOT_MATCH_WITH_TYPE");
  // An error code carries its number in the high half and component id 20 in the low half: number
  // 1 gives 0x10014. Numbers without a name answer an empty string, not null.
  for (uint32_t number : {1u, 4u, 14u, 16u, 20u, 21u, 36u}) EXPECT_STREQ(locker.getErrorName((number << 16) | 20), "");
  EXPECT_STREQ(locker.getErrorName(0x230015), "");  // another component's number 35
}

TEST(LockerComponentTest, ContentInfoTravelsWholeInTagOrder) {
  Locker::ContentInfo info;
  info.mContentId = 42;
  info.mOwnerId = 1001;
  info.mName.set("Theme_Park");
  info.mUploadUrl.set("http://127.0.0.1:1/content/42/data");
  Locker::Attribute* a = info.mAttributes.pull_back();
  a->mName.set("hash");
  a->mValue.set("0123");
  TdfString* key = nullptr;
  // The sub-content's own mName stays unset, so the lookup by "thumbnail" below has to go by this
  // map key.
  Locker::SubContentInfo* sub = info.mSubContentInfos.append(&key);
  key->set("thumbnail");
  sub->mUploadUrl.set("http://127.0.0.1:1/content/42/thumbnail");
  const std::string body = Encode(info);
  // The attribute list (tag 0x874D32) comes first although it is declared
  // with many members around it.
  ASSERT_GE(body.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(body[0]), 0x87);
  EXPECT_EQ(static_cast<uint8_t>(body[1]), 0x4D);
  // The mask drops the lowest bit, so 0x32 and 0x33 both pass.
  EXPECT_EQ(static_cast<uint8_t>(body[2] & 0xFE), 0x32);

  Locker::ContentInfo back;
  ASSERT_TRUE(Decode(body, back));
  EXPECT_EQ(back.mContentId, 42);
  EXPECT_EQ(back.mOwnerId, 1001);
  EXPECT_STREQ(back.mName.c_str(), "Theme_Park");
  ASSERT_EQ(back.mAttributes.size(), 1u);
  EXPECT_STREQ(back.mAttributes.at(0)->mValue.c_str(), "0123");
  ASSERT_NE(back.findSubContent("thumbnail"), nullptr);
  EXPECT_STREQ(back.findSubContent("thumbnail")->mUploadUrl.c_str(), "http://127.0.0.1:1/content/42/thumbnail");
  EXPECT_EQ(back.findSubContent("Thumbnail"), nullptr);
  EXPECT_EQ(back.mFourthCounter, 0xFFFFFFFFu);
}

TEST(LockerComponentTest, AnUnsetContentIdIsSentAsMinusOne) {
  Locker::GetContentInfoRequest request;
  request.mLockerType.set("Snapshot");
  Locker::GetContentInfoRequest seen;
  // A fresh request already holds -1; starting from 7 proves the value came from the decoded body.
  seen.mContentId = 7;
  ASSERT_TRUE(Decode(Encode(request), seen));
  EXPECT_EQ(seen.mContentId, -1);
}

TEST(LockerComponentTest, CancelLeavesAnIdOfOnlyTheTimedFlag) {
  JobScheduler scheduler;
  uint32_t slot = kJobTimedFlag;
  CancelLockerJob(scheduler, &slot);
  EXPECT_EQ(slot, kJobTimedFlag);
  // No job was scheduled under 5, yet the slot must still be cleared.
  slot = 5;
  CancelLockerJob(scheduler, &slot);
  EXPECT_EQ(slot, 0u);
}

}  // namespace
