/*
 * Drives the animation plug-in through the object manager with text-built dictionary entries and a
 * fake render side. Each test creates objects, moves a hand-set clock and updates, then looks at
 * the motion in the player's first channel, the chooser's state or what the fake links recorded.
 * The clock is the global write stamp and the random index is shared, so the fixture resets the
 * index before each test and the stamp after it.
 */
#include "objects/animation/animation_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "objects/animation/shared_random.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "render/iface/render_iface.h"

namespace gob {
namespace {

// Each entry covers one case: Dog's idle must finish its cycle, Cat's may be interrupted, Fish has
// no reaction, Statue's skeleton never loads and Bird's skin takes the object's fade.
const char* kDictionary = R"(
  object Dog GameObjectDictionaryEntry { ObjectDescriptors [ { Name "dog" Animation { MeshName "dog"
    IdleAnimationStates [ { AnimationName "sit" MinNumRepeats 2 MaxNumRepeats 2 PickingWeight 1 } ]
    ReactionAnimationStates [ { AnimationName "bark" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ] } } ] }
  object Cat GameObjectDictionaryEntry { ObjectDescriptors [ { Name "cat" Animation { MeshName "cat"
    IdleAnimationStates [ { AnimationName "sit" CanBeInterrupted 1 MinNumRepeats 3 MaxNumRepeats 3 PickingWeight 1 } ]
    ReactionAnimationStates [ { AnimationName "hiss" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ] } } ] }
  object Fish GameObjectDictionaryEntry { ObjectDescriptors [ { Name "fish" Animation { MeshName "fish"
    IdleAnimationStates [ { AnimationName "swim" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ] } } ] }
  object Statue GameObjectDictionaryEntry { ObjectDescriptors [ { Name "statue" Animation { MeshName "statue"
    IdleAnimationStates [ { AnimationName "stand" PickingWeight 1 } ] } } ] WorldObject 1 }
  object Bird GameObjectDictionaryEntry { ObjectDescriptors [ { Name "bird" Animation { MeshName "bird" Fadeable 1
    IdleAnimationStates [ { AnimationName "swim" PickingWeight 1 } ] } } ] }
)";

// Every motion plays one second; "statue" has no skeleton.
struct Links : AnimationLinks {
  // All motions belong to bank 7, the number the unload test passes, and their 59.94 frames last
  // one second, which keeps the expected switch times round.
  Links() {
    for (const char* name : {"sit", "bark", "hiss", "swim", "stand"}) {
      AnimMotion& m = motions[name];
      m.key = std::hash<std::string>()(name) & 0xFFFFFF;
      m.bank = 7;
      m.frameCount = 59.94f;
    }
  }
  // The mesh hash doubles as the skin handle, so a test can find a skin's records by hashing the
  // mesh name.
  uint32_t CreateSkin(uint32_t mesh) override { return mesh; }
  bool SkinLoaded(uint32_t) override { return true; }
  bool SkeletonLoaded(uint32_t skin) override { return skin != HashNameNoCase("statue"); }
  // Clearing `bankLoaded` makes lookups fail as if the bank were gone. The map keeps its elements
  // in place, so the addresses handed out stay valid and can be compared.
  const AnimMotion* FindAnimation(uint32_t, const char* name) override {
    return bankLoaded ? &motions[name] : nullptr;
  }
  void Publish(uint32_t, const AnimPlayer&, const cMatrix&, float, uint32_t) override { ++published; }
  void SetSkinFade(uint32_t skin, float fade, float opacity) override {
    fades[skin] = fade;
    opacities[skin] = opacity;
  }
  void SetSkinHidden(uint32_t skin, bool hidden) override { this->hidden[skin] = hidden; }
  std::map<std::string, AnimMotion> motions;
  std::map<uint32_t, float> fades, opacities;
  std::map<uint32_t, bool> hidden;
  bool bankLoaded = true;
  int published = 0;
};

bool NotBuilding() { return false; }

class AnimationPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    SetAnimationLinks(&links);
    PluginAnimation::Get().SetEditModeSource(&NotBuilding);
    GameObjectManager::Get().InstallPlugin(kPluginAnimation, &PluginAnimation::Get());
    // The plug-in and links are installed before the scene is built, so objects created in it can
    // get animation components and skins.
    scene = std::make_unique<PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    SetSharedRandomIndex(0);
  }
  void TearDown() override {
    // The scene goes first, while the plug-in and the links that its components shut down through
    // are still installed.
    scene.reset();
    GameObjectManager::Get().InstallPlugin(kPluginAnimation, nullptr);
    PluginAnimation::Get().SetEditModeSource(nullptr);
    SetAnimationLinks(nullptr);
    RFW::SetCurrentWriteStamp(0);
  }
  static void At(float seconds) {
    // The stamp counts 3000 per second, the inverse of the division in the plug-in's update, so
    // 0.5 s is stamp 1500.
    RFW::SetCurrentWriteStamp(static_cast<uint32_t>(seconds * 3000.0f));
    GameObjectManager::Get().Update();
  }
  AnimationComponent* Make(const char* entry) {
    GameObject* o = scene->Create(entry, entry, 0, 0);
    return o != nullptr ? GetAnimationComponent(o) : nullptr;
  }
  const AnimMotion* Playing(AnimationComponent* c) { return c->player.channels[0].motion; }

  Links links;
  std::unique_ptr<PhysicsScene> scene;
};

TEST_F(AnimationPluginTest, AnInterruptibleIdleReactsInTheUpdateOfTheRequest) {
  AnimationComponent* cat = Make("Cat");
  AnimationComponent* fish = Make("Fish");
  At(1.0f);
  EXPECT_EQ(Playing(cat), &links.motions["sit"]);
  EXPECT_EQ(Playing(fish), &links.motions["swim"]);
  cat->RequestReaction();
  fish->RequestReaction();
  // Cat's idle has three one-second repeats from 1.0 and would run to 4.0; only the interruption
  // explains a reaction at 1.04. Fish's request is used up without effect.
  At(1.04f);
  EXPECT_EQ(Playing(cat), &links.motions["hiss"]);
  EXPECT_TRUE(cat->chooser.currentIsReaction);
  EXPECT_FALSE(fish->chooser.currentIsReaction) << "no reaction states: never reacts";
  // The reaction plays once, then an idle follows.
  At(2.04f);
  EXPECT_EQ(Playing(cat), &links.motions["sit"]);
  EXPECT_FALSE(cat->chooser.currentIsReaction);
}

TEST_F(AnimationPluginTest, AnUninterruptibleIdleFinishesItsCycleFirst) {
  AnimationComponent* dog = Make("Dog");
  At(0.0f);
  ASSERT_EQ(dog->chooser.repeats, 2u);
  At(0.5f);
  dog->RequestReaction();
  // The request is handled 0.6 s into the first cycle, which cuts the two repeats to one. The idle
  // therefore still plays at 0.96 and gives way at 1.0.
  At(0.6f);
  EXPECT_EQ(Playing(dog), &links.motions["sit"]);
  EXPECT_EQ(dog->chooser.repeats, 1u) << "ends with the running cycle";
  At(0.96f);
  EXPECT_EQ(Playing(dog), &links.motions["sit"]);
  At(1.0f);
  EXPECT_EQ(Playing(dog), &links.motions["bark"]);
}

TEST_F(AnimationPluginTest, AnUnloadedBankTakesItsMotionsUntilItReturns) {
  AnimationComponent* dog = Make("Dog");
  At(0.0f);
  ASSERT_NE(Playing(dog), nullptr);
  links.bankLoaded = false;
  // Only the pointers are dropped here; the chooser keeps its current state, start time and
  // repeats.
  PluginAnimation::Get().OnMotionBankUnloaded(7);
  EXPECT_EQ(Playing(dog), nullptr);
  const int published = links.published;
  At(0.04f);
  EXPECT_EQ(links.published, published) << "nothing is published without the motions";
  // `actorBound` stays set from the first bind, so it is the repeated lookup inside BindActor that
  // has to fail.
  EXPECT_FALSE(dog->actorBound && dog->BindActor());
  links.bankLoaded = true;
  // The idle began at 0 with two one-second repeats, so at 3.0 it is over and the chooser starts a
  // new one, which fills the emptied channel again.
  At(3.0f);
  EXPECT_NE(Playing(dog), nullptr);
  EXPECT_GT(links.published, published);
}

TEST_F(AnimationPluginTest, TheObjectsFadeReachesAFadeableSkinAndItsHiddenFlagEverySkin) {
  AnimationComponent* bird = Make("Bird");
  AnimationComponent* fish = Make("Fish");
  ASSERT_TRUE(bird != nullptr && fish != nullptr);
  const uint32_t birdSkin = HashNameNoCase("bird"), fishSkin = HashNameNoCase("fish");
  for (GameObject* o : {bird->owner, fish->owner}) o->fade = 0.25f;
  // Past the fade-in, the skin shows the object's own fade.
  for (int i = 0; i < 20; ++i) At(0.04f * static_cast<float>(i));
  // Opacity is one minus the fade, so 0.25 arrives as 0.75. Fish's part has no Fadeable flag and
  // SetModelFade returns before it reaches the links.
  EXPECT_FLOAT_EQ(links.fades[birdSkin], 0.25f);
  EXPECT_FLOAT_EQ(links.opacities[birdSkin], 0.75f);
  EXPECT_FLOAT_EQ(bird->GetModelFade(), 0.25f);
  EXPECT_EQ(links.fades.count(fishSkin), 0u) << "a skin without the fade copy keeps its own";
  // Hiding does not depend on the Fadeable flag, so both skins must record it.
  bird->owner->SetModelParameter(true);
  fish->owner->SetModelParameter(true);
  EXPECT_TRUE(links.hidden[birdSkin]);
  EXPECT_TRUE(links.hidden[fishSkin]);
  fish->owner->SetModelParameter(false);
  EXPECT_FALSE(links.hidden[fishSkin]);
}

TEST_F(AnimationPluginTest, AWorldObjectWhoseSkeletonNeverLoadsStaysLoading) {
  AnimationComponent* statue = Make("Statue");
  ASSERT_NE(statue, nullptr);
  // BindActor fails in each update without the skeleton, so IsLoaded stays false and the object
  // never leaves its loading state.
  for (int i = 0; i < 5; ++i) At(0.04f * static_cast<float>(i));
  EXPECT_EQ(statue->owner->state, kStateLoading);
  EXPECT_EQ(links.published, 0);
}

}  // namespace
}  // namespace gob
