#include "platform/soundkit/sound_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

// A source that plays a constant level for a given number of frames.
class ConstantSource : public sk::SourcePlugin {
 public:
  ConstantSource(uint32_t rate, uint32_t channels, int16_t level, uint32_t frames)
      : rate_(rate), channels_(channels), level_(level), left_(frames) {}
  bool Init(sk::SourceFormat* format) override {
    format->sampleRate = rate_;
    format->channels = channels_;
    return true;
  }
  uint32_t Execute(int16_t* samples, uint32_t frames) override {
    const uint32_t n = std::min(frames, left_);
    for (uint32_t i = 0; i < n * channels_; ++i) samples[i] = level_;
    left_ -= n;
    return n;
  }

 private:
  uint32_t rate_, channels_;
  int16_t level_;
  uint32_t left_;
};

struct SourceSpec {
  uint32_t rate, channels;
  int16_t level;
  uint32_t frames;
};

sk::SourcePlugin* MakeSource(void* context) {
  const auto* s = static_cast<const SourceSpec*>(context);
  return new ConstantSource(s->rate, s->channels, s->level, s->frames);
}

class SoundKitEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    sk::ResetTranscript();
    sk::test::ForgetSources();
    ASSERT_EQ(sk::kSuccess, sk::Init(sk::InitSettings(), sk::PlatformInitSettings()));
  }
  void TearDown() override {
    sk::Term();
    sk::test::ForgetSources();
    unsetenv("ZANVIL_AUDIO_WAV");
  }
};

TEST_F(SoundKitEngine, SourcesMixIntoTheStereoSinkAtItsRate) {
  // A stereo source at the sink's rate and a mono one at half of it, which
  // is stretched and sent to both sides.
  SourceSpec stereo{48000, 2, 1000, 100000};
  SourceSpec mono{24000, 1, 300, 100000};
  ASSERT_EQ(sk::kSuccess, sk::RegisterSourcePlugin(7, &MakeSource, &stereo));
  ASSERT_EQ(sk::kSuccess, sk::RegisterSourcePlugin(8, &MakeSource, &mono));
  sk::BindEventToSource(70, 7);
  sk::BindEventToSource(80, 8);
  ASSERT_NE(0u, sk::PostEvent(70, 1));
  ASSERT_NE(0u, sk::PostEvent(80, 2));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  const std::vector<int16_t>& mix = sk::test::LastMix();
  ASSERT_EQ(mix.size(), 2 * sk::kFramesPerRender);
  for (size_t i = 0; i < mix.size(); ++i) ASSERT_EQ(1300, mix[i]) << i;
}

// The game's volume sliders scale their own bus only, and only when set for
// every game object.
TEST_F(SoundKitEngine, VolumeSlidersScaleTheirBus) {
  SourceSpec effect{48000, 2, 1000, 1000000};
  SourceSpec music{48000, 2, 300, 1000000};
  ASSERT_EQ(sk::kSuccess, sk::RegisterSourcePlugin(7, &MakeSource, &effect));
  ASSERT_EQ(sk::kSuccess, sk::RegisterSourcePlugin(8, &MakeSource, &music));
  sk::BindEventToSource(70, 7);
  sk::BindEventToSource(80, 8);
  sk::PostEvent(70, 1);
  sk::PostEvent(80, 2, 0xF00);
  const uint32_t sfx = sk::GetIDFromString("sfx_volume_slider");
  const uint32_t musicSlider = sk::GetIDFromString("music_volume_slider");
  struct Step {
    uint32_t parameter;
    float value;
    sk::GameObjectId object;
    int16_t mixed;
  } steps[] = {{sfx, 50, sk::kInvalidGameObject, 800},
               {musicSlider, 0, sk::kInvalidGameObject, 500},
               {sfx, 0, 1, 500},  // one object's value is not the slider
               {sfx, 250, sk::kInvalidGameObject, 1000}};
  for (const Step& step : steps) {
    sk::SetRTPCValue(step.parameter, step.value, step.object);
    ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
    EXPECT_EQ(step.mixed, sk::test::LastMix()[0]) << step.value;
  }
}

TEST_F(SoundKitEngine, ASourceThatRunsDryEndsItsEventAndSaturates) {
  SourceSpec loud{48000, 2, 30000, 1500};
  ASSERT_EQ(sk::kSuccess, sk::RegisterSourcePlugin(9, &MakeSource, &loud));
  sk::BindEventToSource(90, 9);
  sk::PostEvent(90, 4);
  sk::PostEvent(90, 4);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(32767, sk::test::LastMix()[0]);
  EXPECT_TRUE(sk::GetIsGameObjectActive(4));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());  // 476 frames left, then silence
  EXPECT_EQ(32767, sk::test::LastMix()[2 * 475]);
  EXPECT_EQ(0, sk::test::LastMix()[2 * 476]);
  EXPECT_FALSE(sk::GetIsGameObjectActive(4));
}

TEST_F(SoundKitEngine, TheWavSinkHoldsEveryRenderedFrame) {
  sk::Term();
  const std::string path = ::testing::TempDir() + "soundkit_sink.wav";
  setenv("ZANVIL_AUDIO_WAV", path.c_str(), 1);
  ASSERT_EQ(sk::kSuccess, sk::Init(sk::InitSettings(), sk::PlatformInitSettings()));
  SourceSpec tone{48000, 1, -200, 5000};
  sk::RegisterSourcePlugin(3, &MakeSource, &tone);
  sk::BindEventToSource(30, 3);
  sk::PostEvent(30, 1);
  for (int i = 0; i < 3; ++i) sk::RenderAudio();
  sk::Term();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t header[44];
  ASSERT_EQ(44u, std::fread(header, 1, 44, f));
  int16_t first[2];
  ASSERT_EQ(2u, std::fread(first, 2, 2, f));
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(0, std::memcmp(header, "RIFF", 4));
  EXPECT_EQ(0, std::memcmp(header + 8, "WAVEfmt ", 8));
  auto u32 = [&](int at) {
    return header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24;
  };
  EXPECT_EQ(48000, u32(24));
  EXPECT_EQ(2, header[22]);
  EXPECT_EQ(3 * 1024 * 4, u32(40));
  EXPECT_EQ(44 + 3 * 1024 * 4, size);
  EXPECT_EQ(-200, first[0]);
  EXPECT_EQ(-200, first[1]);
}

TEST_F(SoundKitEngine, BanksAreKnownByTheirFirstFourBytes) {
  const uint8_t bank[] = {0x78, 0x56, 0x34, 0x12, 'x'};
  sk::BankId id = 0;
  EXPECT_EQ(sk::kSuccess, sk::LoadBank(bank, sizeof bank, &id));
  EXPECT_EQ(0x12345678u, id);
  EXPECT_EQ(sk::kBankAlreadyLoaded, sk::LoadBank(bank, sizeof bank, &id));
  EXPECT_EQ(sk::kFail, sk::LoadBank(bank, 3, &id));
  EXPECT_EQ(sk::kSuccess, sk::UnloadBank(0x12345678u));
  EXPECT_EQ(sk::kFail, sk::UnloadBank(0x12345678u));
  EXPECT_TRUE(sk::LoadedBanks().empty());
}

// A bank's tone lines make their events audible: the tone fills the mix
// for its length and ends; malformed or out-of-range lines bind nothing,
// and the binding goes with the bank.
TEST_F(SoundKitEngine, BankTonesPlayTheirEventsUntilTheBankUnloads) {
  const std::string text =
      "xxxx# demo bank\ntone GUI_Select 1000 20\ntone Too_Low 5 20\ntone Broken 440\ntone Long 440 99999\n";
  std::vector<uint8_t> bank(text.begin(), text.end());
  bank[0] = 0x21, bank[1] = 0x43, bank[2] = 0x65, bank[3] = 0x07;
  sk::BankId id = 0;
  ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), &id));
  auto loudest = [] {
    int peak = 0;
    for (int16_t v : sk::test::LastMix()) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
  };
  for (const char* silent : {"Too_Low", "Broken", "Long", "Unbound"}) {
    sk::PostEvent(sk::GetIDFromString(silent), 1);
    ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
    EXPECT_EQ(0, loudest()) << silent;
  }
  sk::PostEvent(sk::GetIDFromString("gui_select"), 1);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());  // 20 ms is 960 frames of the 1024
  EXPECT_GT(loudest(), 8000);
  EXPECT_EQ(0, sk::test::LastMix()[2 * 1000]);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(0, loudest());
  ASSERT_EQ(sk::kSuccess, sk::UnloadBank(id));
  sk::PostEvent(sk::GetIDFromString("GUI_Select"), 1);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(0, loudest());
}

// A chord sounds for its length and ends; music plays on, beat after beat,
// quieter than a tone, until its event is stopped. Malformed lines bind
// nothing.
TEST_F(SoundKitEngine, ChordsEndAndMusicLoopsUntilStopped) {
  const std::string text =
      "xxxxchord Ding 30 523 659 784\nmusic Tune 120 4 131 175\nchord One_Pitch 30 440\n"
      "music No_Roots 120 4\nmusic Fast 900 4 131\nchord Bad_Pitch 30 440 5\n";
  std::vector<uint8_t> bank(text.begin(), text.end());
  ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), nullptr));
  auto loudest = [] {
    int peak = 0;
    for (int16_t v : sk::test::LastMix()) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
  };
  for (const char* silent : {"One_Pitch", "No_Roots", "Fast", "Bad_Pitch"}) {
    const sk::PlayingId playing = sk::PostEvent(sk::GetIDFromString(silent), 1);
    EXPECT_FALSE(sk::IsSounding(playing)) << silent;
    ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
    EXPECT_EQ(0, loudest()) << silent;
  }
  const sk::PlayingId ding = sk::PostEvent(sk::GetIDFromString("Ding"), 1);
  EXPECT_TRUE(sk::IsSounding(ding));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio(1440));  // 30 ms
  EXPECT_GT(loudest(), 8000);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(0, loudest());

  const uint32_t tune = sk::GetIDFromString("Tune");
  ASSERT_TRUE(sk::IsSounding(sk::PostEvent(tune, 2)));
  // Ten seconds on, each half-second beat still rings, below a tone's level.
  for (int beat = 0; beat < 20; ++beat) {
    ASSERT_EQ(sk::kSuccess, sk::RenderAudio(24000));
    EXPECT_GT(loudest(), 1500) << beat;
    EXPECT_LT(loudest(), 5000) << beat;
  }
  ASSERT_EQ(sk::kSuccess, sk::ExecuteActionOnEvent(tune, 0, 2, 0, 4));
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(0, loudest());
}

// A stop line ends the hum on the object it is posted on, within the fade,
// and leaves the same hum on another object ringing.
TEST_F(SoundKitEngine, AStopEventEndsItsToneOnlyOnItsObject) {
  const std::string text = "xxxxtone Hum 330 10000\nstop Hum_Stop Hum\nstop Broken\n";
  std::vector<uint8_t> bank(text.begin(), text.end());
  ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), nullptr));
  auto loudest = [](size_t from) {
    int peak = 0;
    const std::vector<int16_t>& mix = sk::test::LastMix();
    for (size_t i = from; i < mix.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(mix[i])));
    return peak;
  };
  const uint32_t hum = sk::GetIDFromString("Hum");
  sk::PostEvent(hum, 5);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_GT(loudest(0), 8000);
  sk::PostEvent(sk::GetIDFromString("Hum_Stop"), 6);  // nothing of its own plays there
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_GT(loudest(0), 8000);
  sk::PostEvent(sk::GetIDFromString("hum_stop"), 5);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(0, loudest(2 * 240));  // 5 ms is 240 frames
  sk::PostEvent(hum, 5);
  sk::PostEvent(hum, 7);
  sk::PostEvent(sk::GetIDFromString("Hum_Stop"), 5);
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_GT(loudest(2 * 240), 8000);
  sk::ExecuteActionOnEvent(hum, 0, sk::kInvalidGameObject, 0, 0);
}

// A switch container: a tone line with a switch group and state sounds on
// objects in that state, others (and an object let go of) take the plain one.
TEST_F(SoundKitEngine, SwitchedTonesFollowTheObjectsSwitchState) {
  const std::string text =
      "xxxxtone Bell 500 100\ntone Bell 2000 100 note_pitch c4\ntone Bell 3000 100 note_pitch\n";
  std::vector<uint8_t> bank(text.begin(), text.end());
  ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), nullptr));
  // Sign changes of the left channel over one render: 1024 frames at 48 kHz
  // hold about 43 per 1000 Hz.
  auto crossings = [] {
    const std::vector<int16_t>& mix = sk::test::LastMix();
    int n = 0;
    for (size_t i = 2; i < mix.size(); i += 2) n += (mix[i - 2] < 0) != (mix[i] < 0);
    return n;
  };
  const uint32_t bell = sk::GetIDFromString("Bell");
  const uint32_t group = sk::GetIDFromString("note_pitch");
  ASSERT_TRUE(sk::RegisterGameObj(5, "note"));
  auto heard = [&] {
    sk::PostEvent(bell, 5);
    EXPECT_EQ(sk::kSuccess, sk::RenderAudio());
    const int n = crossings();
    sk::ExecuteActionOnEvent(bell, 0, 5, 0, 0);
    return n;
  };
  EXPECT_NEAR(heard(), 21, 3);
  sk::SetSwitch(group, sk::GetIDFromString("C4"), 5);
  EXPECT_NEAR(heard(), 85, 3);
  sk::SetSwitch(group, sk::GetIDFromString("d4"), 5);  // no tone for that state
  EXPECT_NEAR(heard(), 21, 3);
  sk::SetSwitch(group, sk::GetIDFromString("c4"), 5);
  ASSERT_TRUE(sk::UnregisterGameObj(5));
  EXPECT_NEAR(heard(), 21, 3);
}

std::vector<uint32_t> gBeats;
void RecordBeat(uint32_t type, const sk::CallbackInfo& info) {
  gBeats.push_back(type);
  // A listener may start a note from the callback, and stop the music.
  if (type == 0x100) sk::PostEvent(sk::GetIDFromString("Note"), 9);
  if (gBeats.size() > 6) sk::StopPlayingID(info.playingId);
}

// A tempo line gives a music event its beat: entry once, a bar before each
// bar's first beat, each beat in the render whose frames it starts in, only
// the kinds the flags ask for; stopping the music from a callback ends them.
TEST_F(SoundKitEngine, BankTempoReportsBeatsAndBarsOfTheMusic) {
  const std::string text = "xxxxtempo Music 600 2\ntempo Fast 601 2\ntempo NoBar 120 0\ntone Note 500 50\n";
  std::vector<uint8_t> bank(text.begin(), text.end());
  ASSERT_EQ(sk::kSuccess, sk::LoadBank(bank.data(), static_cast<uint32_t>(bank.size()), nullptr));
  gBeats.clear();
  for (const char* no_tempo : {"Fast", "NoBar"}) sk::PostEvent(sk::GetIDFromString(no_tempo), 1, 0xF00, &RecordBeat);
  sk::PostEvent(sk::GetIDFromString("music"), 1, 0x100, &RecordBeat);  // beats only
  ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(gBeats, (std::vector<uint32_t>{0x100}));
  sk::ResetTranscript();
  gBeats.clear();

  // 600 a minute is a beat every 4800 frames; a render is 1024 frames.
  sk::PostEvent(sk::GetIDFromString("Music"), 1, 0xF00, &RecordBeat);
  std::vector<std::vector<uint32_t>> perRender;
  std::vector<int> peaks;
  for (int i = 0; i < 12; ++i) {
    gBeats.clear();
    ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
    perRender.push_back(gBeats);
    int peak = 0;
    for (int16_t v : sk::test::LastMix()) peak = std::max(peak, std::abs(static_cast<int>(v)));
    peaks.push_back(peak);
  }
  using V = std::vector<uint32_t>;
  EXPECT_EQ(perRender[0], (V{0x400, 0x200, 0x100}));
  EXPECT_EQ(perRender[4], (V{0x100}));  // frames 4096..5119 hold 4800
  EXPECT_EQ(perRender[9], (V{0x200, 0x100}));
  for (int i : {1, 2, 3, 5, 6, 7, 8, 10, 11}) EXPECT_TRUE(perRender[i].empty()) << i;
  // The note posted from the first beat sounds from the next render on.
  EXPECT_EQ(0, peaks[0]);
  EXPECT_GT(peaks[1], 8000);
  gBeats.assign(6, 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sk::kSuccess, sk::RenderAudio());
  EXPECT_EQ(gBeats.size(), 7u);  // stopped by its own callback
}

TEST(SoundKitMemory, PoolsHandOutAlignedBlocksUntilEmpty) {
  ASSERT_EQ(sk::kSuccess, sk::MemoryInit(2));
  const sk::PoolId pool = sk::CreatePool(nullptr, 3 * 40, 40, 9, 2048);
  ASSERT_NE(sk::kInvalidPool, pool);
  void* blocks[3];
  for (void*& b : blocks) {
    b = sk::GetBlock(pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 2048);
  }
  EXPECT_EQ(nullptr, sk::GetBlock(pool));
  EXPECT_EQ(sk::kSuccess, sk::ReleaseBlock(pool, blocks[1]));
  EXPECT_EQ(blocks[1], sk::GetBlock(pool));
  EXPECT_NE(sk::kInvalidPool, sk::CreatePool(nullptr, 8, 8, 9, 0));
  EXPECT_EQ(sk::kInvalidPool, sk::CreatePool(nullptr, 8, 8, 9, 0));  // two pools at most
  sk::MemoryTerm();
  EXPECT_EQ(0, sk::test::PoolCount());
}

}  // namespace
