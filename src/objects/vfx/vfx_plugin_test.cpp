/*
 * Runs the effect plug-in on a real physics scene with one motor part, while the effects runtime
 * is replaced by a log and the game's state by plain fields. The fixture puts the links, the game
 * state and the plug-in in place before the scene is built, and removes them after it is gone. A
 * test either calls the emitter directly or runs the object manager's update, then compares the
 * link log and the sound transcript with what it expects.
 */
#include "objects/vfx/vfx_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"

namespace gob {
namespace {

namespace sk = platform::soundkit;

// The tests name effects by their place in this list: 0 exhaust, 1 sparks, 2 glow, 3 smoke, so a
// new effect belongs at the end. The contact slew of 500 percent a second gives 20 per update at
// the default step of 0.04 s.
const char* kDictionary = R"(
  object Motor GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "motor"
      Physics { Shape 0 Mass 1 Circle { Radius 0.5 } }
      VFX { MaxAudioLinearVelocitySlew_MetresPerSecondPerSecond 10
            MaxAudioAngularVelocitySlew_DegreesPerSecondPerSecond 10
            MaxAudioContactSlew_PercentPerSecond 500
            Effects [
        { Purpose 23 OefName "exhaust" BlendWeight 0.5 SFXEventStart "Engine_On" SFXEventStop "Engine_Off"
          Position { X 1 Y 0 Z 0 } }
        { Purpose 23 OefName "sparks" DestroyVFXImmediatelyOnObjectDestruction 1 }
        { Purpose 6 OefName "glow" TracksObjectPosition 1 }
        { Purpose 8 OefName "smoke" SFXEventStart "Smoke_Start" } ] } } ]
  }
)";

// Records what the plug-in asks of the effects runtime.
struct Links : EffectLinks {
  // Handles count up from 1 in the order of the requests, so exhaust gets 1 and sparks 2 when the
  // motor purpose starts first. Zero is never handed out.
  uint32_t Request(const char* name) override {
    log.push_back(std::string("request ") + name);
    return ++handles;
  }
  // The weight is cut to three characters, so 0.5 is logged as "0.5" but 0.25 as "0.2".
  void SetActive(uint32_t h, bool on, uint32_t, float blend) override {
    log.push_back((on ? "on " : "off ") + std::to_string(h) + " " + std::to_string(blend).substr(0, 3));
  }
  // Only the x of the translation row is kept, which is enough to check an offset along x.
  void SetTransform(uint32_t h, const cMatrix& m, uint32_t) override { transforms.push_back({h, m.m[3][0]}); }
  // A zero handle is left out of the log, so the tests see only releases of effects that were
  // requested.
  void Release(uint32_t h) override {
    if (h != 0) log.push_back("release " + std::to_string(h));
  }
  std::vector<std::string> log;
  std::vector<std::pair<uint32_t, float>> transforms;
  uint32_t handles = 0;
};

// Edit mode is off here, unlike the default state. The step is not overridden and stays at 0.04 s.
struct Game : VfxGameState {
  bool EditMode() override { return edit; }
  float PlayTime() override { return playTime; }
  bool SoundBankReady(const char*, uint32_t) override { return banks; }
  bool edit = false;
  float playTime = 0.0f;
  bool banks = true;
};

class VfxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    sk::ResetTranscript();
    sk::SetInitialised(true);
    SetEffectLinks(&links);
    PluginVFX::Get().SetGameState(&game);
    GameObjectManager::Get().InstallPlugin(kPluginVFX, &PluginVFX::Get());
    scene = std::make_unique<PhysicsScene>(kDictionary);
    // A failed ASSERT here skips the test body, yet TearDown still runs, so TearDown must cope
    // with a motor or emitter that is null.
    ASSERT_TRUE(scene->ok()) << scene->error();
    motor = scene->Create("Motor", "motor", 3, 0);
    ASSERT_NE(motor, nullptr);
    emitter = GetEffectEmitter(motor);
    ASSERT_NE(emitter, nullptr);
    ASSERT_NE(emitter->soundObject, 0u);
  }
  // The scene goes first, while the plug-in and links its objects use are still installed. The
  // singletons must then drop their pointers, because links and game die with the fixture.
  void TearDown() override {
    scene.reset();
    GameObjectManager::Get().InstallPlugin(kPluginVFX, nullptr);
    PluginVFX::Get().SetGameState(nullptr);
    SetEffectLinks(nullptr);
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }
  // Counts the posts since the transcript was last cleared; events are matched by the hash of
  // their name, ignoring case.
  static int Posts(const char* event) {
    int n = 0;
    for (const sk::CallRecord& r : sk::Transcript())
      n += r.call == sk::Call::kPostEvent && r.id == HashNameNoCase(event);
    return n;
  }
  static std::vector<float> Sent(const char* parameter) {
    std::vector<float> v;
    for (const sk::CallRecord& r : sk::Transcript()) {
      if (r.call == sk::Call::kSetRTPCValue && r.id == HashNameNoCase(parameter)) v.push_back(r.values[0]);
    }
    return v;
  }

  Links links;
  Game game;
  std::unique_ptr<PhysicsScene> scene;
  GameObject* motor = nullptr;
  EffectEmitter* emitter = nullptr;
};

TEST_F(VfxTest, APurposeSwitchedOnTwiceMakesOneRecordPerEffectAndOneStartSound) {
  ASSERT_TRUE(emitter->SetPurpose(kPurposeMotor, true));
  ASSERT_TRUE(emitter->SetPurpose(kPurposeMotor, true));
  EXPECT_EQ(emitter->RecordCount(), 2);
  // Requests follow the list, but switching on runs the other way, sparks before exhaust. The
  // default blend keeps the exhaust's own 0.5; sparks names no weight and shows 0.0.
  EXPECT_EQ(links.log,
            (std::vector<std::string>{"request exhaust", "request sparks", "on 2 0.0", "on 1 0.5"}));
  EXPECT_EQ(Posts("Engine_On"), 1);
  // The exhaust sits one unit to the right of the object, placed when it starts.
  ASSERT_FALSE(links.transforms.empty());
  // The motor stands at x 3, so the exhaust belongs at 3 + 1 = 4. It is the last entry because the
  // exhaust is switched on last.
  EXPECT_FLOAT_EQ(links.transforms.back().second, 4.0f);
  EXPECT_FALSE(emitter->SetPurpose(99, true)) << "no effect has that purpose";

  ASSERT_TRUE(emitter->SetPurpose(kPurposeMotor, false));
  EXPECT_EQ(Posts("Engine_Off"), 1);
  EXPECT_FALSE(emitter->IsActive(0));
  links.log.clear();
  ASSERT_TRUE(emitter->SetPurpose(kPurposeMotor, true, 0.25f));
  EXPECT_EQ(emitter->RecordCount(), 2) << "switching on again reuses the records";
  // With the log cleared, a first entry of "on" rather than "request" shows that the old handle is
  // used again.
  EXPECT_EQ(links.log.front(), "on 2 0.0");
  EXPECT_EQ(Posts("Engine_On"), 2);
}

TEST_F(VfxTest, DestructionDestroysFlaggedEffectsAtOnceAndLetsOthersPlayOut) {
  ASSERT_TRUE(emitter->SetPurpose(kPurposeMotor, true));
  links.log.clear();
  emitter->StopOnDestruction();
  // Sparks carries the destroy flag and is released outright; exhaust is only switched off, at its
  // own weight.
  EXPECT_EQ(links.log, (std::vector<std::string>{"release 2", "off 1 0.5"}));
  EXPECT_EQ(Posts("Engine_Off"), 1);
  // Both records still belong to the emitter after the stop; only ReleaseAll gives them back,
  // hence the two extra free ones.
  const int before = PluginVFX::Get().FreeRecords();
  emitter->ReleaseAll();
  EXPECT_EQ(emitter->RecordCount(), 0);
  EXPECT_EQ(PluginVFX::Get().FreeRecords(), before + 2);
}

TEST_F(VfxTest, AFullRecordPoolStartsNothing) {
  std::vector<EffectRecord*> taken;
  while (EffectRecord* r = PluginVFX::Get().TakeRecord()) taken.push_back(r);
  // Getting all 512 also shows that no other emitter or earlier test still holds a record.
  EXPECT_EQ(taken.size(), static_cast<size_t>(PluginVFX::kRecordPool));
  EXPECT_FALSE(emitter->SetPurpose(kPurposeMotor, true));
  EXPECT_EQ(Posts("Engine_On"), 0);
  // The pool belongs to a singleton that outlives this test, so later tests need these records
  // back.
  for (EffectRecord* r : taken) PluginVFX::Get().GiveRecord(r);
}

TEST_F(VfxTest, StandingPurposesFollowTheGameAndStartSoundsWaitForTheirBank) {
  game.banks = false;
  GameObjectManager::Get().Update();
  EXPECT_TRUE(emitter->IsActive(2)) << "purpose 6 is always on once the body exists";
  EXPECT_FALSE(emitter->IsActive(3));
  // One step of play time is enough to start purpose 8. The smoke runs at once while its start
  // sound stays pending until an update finds the bank ready.
  game.playTime = 0.04f;
  GameObjectManager::Get().Update();
  EXPECT_TRUE(emitter->IsActive(3));
  EXPECT_EQ(Posts("Smoke_Start"), 0);
  game.banks = true;
  GameObjectManager::Get().Update();
  EXPECT_EQ(Posts("Smoke_Start"), 1);
  game.playTime = 0.0f;
  GameObjectManager::Get().Update();
  EXPECT_FALSE(emitter->IsActive(3));
}

TEST_F(VfxTest, TheContactParameterRisesAtItsSlewLimit) {
  game.playTime = 5.0f;
  GameObjectManager::Get().Update();
  PhysicsComponent* physics = GetPhysicsComponent(motor);
  ASSERT_NE(physics, nullptr);
  ASSERT_NE(physics->body, nullptr);
  physics->body->WakeUp();
  ASSERT_EQ(emitter->sound[2], 0.0f);
  // A contact at the present play time makes the raw value 100. At 500 * 0.04 = 20 per update the
  // parameter needs five updates to get there, and the sixth holds it.
  physics->lastContactTime = 5.0f;
  // Drops what the first update sent, so that the list below holds just the six updates of the
  // loop.
  sk::ClearRecords();
  for (int i = 0; i < 6; ++i) GameObjectManager::Get().Update();
  EXPECT_EQ(Sent("Physics_Contact"), (std::vector<float>{20, 40, 60, 80, 100, 100}));
  // An old contact brings the raw value down to 0, and the fall obeys the same limit: 100 - 20 =
  // 80.
  physics->lastContactTime = 0.0f;
  GameObjectManager::Get().Update();
  EXPECT_EQ(Sent("Physics_Contact").back(), 80.0f);
}

}  // namespace
}  // namespace gob
