/*
 * Loads a small data object through the real loading path and checks the table, the parameter
 * values and what the sound kit recorded. The fixture registers the handler, starts the module and
 * then activates the data, so binding happens through the client's callback as it would in the
 * game. Tests read and set the live parameter through Tension, and judge sounds by the transcript.
 */
#include "gameplay/audio_events/game_audio_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/text/name_hash.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/dare_writer/dare_writer.h"

namespace sk = platform::soundkit;

namespace {

// Value 200 lies above Max 90, so binding has to clamp it. Events 0, 84 and -1 get no slot, and
// "Missing" names a parameter that is not listed, so that changer has no target.
const char* kEvents = R"(
  object Sounds DobGameAudioEvents {
    Events [
      { GameEvent 0 AudioEvent "Never_Bound" }
      { GameEvent 3 AudioEvent "Puzzle_Success"
        RtpcChangers [ { RtpcName "Tension" Value 30 Min 0 CoolDownTime 0.2 } ] }
      { GameEvent 12 AudioEvent "Play_Start"
        RtpcChangers [ { RtpcName "Tension" AbsoluteFlag 1 Value 100 } { RtpcName "Missing" Value 5 } ] }
      { GameEvent 84 AudioEvent "Past_The_Table" }
      { GameEvent -1 AudioEvent "Before_The_Table" }
    ]
    Rtpcs [ { Name "Tension" Rtpc "Music_Tension" DecayRate 50 Value 200 Min 10 Max 90 } ]
  }
)";

class GameAudioEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    sk::ResetTranscript();
    sk::SetInitialised(true);
    GameAudioEvents::RegisterHandler();
    // Start clears the table, so it has to run before the data is activated and bound.
    GameAudioEvents::Start();
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(kEvents, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
  }
  void TearDown() override {
    // Stop empties the table first, so no slot points into the block while it is unloaded.
    GameAudioEvents::Stop();
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    GameAudioEvents::UnregisterHandler();
    datamodel::UnbindDataTypes();
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }

  // Refers to the loaded object's own storage, which the module's slots also point at, so
  // assigning to it sets a test's starting value. Valid only while the block is loaded.
  static datamodel::DobAudioRtpc& Tension() {
    datamodel::DataObject* o = datamodel::FindDataObject("DobGameAudioEvents", "Sounds");
    auto* record = reinterpret_cast<datamodel::DobGameAudioEvents*>(o->mpData);
    return record->Rtpcs.In(o->resource->mpObjectsClone)[0];
  }
  static int Posts(const char* name) {
    int n = 0;
    for (const sk::CallRecord& r : sk::Transcript())
      n += r.call == sk::Call::kPostEvent && r.accepted && r.id == HashNameNoCase(name);
    return n;
  }
  static std::vector<float> SentTension() {
    std::vector<float> values;
    for (const sk::CallRecord& r : sk::Transcript()) {
      if (r.call == sk::Call::kSetRTPCValue && r.id == HashNameNoCase("Music_Tension"))
        values.push_back(r.values[0]);
    }
    return values;
  }

  // Load, Activate and Unload all get this buffer's address, so it must not be resized while
  // loaded.
  std::vector<uint8_t> block;
};

TEST_F(GameAudioEventsTest, BindingFillsOnlyTheSlotsInsideTheTableAndSendsClampedValues) {
  // 0 is never bound; 84 and -1 lie outside the 84 slots.
  EXPECT_EQ(GameAudioEvents::BoundCount(), 2);
  EXPECT_EQ(Tension().Value, 90.0f);
  EXPECT_EQ(SentTension(), std::vector<float>{90.0f});
  for (int n : {0, 84, -1, 83, 1000}) PlayGameAudioEvent(n);
  EXPECT_EQ(Posts("Never_Bound") + Posts("Past_The_Table") + Posts("Before_The_Table"), 0);
  // Its second changer has no target, and the event is posted all the same.
  PlayGameAudioEvent(12);
  EXPECT_EQ(Posts("Play_Start"), 1);
  EXPECT_EQ(GameAudioEvents::PostedCount(), 1);
}

TEST_F(GameAudioEventsTest, ChangersFireOncePerCoolDownAndValuesDecayToTheLowerLimit) {
  Tension().Value = 40.0f;
  PlayGameAudioEvent(3);
  PlayGameAudioEvent(3);  // within the 0.2 s cool-down: the parameter moves once
  EXPECT_EQ(Posts("Puzzle_Success"), 2);
  EXPECT_FLOAT_EQ(Tension().Value, 70.0f);
  // Five updates run out the cool-down and take 5 x 2 off the value, so 70 becomes 60 and the
  // changer may fire again.
  for (int i = 0; i < 5; ++i) GameAudioEvents::Update();  // 0.2 s
  EXPECT_FLOAT_EQ(Tension().Value, 60.0f);
  PlayGameAudioEvent(3);
  EXPECT_FLOAT_EQ(Tension().Value, 90.0f) << "relative change, held at the upper limit by the next update";
  // Absolute changers set the value; decay of 50/s brings it to 10 and it stays.
  PlayGameAudioEvent(12);
  EXPECT_FLOAT_EQ(Tension().Value, 100.0f);
  sk::ClearRecords();
  // The first update takes 100 to 98 and sends 90. Each later one drops by 2, so 10 is first sent
  // by update 41 and repeated up to the sixtieth.
  for (int i = 0; i < 60; ++i) GameAudioEvents::Update();
  EXPECT_FLOAT_EQ(Tension().Value, 10.0f);
  std::vector<float> sent = SentTension();
  ASSERT_EQ(sent.size(), 60u);
  EXPECT_FLOAT_EQ(sent[0], 90.0f);
  EXPECT_FLOAT_EQ(sent[1], 88.0f);
  EXPECT_FLOAT_EQ(sent.back(), 10.0f);
}

TEST_F(GameAudioEventsTest, AudioOffStillMovesValuesAndUnloadingClearsTheTable) {
  sk::SetInitialised(false);
  Tension().Value = 40.0f;
  // The changer still adds its 30 to the 40 set above, though no sound is posted.
  PlayGameAudioEvent(3);
  PlaySoundByName("Ding");
  EXPECT_FLOAT_EQ(Tension().Value, 70.0f);
  sk::SetInitialised(true);
  EXPECT_EQ(Posts("Puzzle_Success") + Posts("Ding"), 0);
  sk::ClearRecords();
  PlaySoundByName("Ding");
  PlaySoundByName("");
  ASSERT_EQ(sk::Transcript().size(), 1u) << "the empty name posts nothing";
  EXPECT_EQ(Posts("Ding"), 1);

  datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(GameAudioEvents::BoundCount(), 0);
  PlayGameAudioEvent(12);
  EXPECT_EQ(Posts("Play_Start"), 0);
  const uint32_t size = static_cast<uint32_t>(block.size());
  // Loading the same buffer again proves the handler still binds, and leaves TearDown a loaded
  // block to unload.
  ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
  ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
  EXPECT_EQ(GameAudioEvents::BoundCount(), 2);
}

}  // namespace
