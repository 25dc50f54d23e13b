/*
 * Takes the ambience manager through Init, Start, one render and update with null arguments, and
 * Stop, and checks its two emitter objects against the audio manager's count and the sound kit's
 * transcript.
 */
#include "gameplay/ambience/sound_ambience.h"

#include <gtest/gtest.h>

#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"

namespace {

namespace sk = platform::soundkit;

// The two emitters are separate sound objects from Start to Stop, and
// whatever the audio manager counted for them is counted off again.
TEST(SoundAmbience, EmittersAreRegisteredFromStartToStop) {
  sk::ResetTranscript();
  sk::SetInitialised(true);
  SoundAmbienceManager& m = SoundAmbienceManager::Get();
  // Counts are compared with this baseline, so objects registered before the test do not matter.
  const int before = AudioManager::RegisteredObjects();
  ASSERT_EQ(m.Init(nullptr), ModuleResult::Done);
  ASSERT_EQ(m.Start(), ModuleResult::Done);
  EXPECT_EQ(m.VolumeParameter(), AudioManager::HashName("Volume"));
  EXPECT_NE(m.EmitterObject(0), 0u);
  EXPECT_NE(m.EmitterObject(0), m.EmitterObject(1));
  EXPECT_EQ(AudioManager::RegisteredObjects(), before + 2);
  // Kept because Stop zeroes the emitter's id, and the transcript search below needs the old one.
  const uint32_t first = m.EmitterObject(0);
  m.RenderView(nullptr, nullptr);
  m.Update(nullptr);
  EXPECT_EQ(m.BoxCount(), 0);
  ASSERT_EQ(m.Stop(), ModuleResult::Done);
  EXPECT_EQ(m.EmitterObject(0), 0u);
  EXPECT_EQ(AudioManager::RegisteredObjects(), before);
  bool unregistered = false;
  for (const sk::CallRecord& r : sk::Transcript())
    unregistered |= r.call == sk::Call::kUnregisterGameObj && r.gameObject == first;
  EXPECT_TRUE(unregistered);
  sk::SetInitialised(false);
  sk::ResetTranscript();
}

}  // namespace
