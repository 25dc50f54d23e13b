/*
 * Drives the link through the installed sink pointer and reads the sound kit's transcript to see
 * what got through. The fixture empties the transcript, brings the kit up and installs the link
 * before each test, then undoes this afterwards.
 */
#include "boot/startup/collision_sound_link.h"

#include <gtest/gtest.h>

#include "media/audio/audio_manager.h"
#include "physics/manager/collision_sound_sink.h"
#include "platform/soundkit/sound_kit.h"

namespace sk = platform::soundkit;

namespace {

class CollisionSoundLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sk::ResetTranscript();
    sk::SetInitialised(true);
    InstallCollisionSoundLink();
  }
  void TearDown() override {
    RemoveCollisionSoundLink();
    // The removal above skips a sink that is not the link's own, so this clears one a test left
    // installed.
    InstallCollisionSoundSink(nullptr);
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }
};

TEST_F(CollisionSoundLinkTest, PostsOnTheObjectsSoundIdAndSetsItsVolume) {
  CollisionSoundSink* sink = GetCollisionSoundSink();
  ASSERT_NE(nullptr, sink);
  const uint32_t thud = sink->EventId("Thud");
  // "Thud" and "thud" must give the same id, whichever case the caller uses.
  EXPECT_EQ(AudioManager::HashName("thud"), thud);
  EXPECT_TRUE(sink->PostEvent(thud, 4200));
  sink->SetVolume(4200, 37.5f);
  ASSERT_EQ(2u, sk::Transcript().size());
  EXPECT_EQ(sk::Call::kPostEvent, sk::Transcript()[0].call);
  EXPECT_EQ(thud, sk::Transcript()[0].id);
  EXPECT_EQ(4200u, sk::Transcript()[0].gameObject);
  EXPECT_EQ(sk::Call::kSetRTPCValue, sk::Transcript()[1].call);
  EXPECT_EQ(AudioManager::HashName("Collision_SFX_Volume"), sk::Transcript()[1].id);
  EXPECT_FLOAT_EQ(37.5f, sk::Transcript()[1].values[0]);
}

TEST_F(CollisionSoundLinkTest, NothingReachesASoundKitThatIsDownOrAnEmptyEvent) {
  CollisionSoundSink* sink = GetCollisionSoundSink();
  EXPECT_FALSE(sink->PostEvent(sink->EventId(""), 1));
  EXPECT_FALSE(sink->PostEvent(0, 1));
  // The next post uses a named event, so its refusal tests the kit's state rather than the id
  // check.
  sk::SetInitialised(false);
  EXPECT_FALSE(sink->PostEvent(sink->EventId("thud"), 1));
  sink->SetVolume(1, 50.0f);
  EXPECT_TRUE(sk::Transcript().empty());
}

TEST_F(CollisionSoundLinkTest, RemovingLeavesAnotherSinkInPlace) {
  struct Other : CollisionSoundSink {
    uint32_t EventId(const char*) override { return 0; }
    bool PostEvent(uint32_t, uint32_t) override { return false; }
    void SetVolume(uint32_t, float) override {}
  } other;
  InstallCollisionSoundSink(&other);
  RemoveCollisionSoundLink();
  EXPECT_EQ(&other, GetCollisionSoundSink());
  // The other sink is a local, so the pointer must be cleared before it leaves scope; TearDown
  // runs too late for that.
  InstallCollisionSoundSink(nullptr);
}

}  // namespace
