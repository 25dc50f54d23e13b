/*
 * Feeds encoded challenge lists straight into a component and counts what reaches its handler. One
 * response is built and encoded once, and the same bytes are then sent with no handler set, under
 * a foreign notification id, under the right id and cut in half. Seen is the handler's object; its
 * call count shows after each later step whether the handler ran.
 */
#include "service/challenges/challenges_component.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

std::vector<uint8_t> Encode(Tdf& object) {
  RawBuffer buffer;
  buffer.allocate(256, true, kGroupDefault);
  Zevu2Encoder encoder;
  EXPECT_TRUE(encoder.encode(object, &buffer));
  return std::vector<uint8_t>(buffer.head(), buffer.head() + buffer.datasize());
}

// The counts and the title are overwritten by each call, not added up; an empty list sets
// challenges to 0 but leaves entries and title from the call before.
struct Seen {
  int calls = 0;
  int challenges = 0;
  int entries = 0;
  std::string title;
  static void Handle(void* s, const ZanvilChallenges::ZanvilChallengesGetResponse& r) {
    auto* seen = static_cast<Seen*>(s);
    ++seen->calls;
    seen->challenges = static_cast<int>(r.mChallenges.size());
    if (r.mChallenges.size() > 0) {
      seen->entries = static_cast<int>(r.mChallenges.at(0)->mEntries.size());
      seen->title = r.mChallenges.at(0)->mTitle.c_str();
    }
  }
};

TEST(ChallengesComponentTest, OnlyUpdatedChallengesThatDecodeReachTheHandler) {
  ZanvilChallengesComponent component(nullptr);
  EXPECT_STREQ(component.getNotificationName(0), "UpdatedChallenges");
  // The low 16 bits of the code are the component id: 0x093A is 2362.
  EXPECT_STREQ(component.getErrorName(0x1093A), "ZANVILCHALLENGES_ERR_UNKNOWN");
  ZanvilChallenges::ZanvilChallengesGetResponse response;
  ZanvilChallenges::ZanvilChallenge* challenge = response.mChallenges.pull_back();
  ASSERT_NE(challenge, nullptr);
  challenge->mId = 7;
  challenge->mTitle.set("Longest bridge");
  for (int i = 0; i < 8; ++i) *challenge->mEntries.pull_back() = 100 + i;
  const std::vector<uint8_t> body = Encode(response);
  // Before a handler is set the list is decoded and dropped.
  component.onNotification(0, body.data(), static_cast<uint32_t>(body.size()));
  Seen seen;
  ZanvilChallengesComponent::Handler handler;
  // The component only calls the invoker; this one passes object to member, so all three fields
  // have to be set for Handle to run.
  handler.invoker = &InvokeMemberNotificationHandler<ZanvilChallenges::ZanvilChallengesGetResponse>;
  handler.object = &seen;
  handler.member = &Seen::Handle;
  component.setNotificationHandler(handler);
  component.onNotification(1, body.data(), static_cast<uint32_t>(body.size()));  // not ours
  EXPECT_EQ(seen.calls, 0);
  component.onNotification(0, body.data(), static_cast<uint32_t>(body.size()));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.challenges, 1);
  EXPECT_EQ(seen.entries, 8);  // the game keeps six; the wire keeps all
  EXPECT_EQ(seen.title, "Longest bridge");
  const std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(body.size() / 2));
  component.onNotification(0, cut.data(), static_cast<uint32_t>(cut.size()));
  EXPECT_EQ(seen.calls, 1);  // a cut list is no list
}

}  // namespace
}  // namespace Vexil
