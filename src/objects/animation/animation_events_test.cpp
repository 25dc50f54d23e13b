/*
 * Checks that a playing motion's key frames switch effect links and post sound events. The fixture
 * builds a small bank from text, loads it in place and installs a finder, a recording link object
 * and the sound kit's transcript. Each test then drives the player, or the listening process
 * directly, and reads what was recorded. Setup and teardown mirror each other because the finder,
 * the links and the sound kit state are global.
 */
#include "objects/animation/animation_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "framework/text/name_hash.h"
#include "objects/vfx/effect_links.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

namespace sk = platform::soundkit;

const char* kBank = R"(
  object Bank DobMotionBank { Motions [
    { MotionName "Wave" Entries [ {
        Orvi [ { OefName "sparkle" KeyFrames [ { KeyFrameTime 0.21 On 1 } { KeyFrameTime 0.61 On 0 } ] } ]
        Wwise [ { EventName "Whoosh" KeyFrames [ { KeyFrameTime 0.5 } ] } ] } ] }
    { MotionName "Still" Entries [ { } ] }
  ] }
)";

// Matches by name hash and hands back the first entry of the motion together with the block its
// relative arrays resolve against. "Still" is found too, since its entry list holds one empty
// entry; a key that is not in the bank gives null.
const datamodel::DobMotionBankEntry* FindInBank(uint32_t key, const datamodel::StoredBlock** block) {
  datamodel::DataObject* o = datamodel::FindDataObject("DobMotionBank", "Bank");
  if (o == nullptr) return nullptr;
  *block = &o->resource->mpObjectsClone;
  const auto* bank = reinterpret_cast<const datamodel::DobMotionBank*>(o->mpData);
  const datamodel::DobMotionBankContainer* motions = bank->Motions.In(**block);
  for (uint32_t i = 0; i < bank->Motions.count; ++i) {
    if (motions[i].MotionName.hash == key && motions[i].Entries.count > 0)
      return motions[i].Entries.In(**block);
  }
  return nullptr;
}

struct Links : EffectLinks {
  // Handles count up from 1, so the first request shows as "1" in the recorded switches. A zero
  // hash gets 0, the value Release leaves out of its count.
  uint32_t RequestByHash(uint32_t hash) override { return hash != 0 ? ++handles : 0; }
  void SetActive(uint32_t handle, bool on, uint32_t, float) override {
    switches.push_back(std::to_string(handle) + (on ? " on" : " off"));
  }
  void Release(uint32_t handle) override { released += handle != 0; }
  uint32_t handles = 0;
  int released = 0;
  std::vector<std::string> switches;
};

class AnimationEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    std::string error;
    // The bank is loaded and activated inside `block` itself, so the fixture keeps that buffer
    // until TearDown unloads it.
    ASSERT_TRUE(dare_writer::BuildDare(kBank, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
    SetMotionEventsFinder(&FindInBank);
    SetEffectLinks(&links);
    sk::ResetTranscript();
    sk::SetInitialised(true);
    wave.key = HashNameNoCase("Wave");
    still.key = HashNameNoCase("Still");
    player.key = 1;
    player.AddListener(&process);
  }
  void TearDown() override {
    // Unbinding makes the process release its effect handles through the links, so it has to run
    // before the links are cleared.
    player.UnbindListeners();
    SetEffectLinks(nullptr);
    SetMotionEventsFinder(nullptr);
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }
  // Counts over the whole transcript since SetUp, so a later check that still expects 1 proves
  // that no new event was posted.
  static int Whooshes() {
    int n = 0;
    for (const sk::CallRecord& r : sk::Transcript())
      n += r.call == sk::Call::kPostEvent && r.id == HashNameNoCase("Whoosh");
    return n;
  }

  std::vector<uint8_t> block;
  Links links;
  AnimMotion wave, still;
  AnimPlayer player;
  AnimationEventsProcess process;
};

TEST_F(AnimationEventsTest, KeyFramesFireOnceInTheLastThirtiethOfASecond) {
  // Starting the motion makes the record and switches its effect off at once, hence "1 off" before
  // time moves.
  player.SetMotion(&wave, 10.0f, false);
  ASSERT_EQ(process.RecordCount(), 1);
  EXPECT_EQ(links.switches, std::vector<std::string>{"1 off"});
  // Updates of 40 ms: each key frame falls into exactly one window.
  for (int i = 1; i <= 20; ++i) player.Advance(10.0f + 0.04f * static_cast<float>(i));
  EXPECT_EQ(Whooshes(), 1);
  EXPECT_EQ(links.switches, (std::vector<std::string>{"1 off", "1 on", "1 off"}));
  EXPECT_NE(process.SoundObject(), 0u);

  // A step that jumps past a key frame by more than 1/30 s misses it.
  player.SetMotion(&wave, 20.0f, true);
  // The event at 0.5 lies after this step at 0.46 and 0.1 s before the next one at 0.6, so neither
  // step has it in its window.
  player.Advance(20.46f);
  player.Advance(20.6f);
  EXPECT_EQ(Whooshes(), 1);
}

TEST_F(AnimationEventsTest, RecordsAnswerOnlyTheirOwnPlayerAndMotion) {
  player.SetMotion(&wave, 0.0f, false);
  process.TimeAdvanced(2, wave.key, 0.22f);  // another player's time
  EXPECT_EQ(links.switches, std::vector<std::string>{"1 off"});
  process.TimeAdvanced(1, wave.key, 0.22f);
  EXPECT_EQ(links.switches.back(), "1 on");
  player.UnbindListeners();
  EXPECT_EQ(links.released, 1);
  EXPECT_EQ(process.RecordCount(), 0);
}

TEST_F(AnimationEventsTest, AMotionWithoutEventsMakesNoRecordsAndNoSoundObject) {
  player.SetMotion(&still, 0.0f, false);
  // Thirty steps of 40 ms cover 1.2 s, longer than the last key frame time used in the bank.
  for (int i = 1; i <= 30; ++i) player.Advance(0.04f * static_cast<float>(i));
  EXPECT_EQ(process.RecordCount(), 0);
  EXPECT_EQ(process.SoundObject(), 0u);
  for (const sk::CallRecord& r : sk::Transcript()) EXPECT_NE(r.call, sk::Call::kRegisterGameObj);
}

}  // namespace
}  // namespace gob
