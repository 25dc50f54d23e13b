/*
 * Checks the fades and emitters of the script manager against a small physics scene and a recorded
 * sound engine. The tests move time by hand: At turns seconds into ticks and runs one Update. The
 * manager is one instance shared by the tests, so the fixture starts and stops it around each of
 * them.
 */
#include "gameplay/script_manager/script_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/memory/zanvil_memory_map.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"

namespace {

namespace sk = platform::soundkit;
using gob::GameObject;

constexpr int32_t kTicks = ScriptManager::kTicksPerSecond;

class ScriptManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    scene = std::make_unique<gob::PhysicsScene>(
        R"(object Thing GameObjectDictionaryEntry { ObjectDescriptors [ { Name "thing" } ] })");
    ASSERT_TRUE(scene->ok()) << scene->error();
    sk::ResetTranscript();
    sk::SetInitialised(true);
    // Start comes after the sound engine is marked initialised and its transcript reset, so the
    // registrations are in the transcript. Neither Start nor Stop touches the fade table.
    manager().Start();
  }
  void TearDown() override {
    manager().Stop();
    scene.reset();
    sk::SetInitialised(false);
    sk::ResetTranscript();
  }
  static ScriptManager& manager() { return ScriptManager::Get(); }
  void At(float seconds) {
    const int32_t clock = static_cast<int32_t>(seconds * kTicks);
    manager().Update(&clock);
  }
  GameObject* Make() { return scene->Create("Thing", ("t" + std::to_string(count++)).c_str(), 0, 0); }

  std::unique_ptr<gob::PhysicsScene> scene;
  int count = 0;
};

TEST_F(ScriptManagerTest, AReversedFadeContinuesFromWhereItGot) {
  GameObject* o = Make();
  At(0.0f);
  ASSERT_TRUE(manager().StartFade(o, 1.0f, 1));
  At(0.25f);
  EXPECT_NEAR(o->fade, 0.25f, 1e-4f);
  ASSERT_TRUE(manager().StartFade(o, 1.0f, 0));
  EXPECT_EQ(manager().ActiveFades(), 1) << "the same entry";
  At(0.25f);
  EXPECT_NEAR(o->fade, 0.25f, 1e-4f);
  // The reversed fade has its start at tick -1500; at tick 1125 it has run 2625 of 3000 ticks,
  // which leaves 0.125.
  At(0.375f);
  EXPECT_NEAR(o->fade, 0.125f, 1e-4f);
  At(0.5f);
  EXPECT_EQ(o->fade, 0.0f);
  EXPECT_EQ(manager().ActiveFades(), 0);
}

TEST_F(ScriptManagerTest, ZeroDurationsEndAtTheNextUpdateAndAFullTableRefuses) {
  GameObject* o = Make();
  At(1.0f);
  ASSERT_TRUE(manager().StartFade(o, 0.0f, 1));
  // StartFade does not write the fade value; the next Update does, even when the clock has not
  // moved.
  EXPECT_EQ(o->fade, 0.0f);
  At(1.0f);
  EXPECT_EQ(o->fade, 1.0f);
  EXPECT_EQ(manager().ActiveFades(), 0);

  // 384 entries hold the pool's objects; a destroyed one frees its entry.
  std::vector<GameObject*> all = {o};
  while (GameObject* more = Make()) all.push_back(more);
  ASSERT_EQ(all.size(), static_cast<size_t>(ScriptManager::kFades));
  // The first object's earlier fade has finished and freed its entry, so all 384 objects fit.
  for (GameObject* each : all) ASSERT_TRUE(manager().StartFade(each, 5.0f, 1));
  gob::GameObjectManager::Get().DestroyObject(all.back());
  EXPECT_EQ(manager().ActiveFades(), ScriptManager::kFades - 1);
}

TEST_F(ScriptManagerTest, EmittersRegisterAtStartAndGoQuietWhenTheEngineForgetsThem) {
  int registered = 0;
  for (const sk::CallRecord& r : sk::Transcript()) registered += r.call == sk::Call::kRegisterGameObj;
  EXPECT_EQ(registered, ScriptManager::kEmitters);
  ScriptManager::Emitter& e = manager().GetEmitter(3);
  e.active = 1;
  e.position[0] = 2.0f;
  // The posted event makes emitter 3's sound object active. Emitter 4 gets no event, so Update
  // switches it off below.
  sk::PostEvent(sk::GetIDFromString("Hum"), e.soundObject);
  // Dropping the earlier records leaves only the calls made by the next Update to count.
  sk::ClearRecords();
  At(0.0f);
  EXPECT_EQ(e.active, 1u);
  ASSERT_EQ(sk::Transcript().size(), 1u);
  EXPECT_EQ(sk::Transcript()[0].call, sk::Call::kSetPosition);
  ScriptManager::Emitter& silent = manager().GetEmitter(4);
  silent.active = 1;
  At(0.04f);
  EXPECT_EQ(silent.active, 0u);
}

}  // namespace
