#include "platform/soundkit/sound_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/soundkit/sound_kit.h"

namespace sk = platform::soundkit;

namespace {

// The display layer's dummy sound driver: a real device and its thread, no
// sound card. The test holds the thread off and takes the frames itself.
class SoundDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    wav_ = ::testing::TempDir() + "sound_device_test.wav";
    setenv("ZANVIL_AUDIO_WAV", wav_.c_str(), 1);
    sk::ResetTranscript();
    ASSERT_TRUE(sk::UseSoundDevice());
    sk::test::HoldSoundDevice(true);
    ASSERT_EQ(sk::kSuccess, sk::Init(sk::InitSettings(), sk::PlatformInitSettings()));
    const std::string bank = "xxxxtone Hum 440 10000\n";
    ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), nullptr));
  }
  void TearDown() override {
    sk::Term();
    sk::StopSoundDevice();
    unsetenv("ZANVIL_AUDIO_WAV");
    std::remove(wav_.c_str());
  }

  // The samples of the WAV sink, once the kit is down.
  std::vector<int16_t> WavSamples() {
    sk::Term();
    std::vector<int16_t> samples;
    std::FILE* f = std::fopen(wav_.c_str(), "rb");
    if (f == nullptr) return samples;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 44, SEEK_SET);
    samples.resize(static_cast<size_t>(size - 44) / 2);
    if (std::fread(samples.data(), 2, samples.size(), f) != samples.size()) samples.clear();
    std::fclose(f);
    return samples;
  }

  std::string wav_;
};

// The device plays what the WAV sink gets, sample for sample, volumes
// applied; it waits for its lead first.
TEST_F(SoundDeviceTest, DevicePlaysTheMixOfTheSinkOnceItsLeadIsQueued) {
  ASSERT_TRUE(sk::SetRTPCValue(sk::GetIDFromString("sfx_volume_slider"), 50.0f));
  ASSERT_NE(0u, sk::PostEvent(sk::GetIDFromString("Hum"), 1));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio(1920));
  // Short of the lead: silence, and nothing is taken.
  EXPECT_EQ(sk::test::PullFromSoundDevice(1024), std::vector<int16_t>(2048, 0));
  EXPECT_EQ(sk::test::QueuedDeviceFrames(), 1920u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sk::kSuccess, sk::RenderAudio(1920));
  const std::vector<int16_t> played = sk::test::PullFromSoundDevice(4 * 1920);
  const std::vector<int16_t> wav = WavSamples();
  ASSERT_EQ(wav.size(), 2u * 4 * 1920);
  EXPECT_EQ(played, wav);
  int peak = 0;
  for (int16_t s : played) peak = std::max(peak, std::abs(int{s}));
  EXPECT_GT(peak, 1000);
  EXPECT_LT(peak, 16500);  // half the full tone's level
  // Run dry, it waits for its lead again.
  EXPECT_EQ(sk::test::PullFromSoundDevice(16), std::vector<int16_t>(32, 0));
}

// A game that ran ahead of the device loses its oldest frames, not the sound
// of now.
TEST_F(SoundDeviceTest, TheQueueKeepsTheNewestHalfSecond) {
  ASSERT_NE(0u, sk::PostEvent(sk::GetIDFromString("Hum"), 1));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio(sk::kSinkRate));
  EXPECT_EQ(sk::test::QueuedDeviceFrames(), sk::kDeviceMostFrames);
  const std::vector<int16_t> played = sk::test::PullFromSoundDevice(sk::kDeviceMostFrames);
  const std::vector<int16_t> wav = WavSamples();
  ASSERT_EQ(wav.size(), 2u * sk::kSinkRate);
  EXPECT_EQ(played, std::vector<int16_t>(wav.end() - 2 * sk::kDeviceMostFrames, wav.end()));
}

}  // namespace
