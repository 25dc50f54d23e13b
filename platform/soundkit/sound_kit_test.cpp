#include "platform/soundkit/sound_kit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sk = platform::soundkit;

namespace {

TEST(SoundKit, RecordsCallsAndRefusesWhileDown) {
  sk::ResetTranscript();
  sk::SetInitialised(false);
  EXPECT_EQ(sk::kInvalidPlayingId, sk::PostEvent(7, 1));
  sk::SetInitialised(true);
  EXPECT_EQ(1u, sk::PostEvent(7, 1));
  EXPECT_EQ(2u, sk::PostEvent(8, 1));
  EXPECT_EQ(sk::kInvalidPlayingId, sk::PostEvent(0, 1));
  EXPECT_TRUE(sk::SetRTPCValue(99, 42.5f, 1));
  EXPECT_TRUE(sk::RegisterGameObj(5, "CollisionSFX"));
  EXPECT_FALSE(sk::SetPosition(5, NAN, 0, 0));
  EXPECT_TRUE(sk::UnregisterGameObj(5));
  EXPECT_FALSE(sk::UnregisterGameObj(5));
  sk::StopPlayingID(2);

  const auto& t = sk::Transcript();
  ASSERT_EQ(10u, t.size());
  EXPECT_FALSE(t[0].accepted);
  EXPECT_EQ(8u, t[2].id);
  EXPECT_EQ(2u, t[2].result);
  EXPECT_EQ(sk::Call::kSetRTPCValue, t[4].call);
  EXPECT_FLOAT_EQ(42.5f, t[4].values[0]);
  EXPECT_EQ("CollisionSFX", t[5].name);
  EXPECT_FALSE(t[6].accepted);
  EXPECT_FALSE(t[8].accepted);
  EXPECT_EQ(sk::Call::kStopPlayingID, t[9].call);
  sk::SetInitialised(false);
  sk::ResetTranscript();
}

TEST(SoundKit, TranscriptKeepsTheMostRecentRecordsAndCountsTheRest) {
  sk::ResetTranscript();
  sk::SetInitialised(true);
  const size_t total = 3 * sk::kTranscriptKeep + 17;
  for (size_t i = 0; i < total; ++i) sk::PostEvent(static_cast<uint32_t>(i + 1), 1);
  const auto& t = sk::Transcript();
  EXPECT_GE(t.size(), sk::kTranscriptKeep);
  EXPECT_LE(t.size(), 2 * sk::kTranscriptKeep);
  EXPECT_EQ(sk::DroppedRecords() + t.size(), total);
  EXPECT_EQ(t.back().id, total);
  EXPECT_EQ(t.back().result, total);  // playing ids go on counting
  EXPECT_EQ(t.front().id, sk::DroppedRecords() + 1);
  sk::SetInitialised(false);
  sk::ResetTranscript();
  EXPECT_TRUE(sk::Transcript().empty());
  EXPECT_EQ(sk::DroppedRecords(), 0u);
}

}  // namespace
