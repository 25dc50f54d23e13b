#include "media/audio/audio_manager.h"

#include <gtest/gtest.h>

#include "framework/text/name_hash.h"

namespace {

TEST(AudioManagerTest, HashNameIsLowerCasedFnv1) {
  struct Case {
    const char* name;
    std::uint32_t hash;
  };
  // Reference values of 32-bit FNV-1 (multiply, then xor).
  for (Case c :
       {Case{"", 0x811C9DC5u}, Case{nullptr, 0u}, Case{"a", 0x050C5D7Eu}, Case{"foobar", 0x31F0B262u}}) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(AudioManager::HashName(c.name), c.hash);
  }
  EXPECT_EQ(AudioManager::HashName("Pause_All"), AudioManager::HashName("pause_all"));
  EXPECT_EQ(AudioManager::HashName("FOOBAR"), 0x31F0B262u);
  // Bytes above 0x7F enter sign-extended and are not folded, as everywhere
  // else names are hashed; a byte-wise lower-casing hash gives other ids.
  EXPECT_EQ(AudioManager::HashName("\xC3\x84"), 0x16769FD0u);
  EXPECT_EQ(AudioManager::HashName("\xC3\x84"), HashNameNoCase("\xC3\x84"));
}

TEST(AudioManagerTest, EventsReachTheTranscriptOnlyWhileTheEngineRuns) {
  AudioManager::Term();
  AudioManager::ClearTranscript();
  const std::uint32_t pause = AudioManager::HashName("Pause_All");
  AudioManager::PostGlobalEvent(pause);
  AudioManager::Flush();
  EXPECT_TRUE(AudioManager::Transcript().empty());

  ASSERT_TRUE(AudioManager::Init());
  AudioManager::PostGlobalEvent(0);
  AudioManager::PostGlobalEvent(AudioManager::kNoEvent);
  AudioManager::PostGlobalEvent(pause);
  AudioManager::Flush();
  AudioManager::Flush();
  using R = AudioManager::Record;
  const auto& t = AudioManager::Transcript();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].record, R::kEvent);
  EXPECT_EQ(t[0].id, pause);
  EXPECT_EQ(t[1].record, R::kRegisterGameObject);
  EXPECT_EQ(t[1].id, AudioManager::HashName("AudioManagerGameObject"));
  EXPECT_EQ(t[2].record, R::kRender);
  EXPECT_EQ(t[3].record, R::kRender);
  EXPECT_EQ(AudioManager::CountEvents(pause), 1);
  AudioManager::Term();
}

TEST(AudioManagerTest, TranscriptKeepsTheMostRecentEntriesAndCountsTheRest) {
  AudioManager::ClearTranscript();
  ASSERT_TRUE(AudioManager::Init());
  const std::size_t total = 3 * AudioManager::kTranscriptKeep + 17;
  for (std::size_t i = 0; i < total; ++i) AudioManager::PostGlobalEvent(static_cast<std::uint32_t>(i + 1));
  const auto& t = AudioManager::Transcript();
  EXPECT_GE(t.size(), AudioManager::kTranscriptKeep);
  EXPECT_LE(t.size(), 2 * AudioManager::kTranscriptKeep);
  EXPECT_EQ(AudioManager::DroppedTranscriptEntries() + t.size(), total);
  EXPECT_EQ(t.back().id, total);
  EXPECT_EQ(t.front().id, AudioManager::DroppedTranscriptEntries() + 1);
  EXPECT_EQ(AudioManager::CountEvents(1), 0);  // dropped
  EXPECT_EQ(AudioManager::CountEvents(static_cast<std::uint32_t>(total)), 1);
  AudioManager::ClearTranscript();
  EXPECT_TRUE(AudioManager::Transcript().empty());
  EXPECT_EQ(AudioManager::DroppedTranscriptEntries(), 0u);
  AudioManager::Term();
}

}  // namespace
