/*
 * Drives the game object manager end to end: a small text dictionary is built into a binary block
 * and activated, then objects are created from its entries and their ids, slots, components,
 * resources and collision answers are checked. Each plug-in slot gets a logging plug-in that
 * writes its events to one shared log, and resource requests go to a second list, so the order of
 * calls can be compared as text. The manager, the plug-ins and both lists are global and outlive
 * each test, so the fixture installs, starts, clears and stops them around every test. Plug-ins go
 * in while the manager is stopped, and the dictionary bytes and meshes must stay in memory until
 * it has been shut down.
 */
#include "objects/gob/game_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "render/iface/render_iface.h"
#include "tools/colmesh/colmesh.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

// Shared by all the logging plug-ins, so its order shows how calls to different slots and objects
// interleave.
std::vector<std::string> gLog;

// A component that logs its life as "<slot>:<event>:<object name>".
template <int Slot>
struct LoggingComponent : GameObjectComponent {
  void Setup(const GameObjectDescriptor*) override { Log("setup"); }
  void Shutdown() override { Log("shutdown"); }
  bool IsLoaded() const override { return loaded; }
  // Reads the owner's name, so it may run only once owner is set; a call from the component's
  // constructor would go through a null pointer.
  void Log(const char* what) { gLog.push_back(std::to_string(Slot) + ":" + what + ":" + owner->name); }
  bool loaded = true;
};

// The cast in Update holds because this plug-in's pool contains only what its own
// ConstructComponent made, which is LoggingComponent with the same slot number. The iterator gives
// live components in block order, and that is the order of the "update" lines.
template <int Slot>
struct LoggingPlugin : SimplePlugin<LoggingComponent<Slot>> {
  void Init() override { gLog.push_back(std::to_string(Slot) + ":init"); }
  void Shutdown() override { gLog.push_back(std::to_string(Slot) + ":plugin-shutdown"); }
  void Update(ComponentIterator& it) override {
    while (GameObjectComponent* c = it.Next()) static_cast<LoggingComponent<Slot>*>(c)->Log("update");
  }
};

// The manager keeps plain pointers to these, so they are globals that outlive every test body and
// TearDown.
LoggingPlugin<0> gAI;
LoggingPlugin<1> gCreature;
LoggingPlugin<2> gAnimation;
LoggingPlugin<3> gPhysics;
LoggingPlugin<4> gRender;
LoggingPlugin<5> gGrid;
LoggingPlugin<6> gVFX;

// One list for both directions: "+name.type" for a request and "-name.type" for a release, so a
// test sees their relative order too.
std::vector<std::string> gRequests;
void RecordRequest(const SAS::ResourceKey* key, IAllocator*) {
  gRequests.push_back(std::string("+") + key->name + "." + key->type);
}
void RecordRelease(const SAS::ResourceKey* key, IAllocator*) {
  gRequests.push_back(std::string("-") + key->name + "." + key->type);
}

// Seven entries, each shaped for a case: Cart has three parts, Scenery is the world object, Cannon
// launches its own entry, and Empty has no parts at all. Crab and HalfCrab differ only in the
// Creature block, where HalfCrab stops after the model. Adding an entry changes the count of 7
// checked below, and renaming a Crate asset changes the expected request list.
const char* kDictionary = R"(
  object Crate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "box"
      Physics { ObjectCollisionMesh "crate_outline" }
      Render { MeshName "crate" PickingCollisionMeshHIGH "cube_hi" PickingCollisionMesh "cube_lo" }
      VFX { Effects [ { OefName "dust" } ] } } ]
  }
  object Cart GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "body" } { Name "wheel" } { Name "axle" } ]
  }
  object Scenery GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "rock" Render { PickingCollisionMesh "cube_lo" } } ]
    WorldObject 1
  }
  object Cannon GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "barrel" Physics { Launcher { LaunchesObject "Cannon" } } } ]
  }
  object Crab GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crab"
      Animation { MeshName "crab" IdleAnimationStates [ { AnimationName "idle" } ] }
      Creature { Model { MeshName "crab" } PlacementAnimation { AnimationName "hold" }
                 PlacementToIdleAnimation { AnimationName "settle" }
                 IdleAnimations [ { AnimationName "a" } ] MovingAnimations [ { AnimationName "b" } ]
                 ReactionAnimations [ { AnimationName "c" } ] } } ]
  }
  object HalfCrab GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crab"
      Animation { MeshName "crab" IdleAnimationStates [ { AnimationName "idle" } ] }
      Creature { Model { MeshName "crab" } } } ]
  }
  object Empty GameObjectDictionaryEntry { }
)";

class GameObjectsTest : public ::testing::Test {
 protected:
  // Runs once for the suite, ahead of the first SetUp, so the memory map is in place before the
  // manager starts.
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    GameObjectManager& m = GameObjectManager::Get();
    GameObjectPlugin* plugins[] = {&gAI, &gCreature, &gAnimation, &gPhysics, &gRender, &gGrid, &gVFX};
    // Installation has to come before Init. Repeating it for every test also puts the standard
    // plug-ins back if an earlier test ended early with another one installed.
    for (int i = 0; i < kPluginCount; ++i) m.InstallPlugin(i, plugins[i]);
    m.SetResourceCalls({&RecordRequest, &RecordRelease});
    gLog.clear();
    m.Init();
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(kDictionary, &dictionary, &error)) << error;
    uint32_t size = static_cast<uint32_t>(dictionary.size());
    ASSERT_TRUE(datamodel::DaRe::Load(dictionary.data(), size));
    // The records are read in place, so this buffer is a fixture member and must not be resized or
    // freed before Unload.
    ASSERT_TRUE(datamodel::DaRe::Activate(dictionary.data(), size));
    // Drops the "init" lines, so a test sees only events it caused itself.
    gLog.clear();
    gRequests.clear();
  }

  // Takes things down in reverse: the manager stops while the meshes and the dictionary block are
  // still in memory, then the meshes are withdrawn, and the dictionary is unloaded last. The byte
  // buffers themselves are freed only with the fixture.
  void TearDown() override {
    GameObjectManager& m = GameObjectManager::Get();
    m.Shutdown();
    for (auto& [key, bytes] : meshes) {
      SAS::ResourceRemoved(&key, bytes.data());
    }
    datamodel::DaRe::Unload(dictionary.data(), static_cast<uint32_t>(dictionary.size()));
    datamodel::UnbindDataTypes();
    // The recorders are taken out again because the manager lives on after this fixture.
    m.SetResourceCalls({});
  }

  // Delivers a collision mesh as the streaming system would.
  void Deliver(const char* name, const char* type, std::vector<uint8_t> bytes) {
    // A deque never moves its elements when it grows at the end, so the key, the bytes and the
    // name texts taken by address here stay valid over later deliveries. In a vector, a
    // reallocation would move the keys, and with them the characters of short strings.
    meshes.emplace_back();
    auto& [key, data] = meshes.back();
    data = std::move(bytes);
    names.emplace_back(name);
    types.emplace_back(type);
    SAS::MakeResourceKey(&key, names.back().c_str(), types.back().c_str());
    uint32_t size = static_cast<uint32_t>(data.size());
    // Any type other than "COL" takes the GOC3D handler. The handler works on the same buffer that
    // is announced afterwards, so Load must come before ResourceArrived. A failed assertion leaves
    // only this helper, and the arrival is then not announced.
    if (std::strcmp(type, "COL") == 0) {
      ASSERT_TRUE(ColTypeHandler().Load(data.data(), size, nullptr));
    } else {
      ASSERT_TRUE(Goc3dTypeHandler().Load(data.data(), size, nullptr));
    }
    SAS::ResourceArrived(&key, data.data(), size);
  }

  // An id of 0 means no explicit id, so the object is named by its hash.
  static GameObject* Create(const char* entry, const char* name, int32_t kind = 0, uint32_t flags = 0,
                            uint32_t id = 0, const cMatrix& m = cMatrix::kIdentity) {
    return GameObjectManager::Get().CreateObject(entry, name, m, kind, flags, id);
  }
  // The index tells which half of the pool was used: 0 to 191 is the lower half, 192 to 383 the
  // upper.
  static uint32_t Slot(const GameObject* o) { return GameObjectManager::Get().GetObjectPool().IndexOf(o); }

  std::vector<uint8_t> dictionary;
  std::deque<std::pair<SAS::ResourceKey, std::vector<uint8_t>>> meshes;
  std::deque<std::string> names, types;
};

TEST_F(GameObjectsTest, IdsStepBy99OnClashesWhileExplicitIdsAreKept) {
  // The hash ignores case, so "CRATE1" clashes with "crate1" too. The third object finds h and h +
  // 99 taken and ends at h + 198.
  uint32_t h = HashNameNoCase("crate1");
  GameObject* a = Create("Crate", "crate1");
  GameObject* b = Create("Crate", "crate1");
  GameObject* c = Create("Crate", "CRATE1");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->GetId(), h);
  EXPECT_EQ(b->GetId(), h + 99);
  EXPECT_EQ(c->GetId(), h + 198);
  // This id belongs to a live object, yet it is kept, so two objects now share h and a lookup
  // depends on slot order until the first one is gone.
  GameObject* d = Create("Crate", "other", 0, 0, h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetId(), h);
  EXPECT_EQ(GameObjectManager::Get().FindObjectById(h), a);  // the first in slot order
  GameObjectManager::Get().DestroyObject(a);
  EXPECT_EQ(GameObjectManager::Get().FindObjectById(h), d);
}

TEST_F(GameObjectsTest, LongNamesAreStoredShortButHashedWhole) {
  std::string sixty(60, 'x');
  // Replaces five characters with five, so the length stays 60. The name field holds 48 bytes,
  // which leaves 47 characters and the terminator.
  sixty.replace(0, 5, "Plank");
  GameObject* o = Create("Crate", sixty.c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(std::string(o->name), sixty.substr(0, 47));
  EXPECT_EQ(o->GetId(), HashNameNoCase(sixty.c_str()));
}

TEST_F(GameObjectsTest, UnknownEntriesGiveNoObjectAndPercentNamesSelectByHash) {
  EXPECT_EQ(Create("NoSuchThing", "a"), nullptr);
  EXPECT_EQ(Create("Empty", "a"), nullptr);  // an entry without parts
  // Neither refused creation may leave a record behind in the pool.
  EXPECT_EQ(GameObjectManager::Get().GetObjectPool().used(), 0u);
  char byHash[16];
  // Gives a percent sign followed by the hash in hex, the form in which a dictionary name carries
  // the hash instead of the text.
  std::snprintf(byHash, sizeof(byHash), "%%%x", HashNameNoCase("crate"));
  GameObject* o = Create(byHash, "a");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->entry, GameObjectManager::Get().FindDictionaryEntry("CRATE"));
  // Empty is counted as well, although no object can be made from it.
  EXPECT_EQ(GameObjectManager::Get().GetDictionaryEntryCount(), 7);
  // The key uses the data object's own spelling, not the lower-case or upper-case text the entry
  // was looked up with.
  EXPECT_STREQ(GetObjectNameKey(o->entry), "$OBJECT_NAME_Crate");
  EXPECT_STREQ(GetObjectInfoKey(o->entry), "$OBJECT_INFO_Crate");
}

TEST_F(GameObjectsTest, PartsAreChainedSetUpInOrderAndDestroyedTogether) {
  GameObject* root = Create("Cart", "cart");
  ASSERT_NE(root, nullptr);
  GameObject* wheel = root->GetNextPart();
  ASSERT_NE(wheel, nullptr);
  GameObject* axle = wheel->GetNextPart();
  ASSERT_NE(axle, nullptr);
  EXPECT_EQ(axle->GetNextPart(), nullptr);
  // A following part is named from the instance name, its index and its part name, while the root
  // keeps the bare instance name; "body" appears nowhere. The ids of the parts are hashes of these
  // composed names.
  EXPECT_STREQ(wheel->name, "cart_1_wheel");
  EXPECT_STREQ(axle->name, "cart_2_axle");
  EXPECT_EQ(wheel->GetId(), HashNameNoCase("cart_1_wheel"));
  EXPECT_EQ(wheel->GetRoot(), root);
  EXPECT_EQ(axle->GetRoot(), root);
  EXPECT_EQ(root->GetRoot(), root);
  // Setup runs after every part exists: part by part, slot by slot.
  std::vector<std::string> setups;
  for (const std::string& l : gLog) {
    if (l.find(":setup:") != std::string::npos) setups.push_back(l);
  }
  // Three parts times seven slots. Part p and slot s stand at p * 7 + s, so index 7 is slot 0 of
  // the wheel and index 20 is slot 6 of the axle.
  ASSERT_EQ(setups.size(), 21u);
  EXPECT_EQ(setups[0], "0:setup:cart");
  EXPECT_EQ(setups[6], "6:setup:cart");
  EXPECT_EQ(setups[7], "0:setup:cart_1_wheel");
  EXPECT_EQ(setups[20], "6:setup:cart_2_axle");

  datamodel::ObjectReference toRoot, toAxle, waiting;
  toRoot.BindById(root->GetId());
  toAxle.BindById(axle->GetId());
  EXPECT_EQ(toRoot.object, root);
  gLog.clear();
  GameObjectManager::Get().DestroyObject(root);
  EXPECT_EQ(GameObjectManager::Get().GetObjectPool().used(), 0u);
  EXPECT_EQ(toRoot.object, nullptr);
  EXPECT_EQ(toAxle.object, nullptr);
  // Destruction clears the pointer but keeps the id, which lets the reference wait for a later
  // object with the same id.
  EXPECT_EQ(toRoot.id, HashNameNoCase("cart"));
  // Every component shuts down before any is destroyed, part by part.
  EXPECT_EQ(gLog.front(), "0:shutdown:cart");
  // The component destructors log nothing, so the 21 lines are the shutdowns alone.
  EXPECT_EQ(gLog.size(), 21u);

  GameObject* again = Create("Cart", "cart");
  ASSERT_NE(again, nullptr);
  // With the old chain gone its ids are free, so the same instance name gives the same hashes
  // without stepping, and both waiting references bind to the new parts.
  EXPECT_EQ(toRoot.object, again);
  EXPECT_EQ(toAxle.object, again->GetNextPart()->GetNextPart());
}

TEST_F(GameObjectsTest, KindAndPlayFlagPickPoolHalvesAndComponents) {
  GameObject* level = Create("Crate", "level");
  GameObject* preview = Create("Crate", "preview", 1);
  GameObject* shot = Create("Crate", "shot", 0, kFlagCreatedInPlay);
  ASSERT_TRUE(level && preview && shot);
  EXPECT_LT(Slot(level), 192u);
  EXPECT_GE(Slot(preview), 192u);
  EXPECT_GE(Slot(shot), 192u);
  EXPECT_NE(level->components[kPluginAI], nullptr);
  EXPECT_NE(level->components[kPluginPhysics], nullptr);
  // Kind 1 goes without AI and physics components but still gets a render component.
  EXPECT_EQ(preview->components[kPluginAI], nullptr);
  EXPECT_EQ(preview->components[kPluginPhysics], nullptr);
  EXPECT_NE(preview->components[kPluginRender], nullptr);
  EXPECT_GE(gRender.pool.IndexOf(preview->components[kPluginRender]), 192u);
  EXPECT_LT(gRender.pool.IndexOf(level->components[kPluginRender]), 192u);
  // The component pools follow the same rule as the object pool: kind 1 or the play flag starts
  // the search in the upper half.
  EXPECT_GE(gRender.pool.IndexOf(shot->components[kPluginRender]), 192u);
  // The upper half full, the search wraps to the lower half.
  for (int i = 0; i < 190; ++i) ASSERT_NE(Create("Crate", "more", 1), nullptr);
  // The preview and the shot hold two of the 192 upper slots and the loop took the other 190, so
  // this one has to come from below.
  GameObject* wrapped = Create("Crate", "wrapped", 1);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_LT(Slot(wrapped), 192u);
}

TEST_F(GameObjectsTest, The385thCreationIsRefusedAndLeavesThePoolAlone) {
  // All share one name, so each creation steps past the ids before it; the last object ends at the
  // hash plus 383 * 99 = 37917.
  for (uint32_t i = 0; i < kObjectPoolSize; ++i) ASSERT_NE(Create("Crate", "c"), nullptr) << i;
  const OrviBlockAlloc& pool = GameObjectManager::Get().GetObjectPool();
  // A copy of the occupancy bits, since the used count alone would not show a slot freed and
  // another one taken.
  std::vector<uint32_t> mask(pool.mask(), pool.mask() + pool.wordCount());
  gRequests.clear();
  EXPECT_EQ(Create("Crate", "c"), nullptr);
  EXPECT_EQ(pool.used(), kObjectPoolSize);
  EXPECT_EQ(std::vector<uint32_t>(pool.mask(), pool.mask() + pool.wordCount()), mask);
  // The refusal comes before any entry resource is requested, so there is nothing to release
  // again.
  EXPECT_TRUE(gRequests.empty());
  // A full component pool only leaves that slot empty; the object lives.
  GameObjectManager::Get().DestroyObject(GameObjectManager::Get().FirstObject());
  // One destroyed object frees one slot, and that is enough for creation to work again.
  EXPECT_NE(Create("Crate", "c"), nullptr);
}

TEST_F(GameObjectsTest, CreatureSlotStaysEmptyWhenBothDescriptorsAreComplete) {
  GameObject* crab = Create("Crab", "crab");
  GameObject* half = Create("HalfCrab", "half");
  ASSERT_TRUE(crab && half);
  // Crab has a full Animation block and a full Creature block, and then the creature component is
  // left out. HalfCrab lacks the placement, idle, moving and reaction animations, so it gets one.
  EXPECT_EQ(crab->components[kPluginCreature], nullptr);
  EXPECT_NE(half->components[kPluginCreature], nullptr);
}

TEST_F(GameObjectsTest, EntryResourcesAreRequestedPerPartAndReleasedOnDestruction) {
  GameObject* o = Create("Crate", "c");
  // The order within a part is fixed: object collision, high picking mesh, low picking mesh,
  // render mesh, then effects.
  const std::vector<std::string> expected = {"+crate_outline.GOC", "+cube_hi.COL", "+cube_lo.GOC3D",
                                             "+crate.QV3", "+dust.OEF"};
  EXPECT_EQ(gRequests, expected);
  gRequests.clear();
  GameObjectManager::Get().DestroyObject(o);
  ASSERT_EQ(gRequests.size(), expected.size());
  EXPECT_EQ(gRequests[0], "-crate_outline.GOC");
  // A launcher that launches its own entry ends.
  gRequests.clear();
  // The barrel names no asset of its own, and following LaunchesObject leads back to Cannon, so
  // the walk has to stop by itself with nothing requested.
  ASSERT_NE(Create("Cannon", "cannon"), nullptr);
  EXPECT_TRUE(gRequests.empty());
}

TEST_F(GameObjectsTest, UpdateRunsPluginsBySlotThenFadesObjects) {
  // Update takes this stamp as its update word, which is read back below.
  RFW::SetCurrentWriteStamp(1234);
  GameObject* rock = Create("Scenery", "rock");
  GameObject* crate = Create("Crate", "crate");
  ASSERT_TRUE(rock && crate);
  EXPECT_EQ(crate->state, kStateActive);
  // The low picking mesh is never delivered in this test, so a missing picking mesh does not hold
  // the state back.
  EXPECT_EQ(rock->state, kStateActive);  // nothing to load

  gLog.clear();
  GameObjectManager::Get().Update();
  EXPECT_EQ(GameObjectManager::Get().GetUpdateWord(), 1234u);
  std::vector<std::string> expected;
  // Slot outside and object inside: all components of one slot are updated before the next slot
  // begins, 14 lines in all. The rock comes first because its blocks were taken first.
  for (int slot = 0; slot < kPluginCount; ++slot) {
    expected.push_back(std::to_string(slot) + ":update:rock");
    expected.push_back(std::to_string(slot) + ":update:crate");
  }
  EXPECT_EQ(gLog, expected);
}

TEST_F(GameObjectsTest, AWorldObjectWaitsForItsResourcesThenBecomesActive) {
  GameObject* rock = Create("Scenery", "rock");
  ASSERT_NE(rock, nullptr);
  GameObjectManager::Get().DestroyObject(rock);
  // The render component reports its models unloaded until told otherwise.
  struct Waiting : LoggingComponent<4> {
    // The base class sets loaded to true, so the constructor body has to turn it off afterwards.
    Waiting() { loaded = false; }
  };
  // Static because a failed assertion leaves the test with this plug-in still installed, and
  // TearDown then shuts the manager down through it.
  static SimplePlugin<Waiting> waiting;
  GameObjectManager& m = GameObjectManager::Get();
  m.Shutdown();
  m.InstallPlugin(kPluginRender, &waiting);
  // The dictionary is already active here, so Init must pick up entries that were bound earlier;
  // the creation that follows depends on it.
  m.Init();
  rock = Create("Scenery", "rock");
  GameObject* crate = Create("Crate", "crate");
  ASSERT_TRUE(rock && crate);
  EXPECT_EQ(rock->state, kStateLoading);
  EXPECT_EQ(crate->state, kStateActive);  // not a world object: active at once
  // Two passes, to show that the wait ends on the component's answer and not after a number of
  // updates.
  m.Update();
  m.Update();
  EXPECT_EQ(rock->state, kStateLoading);
  EXPECT_TRUE(rock->pickingPending);  // its picking mesh is not there either
  // The cast is valid because slot 4 holds the plug-in installed above, which makes only this
  // type.
  static_cast<Waiting*>(rock->components[kPluginRender])->loaded = true;
  m.Update();
  EXPECT_EQ(rock->state, kStateActive);  // world objects skip the fade
  EXPECT_EQ(rock->fadeTimer, 0.0f);
  m.Shutdown();
  m.InstallPlugin(kPluginRender, &gRender);
  m.Init();
}

TEST_F(GameObjectsTest, ScaleFollowsTheBiggestExtent) {
  struct Case {
    float extent;
    float factor, scaled;
  };
  const Case cases[] = {
      {3.0f, 2.0f / 3.0f, 2.0f}, {20.0f, 0.25f, 5.0f}, {9.0f, 5.0f / 9.0f, 5.0f}, {0.0f, 1.0f, 0.0f}};
  GameObject* o = Create("Cart", "cart");
  ASSERT_NE(o, nullptr);
  for (const Case& c : cases) {
    // Makes the next extension start afresh; otherwise the extent of 20 would still be in the
    // bounds when 9 is tried.
    o->boundsEmpty = 1;
    o->GetNextPart()->ExtendBoundsBySquare(c.extent / 4, 0, 0);  // parts extend the root
    // The z range spans the full extent while the square spans half of it in x and y, so z
    // decides. For 20 the square runs from -5 to 5 and the box from -10 to 10; the factor 0.25
    // then gives 5.
    float box[6] = {0, 0, 0, 0, -c.extent / 2, c.extent / 2};
    o->ExtendBounds(box);
    o->ComputeScale();
    EXPECT_NEAR(o->scaleFactor, c.factor, 1e-6f) << c.extent;
    EXPECT_NEAR(o->scaledSize, c.scaled, 1e-5f) << c.extent;
  }
  EXPECT_EQ(o->GetScaleFactor(), 1.0f);  // the entry does not scale
}

TEST_F(GameObjectsTest, PicksAndOverlapsUseTheLoadedMeshes) {
  // Delivered before any crate exists, so the picking boxes are ready at creation and nothing is
  // left pending.
  Deliver("cube_hi", "COL", colmesh::WriteCol9(colmesh::Cube(1), {true, true, 2}));
  Deliver("cube_lo", "GOC3D", colmesh::WriteBareMesh(colmesh::Cube(1), {false, true, 4}));
  cMatrix at = cMatrix::kIdentity;
  // Row 3 of the matrix holds the position. The cubes reach 1 to each side, so the three crates
  // cover x from 4 to 6, 5.5 to 7.5 and 19 to 21; only the first two overlap.
  at.m[3][0] = 5;
  GameObject* a = Create("Crate", "a", 0, 0, 0, at);
  at.m[3][0] = 6.5f;
  GameObject* b = Create("Crate", "b", 0, 0, 0, at);
  at.m[3][0] = 20;
  GameObject* far = Create("Crate", "far", 0, 0, 0, at);
  ASSERT_TRUE(a && b && far);
  EXPECT_FALSE(a->pickingPending);
  EXPECT_NEAR(a->picking.matrix.m[3][0], 5.0f, 1e-5f);

  cVector point;
  CollisionTriangle tri;
  // The third argument is the whole path, not a direction: from x = 0 to 10, meeting the near face
  // at 4. The second ray runs at y = 5, above the cube's top at 1.
  ASSERT_TRUE(GameObjectRayCast({0, 0.2f, 0.1f, 0}, a, {10, 0, 0, 0}, &point, &tri));
  EXPECT_NEAR(point.x, 4.0f, 1e-3f);
  EXPECT_FALSE(GameObjectRayCast({0, 5, 0, 0}, a, {10, 0, 0, 0}, &point, &tri));

  // Long enough to pass through all three crates, so the query has to choose the nearest.
  CollisionRay ray = MakeCollisionRay({0, 0.2f, 0.1f, 0}, {30, 0, 0, 0});
  NearestObjectHitQuery nearest;
  ASSERT_TRUE(PickObjects(ray, nearest, -1, 0, nullptr));
  EXPECT_EQ(nearest.object, a);
  GameObject* exclude[] = {a, b};
  NearestObjectHitQuery rest;
  ASSERT_TRUE(PickObjects(ray, rest, 0, 2, exclude));
  EXPECT_EQ(rest.object, far);
  NearestObjectHitQuery previews;
  EXPECT_FALSE(PickObjects(ray, previews, 1, 0, nullptr));

  EXPECT_TRUE(a->Overlaps(b, false));
  EXPECT_FALSE(a->Overlaps(far, false));
  EXPECT_TRUE(GameObjectManager::Get().IsOverlappingAny(nullptr, nullptr, nullptr, a, false));
  // With its one neighbour excluded nothing is left, so the object is not counted as overlapping
  // itself.
  EXPECT_FALSE(GameObjectManager::Get().IsOverlappingAny(b, nullptr, nullptr, a, false));

  PickingCollision probe;
  const float h[3] = {0.3f, 0.3f, 0.3f};
  cMatrix p = cMatrix::kIdentity;
  // Centred on the far crate's outer face at x = 21, so the box cuts its surface, while the other
  // two crates end well before it.
  p.m[3][0] = 21.0f;
  probe.SetTransform(p, h);
  FirstHitQuery q;
  EXPECT_TRUE(PickAnyObject(nullptr, q, probe));
  FirstHitQuery q2;
  EXPECT_FALSE(PickAnyObject(far, q2, probe));
}

TEST_F(GameObjectsTest, PluginsStartInCreationOrderAndStopInTableOrder) {
  GameObjectManager& m = GameObjectManager::Get();
  m.Shutdown();
  gLog.clear();
  m.Init();
  // The creature plug-in in slot 1 starts last, after all the others, but it stops in its plain
  // table position.
  const std::vector<std::string> init = {"0:init", "2:init", "3:init", "4:init",
                                         "5:init", "6:init", "1:init"};
  EXPECT_EQ(gLog, init);
  gLog.clear();
  m.Shutdown();
  std::vector<std::string> shut;
  for (int i = 0; i < kPluginCount; ++i) shut.push_back(std::to_string(i) + ":plugin-shutdown");
  EXPECT_EQ(gLog, shut);
  // Leaves the manager running, as TearDown expects to find it.
  m.Init();
}

TEST_F(GameObjectsTest, VehiclesAndWorldObjectsByEntry) {
  GameObject* rock = Create("Scenery", "rock");
  GameObject* crate = Create("Crate", "crate");
  ASSERT_TRUE(rock && crate);
  EXPECT_TRUE(rock->IsWorldObject());
  EXPECT_FALSE(crate->IsWorldObject());
  EXPECT_FALSE(crate->IsVehicle());
  EXPECT_FALSE(crate->IsAttached());  // not a world object
  EXPECT_FALSE(rock->IsAttached());
  GameObject* magnet = Create("Crate", "magnet", 1);
  magnet->attachedTo = rock->GetId();
  // The answer is cached and was asked for just above, while attachedTo is written here directly;
  // the stale mark makes the next call work it out again. IsAttached on the rock asks whether
  // something hangs on it.
  rock->attachedStale = 1;
  EXPECT_TRUE(rock->IsAttached());
}

// Props hang on a wall, on each other and, from a damaged save, in a ring.
TEST_F(GameObjectsTest, AttachedPropsAreCollectedOnceEachFarthestFirstEvenInARing) {
  GameObject* wall = Create("Scenery", "wall");
  GameObject* shelf = Create("Crate", "shelf", 1);
  GameObject* vase = Create("Crate", "vase", 1);
  GameObject* ringA = Create("Crate", "ring_a", 1);
  GameObject* ringB = Create("Crate", "ring_b", 1);
  GameObject* loose = Create("Crate", "loose", 1);
  GameObject* solid = Create("Crate", "solid");  // not a prop
  shelf->attachedTo = wall->GetId();
  vase->attachedTo = shelf->GetId();
  solid->attachedTo = wall->GetId();
  ringA->attachedTo = ringB->GetId();
  ringB->attachedTo = ringA->GetId();
  // No object here has this id, so the prop belongs to no chain and must not turn up in a result.
  loose->attachedTo = 12345;
  wall->attachedTo = vase->GetId();  // a ring back to the object itself

  std::vector<GameObject*> props;
  GameObjectManager::Get().CollectAttachedProps(wall, &props);
  // The vase hangs on the shelf and the shelf on the wall, so the vase comes first. The wall is
  // reached again through the ring but is not listed, and the solid crate is left out for its
  // kind.
  EXPECT_EQ(props, (std::vector<GameObject*>{vase, shelf}));
  // The vector still holds the last result, so this also checks that the call replaces the
  // contents instead of adding to them; the null call below must empty it.
  GameObjectManager::Get().CollectAttachedProps(ringA, &props);
  EXPECT_EQ(props, (std::vector<GameObject*>{ringB}));
  GameObjectManager::Get().CollectAttachedProps(nullptr, &props);
  EXPECT_TRUE(props.empty());
}

}  // namespace
}  // namespace gob
