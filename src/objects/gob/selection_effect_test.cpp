/*
 * Tests the selection tint from the object's call down to the binder, using a fake model with
 * settable keys and a binder that logs its calls. The fixture builds a one-entry dictionary in
 * memory, activates it and lets the manager create lamps from it. The tests then tint lamps and
 * check three things: the state the model received, the user counts in the cache and, for sharing,
 * the order of binds and unbinds. The cache is global, so the checks on used slots rely on each
 * test starting with an empty table.
 */
#include "objects/gob/selection_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "objects/gob/game_objects.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

// A model whose visible materials carry the given animation keys.
struct TintModel : GameObjectComponent {
  void Setup(const GameObjectDescriptor*) override {}
  void Shutdown() override {}
  bool SelectionModelLoaded() const override { return loaded; }
  int32_t SelectionAnimationKeys(uint32_t* out, int32_t max) const override {
    int32_t n = 0;
    for (uint32_t k : keys) {
      // Keys beyond max are dropped and not counted, so the result never exceeds the room in out.
      if (n < max) out[n++] = k;
    }
    return n;
  }
  void WriteSelectionState(int32_t state) override { written = state; }
  bool loaded = true;
  std::vector<uint32_t> keys = {7};
  // No SelectionState has the value -1, so it shows that nothing was written yet, which 0 could
  // not tell from off.
  int32_t written = -1;
};

struct CountingBinder : SelectionBinder {
  // Logs the key on every call, so a second bind for a shared key would show up as an extra entry.
  void Bind(uint32_t key, const SelectionParameter& p) override {
    log.push_back("bind " + std::to_string(key));
    EXPECT_STREQ(p.name, "SELECTIONEFFECT");
  }
  void Unbind(uint32_t key) override { log.push_back("unbind " + std::to_string(key)); }
  std::vector<std::string> log;
};

SimplePlugin<TintModel> gRender;

class SelectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    // The types must be known before the dictionary is loaded, and the render plugin is installed
    // before the manager's Init. The dictionary has to be active before Lamp asks for an object by
    // its entry name.
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    GameObjectManager& m = GameObjectManager::Get();
    m.InstallPlugin(kPluginRender, &gRender);
    m.Init();
    SelectionEffect::SetBinder(&binder);
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(R"(
      object Lamp GameObjectDictionaryEntry { ObjectDescriptors [ { Name "lamp" } ] }
    )",
                                       &dictionary, &error))
        << error;
    const uint32_t size = static_cast<uint32_t>(dictionary.size());
    ASSERT_TRUE(datamodel::DaRe::Load(dictionary.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(dictionary.data(), size));
  }

  void TearDown() override {
    GameObjectManager& m = GameObjectManager::Get();
    // The manager shuts down while the plugin, the binder and the dictionary are still in place;
    // they are taken away after it.
    m.Shutdown();
    m.InstallPlugin(kPluginRender, nullptr);
    SelectionEffect::SetBinder(nullptr);
    datamodel::DaRe::Unload(dictionary.data(), static_cast<uint32_t>(dictionary.size()));
    datamodel::UnbindDataTypes();
  }

  // The keys are replaced after creation but before any tint, and the first tint is what reads
  // them.
  GameObject* Lamp(const std::vector<uint32_t>& keys = {7}) {
    GameObject* o = GameObjectManager::Get().CreateObject("Lamp", "lamp", cMatrix::kIdentity, 0, 0);
    EXPECT_NE(o, nullptr);
    Model(o).keys = keys;
    return o;
  }
  static TintModel& Model(GameObject* o) { return *static_cast<TintModel*>(o->components[kPluginRender]); }

  // Load, Activate and Unload all get this buffer's address, so it must not be resized between
  // SetUp and TearDown.
  std::vector<uint8_t> dictionary;
  CountingBinder binder;
};

// Needs no fixture: Init fills the parameter without objects or a binder.
TEST(SelectionParameter, NamesTheFourStatesWithBothHashes) {
  SelectionEffect::Init();
  const SelectionParameter& p = SelectionEffect::Parameter();
  EXPECT_EQ(p.valueCount, 4u);
  EXPECT_STREQ(p.states[kSelectionHover].name, "EG_ZANVIL_OBJECT_HOVER");
  // Worked out apart from the code: FNV-1 of the names as written and of
  // the lower-cased one.
  EXPECT_EQ(p.hash, 0xF82A90DAu);
  EXPECT_EQ(p.states[kSelectionGreen].hash, 0x635D2DA6u);
  EXPECT_EQ(p.states[kSelectionGreen].foldedHash, 0xD87DAE46u);
}

TEST_F(SelectionTest, ObjectsSharingAnAnimationShareOneBindingUntilTheLastLetsGo) {
  std::vector<GameObject*> lamps;
  // Forty lamps with the default key 7 take one slot with a count of 40, not forty slots.
  for (int i = 0; i < 40; ++i) {
    lamps.push_back(Lamp());
    lamps.back()->SetSelectionEffect(kSelectionGreen);
  }
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 1);
  EXPECT_EQ(SelectionEffectCache::Count(7), 40u);
  EXPECT_EQ(Model(lamps[0]).written, kSelectionGreen);
  // A change of tint keeps the bindings.
  lamps[0]->SetSelectionEffect(kSelectionRed);
  EXPECT_EQ(SelectionEffectCache::Count(7), 40u);
  // The count falls from 40 to 0, and only the last release reaches Unbind, hence the two log
  // entries.
  for (GameObject* o : lamps) o->SetSelectionEffect(kSelectionOff);
  EXPECT_EQ(Model(lamps[0]).written, kSelectionOff);
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 0);
  EXPECT_EQ(binder.log, (std::vector<std::string>{"bind 7", "unbind 7"}));
}

TEST_F(SelectionTest, A65thAnimationFindsNoSlotButTheObjectsOtherMaterialsStillReact) {
  std::vector<GameObject*> lamps;
  // The keys 100 to 163 are 64 distinct ones, exactly the number of slots.
  for (uint32_t key = 100; key < 164; ++key) {
    lamps.push_back(Lamp({key}));
    lamps.back()->SetSelectionEffect(kSelectionHover);
  }
  ASSERT_EQ(SelectionEffectCache::UsedSlots(), 64);
  // Key 500 needs a new slot and is refused, while 100 already has one and rises to 2. Putting the
  // refused key first shows that the loop goes on after a failure.
  GameObject* late = Lamp({500, 100});
  late->SetSelectionEffect(kSelectionHover);
  EXPECT_EQ(SelectionEffectCache::Count(500), 0u);
  EXPECT_EQ(SelectionEffectCache::Count(100), 2u);
  EXPECT_EQ(Model(late).written, kSelectionHover);
  // Releasing the late object gives back only what it took.
  late->SetSelectionEffect(kSelectionOff);
  EXPECT_EQ(SelectionEffectCache::Count(100), 1u);
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 64);
}

// A key released after its slot was freed and taken by another key must
// not touch that slot, and an object releases the keys it took even when
// its model shows other materials by then.
TEST_F(SelectionTest, ReleasesMatchOnlyLiveSlotsAndTheKeysEachObjectTook) {
  ASSERT_TRUE(SelectionEffectCache::Acquire(1));
  SelectionEffectCache::Release(1);
  // Key 2 takes the first free slot, the one key 1 just left, so the next release of 1 would hit
  // it if stale keys were matched.
  ASSERT_TRUE(SelectionEffectCache::Acquire(2));
  SelectionEffectCache::Release(1);
  SelectionEffectCache::Release(99);
  EXPECT_EQ(SelectionEffectCache::Count(2), 1u);
  EXPECT_EQ(SelectionEffectCache::Count(1), 0u);
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 1);
  // Empties the table again, so that the count at the end speaks for the lamp alone.
  SelectionEffectCache::Release(2);

  GameObject* lamp = Lamp({10, 11});
  lamp->SetSelectionEffect(kSelectionGreen);
  // Releasing by the model's current keys would look for 12 and leave 10 and 11 in use; the final
  // count of 0 rules that out.
  Model(lamp).keys = {12};
  lamp->SetSelectionEffect(kSelectionOff);
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 0);
}

TEST_F(SelectionTest, ATintAskedForWhileTheModelLoadsShowsOnceItArrivesAndDestructionReleasesIt) {
  GameObject* lamp = Lamp();
  Model(lamp).loaded = false;
  lamp->SetSelectionEffect(kSelectionHover);
  // The request is kept on the object but not marked as applied, and this difference is what makes
  // Update try again.
  EXPECT_EQ(lamp->appliedSelection, kSelectionOff);
  EXPECT_EQ(Model(lamp).written, -1);
  GameObjectManager::Get().Update();
  // An update while the model is still loading must not write either.
  EXPECT_EQ(Model(lamp).written, -1);
  Model(lamp).loaded = true;
  GameObjectManager::Get().Update();
  EXPECT_EQ(Model(lamp).written, kSelectionHover);
  EXPECT_EQ(SelectionEffectCache::Count(7), 1u);
  // The tint is still on here, so destruction itself has to give back key 7.
  GameObjectManager::Get().DestroyObject(lamp);
  EXPECT_EQ(SelectionEffectCache::UsedSlots(), 0);
}

}  // namespace
}  // namespace gob
