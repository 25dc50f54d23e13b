/*
 * Checks the render plug-in without a renderer: a recording RenderLinks stands in for the
 * framework and real objects are created through a PhysicsScene. The fixture installs the links
 * and the plug-in before the scene and removes them after it, so creation, updates and shutdown
 * all pass through the recorder. Tests then compare its maps and logs with what the descriptors
 * and material lists ask for, often clearing a log first so that only the step under test shows in
 * it.
 */
#include "objects/render_plugin/render_plugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "physics/manager/c2d_physics_manager.h"

namespace gob {
namespace {

// Statue sets every render field the settings test reads, Bust leaves them at their defaults,
// Ghost has no MeshName, and Boulder has physics as well. Woods has four entries, so index 3 is
// the last valid one.
const char* kDictionary = R"(
  object Statue GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "statue"
      Render { MeshName "statue" Colour 255 Lighting 1 Fadeable 1 FadeLevel 0.25 ShadowType 9 ShadowReciever 1 } } ]
  }
  object Bust GameObjectDictionaryEntry { ObjectDescriptors [ { Name "bust" Render { MeshName "bust" } } ] }
  object Ghost GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ghost" Render { PickingCollisionMesh "ghost_lo" } } ]
  }
  object Boulder GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "boulder" Render { MeshName "boulder" } Physics { Shape 1 Mass 1
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
  object Woods DobMaterialList {
    Materials [ { TextureName "oak" } { TextureName "Pine" } { TextureName "ash" } { TextureName "elm" } ]
  }
)";

// A render framework that records: models by instance with their materials.
struct Links : RenderLinks {
  uint32_t CreateInstance(uint32_t mesh) override {
    // Every model starts loaded with two materials. Instances and writers share one counter,
    // incremented before use, so no two handles are equal and 0, which means "none", is not given
    // out.
    models[++next] = {mesh, {"PINE", "stone"}, {}, {}, true};
    return next;
  }
  void DestroyInstance(uint32_t i) override { models.erase(i); }
  // Looks with count() first, because models[i] alone would add an entry for a destroyed instance.
  bool IsLoaded(uint32_t i) override { return models.count(i) && models[i].loaded; }
  void Apply(uint32_t i, const ModelSettings& s) override { settings[i] = s; }
  uint32_t AttachWriter(const char*, const char* name, const char*, uint32_t, bool) override {
    writerNames[++next] = name;
    return next;
  }
  void Write(uint32_t w, const void* value, uint32_t size, uint32_t stamp) override {
    // A matrix is recognised by its size alone; m[3][1] is the y of its translation.
    if (size == sizeof(cMatrix)) positions.push_back({static_cast<const cMatrix*>(value)->m[3][1], stamp});
    // Four-byte values are logged with their number, as "hidden=0", and a matrix by name only, as
    // "position".
    writes.push_back(writerNames[w] +
                     (size == 4 ? "=" + std::to_string(*static_cast<const uint32_t*>(value)) : ""));
  }
  void DetachWriter(uint32_t w) override { writerNames.erase(w); }
  int32_t MaterialCount(uint32_t i) override { return static_cast<int32_t>(models[i].names.size()); }
  const char* MaterialName(uint32_t i, int32_t n) override { return models[i].names[n].c_str(); }
  void RestoreMaterial(uint32_t i, int32_t n) override {
    models[i].built.erase(n);
    // One log for all models, so a test clears it before the step it watches.
    restored.push_back(n);
  }
  void ReleaseMaterialTextures(uint32_t i, int32_t n) override { models[i].released.push_back(n); }
  void BuildMaterial(uint32_t i, int32_t n, const datamodel::DobMaterialListEntry& e) override {
    // Keeps the address of the entry, which lies in the scene's dictionary, so it is of use only
    // while that is loaded.
    models[i].built[n] = &e;
  }
  struct Model {
    uint32_t mesh;
    std::vector<std::string> names;
    std::map<int32_t, const datamodel::DobMaterialListEntry*> built;
    std::vector<int32_t> released;
    bool loaded;
  };
  std::map<uint32_t, Model> models;
  std::map<uint32_t, ModelSettings> settings;
  std::map<uint32_t, std::string> writerNames;
  std::vector<std::string> writes;
  std::vector<std::pair<float, uint32_t>> positions;  // {y, stamp} of every "position" written
  std::vector<int32_t> restored;
  uint32_t next = 0;
};

class RenderPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    // Links, content types and plug-in must be in place before the scene, whose dictionary has
    // Render parts and a material list.
    SetRenderLinks(&links);
    datamodel::AddContentDataTypes();
    GameObjectManager::Get().InstallPlugin(kPluginRender, &PluginRender::Get());
    scene = std::make_unique<PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
  }
  void TearDown() override {
    // The scene goes first: shutting its components down still calls the links with their handles.
    // Only then can the plug-in and the links be taken away.
    scene.reset();
    GameObjectManager::Get().InstallPlugin(kPluginRender, nullptr);
    SetRenderLinks(nullptr);
  }
  static RenderComponent* Render(GameObject* o) {
    return static_cast<RenderComponent*>(o->components[kPluginRender]);
  }
  static std::string Ref(int index) {
    char text[32];
    // The hash is printed as a signed number, the form Parse reads back, so it may begin with a
    // minus sign.
    std::snprintf(text, sizeof(text), "%d:%d", static_cast<int32_t>(HashNameNoCase("Woods")), index);
    return text;
  }

  // Declared before the scene, so it is destroyed after it.
  Links links;
  std::unique_ptr<PhysicsScene> scene;
};

TEST_F(RenderPluginTest, SetupTakesTheDescriptorsSettingsAndPartsWithoutAMeshHaveNoModel) {
  RenderComponent* statue = Render(scene->Create("Statue", "statue", 1, 2));
  ASSERT_NE(statue->instance, 0u);
  EXPECT_EQ(links.models[statue->instance].mesh, HashNameNoCase("statue"));
  const ModelSettings& s = links.settings[statue->instance];
  EXPECT_EQ(s.colour, 255u);
  EXPECT_EQ(s.lighting, 1);
  EXPECT_EQ(s.drawGroup, 9);
  EXPECT_TRUE(s.fadeCopy);
  EXPECT_FLOAT_EQ(s.fade, 0.25f);
  EXPECT_FLOAT_EQ(s.opacity, 0.75f);
  EXPECT_TRUE(s.shadowReceiver);
  EXPECT_EQ(s.shadowType, 9);
  // Exactly two writes come from Setup: the selection writer is attached but sends nothing until a
  // state is set.
  EXPECT_EQ(links.writes, (std::vector<std::string>{"position", "hidden=0"}));

  RenderComponent* ghost = Render(scene->Create("Ghost", "ghost", 0, 0));
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->instance, 0u);
  EXPECT_TRUE(ghost->IsLoaded());
  // Drops the writes made at creation, leaving those of the update alone.
  links.writes.clear();
  GameObjectManager::Get().Update();
  EXPECT_EQ(links.writes, (std::vector<std::string>{"position"})) << "only the statue has a model";
}

TEST_F(RenderPluginTest, MaterialReferencesParseAsListKeyAndIndex) {
  MaterialReference r;
  ASSERT_TRUE(MaterialReference::Parse("12:3", &r));
  EXPECT_EQ(r.listKey, 12);
  EXPECT_EQ(r.index, 3);
  EXPECT_STREQ(r.text, "12:3");
  // Puts in a stale value, so the zero below shows that a failed parse resets the reference.
  r.listKey = 5;
  EXPECT_FALSE(MaterialReference::Parse("123", &r));
  EXPECT_EQ(r.listKey, 0);
  EXPECT_EQ(r.index, 0);
  EXPECT_STREQ(r.text, "");
  // Seventy digits put the colon at offset 70, beyond the part that is searched.
  std::string late(70, '1');
  EXPECT_FALSE(MaterialReference::Parse((late + ":1").c_str(), &r))
      << "the colon must come within 64 characters";

  ASSERT_TRUE(MaterialReference::Parse(Ref(3).c_str(), &r));
  ASSERT_NE(FindMaterialList(r), nullptr);
  ASSERT_NE(GetMaterialListEntry(r), nullptr);
  // Compares addresses: the result must be the list's own fourth entry, not an equal copy.
  EXPECT_EQ(GetMaterialListEntry(r),
            &FindMaterialList(r)->Materials.In(
                datamodel::FindDataObject("DobMaterialList", "Woods")->resource->mpObjectsClone)[3]);
  ASSERT_TRUE(MaterialReference::Parse(Ref(4).c_str(), &r));
  EXPECT_EQ(GetMaterialListEntry(r), nullptr) << "past the end";
}

TEST_F(RenderPluginTest, ReskinsAreRestoredAtShutdownAndCopiesGoByMaterialName) {
  GameObject* statueObject = scene->Create("Statue", "statue", 0, 0);
  RenderComponent* statue = Render(statueObject);
  MaterialReference r;
  ASSERT_TRUE(MaterialReference::Parse(Ref(0).c_str(), &r));
  // Slot 1 is the second of the model's two materials, so slot 2 just below is the first index
  // refused.
  EXPECT_TRUE(statue->ApplyMaterialTextures(r, 1));
  EXPECT_FALSE(statue->ApplyMaterialTextures(r, 2)) << "past the model's materials";
  ASSERT_EQ(links.models[statue->instance].built.size(), 1u);

  RenderComponent* bust = Render(scene->Create("Bust", "bust", 0, 0));
  ASSERT_TRUE(RenderComponent::CopyMaterials(statue, bust));
  // "PINE" matches the entry "Pine" whatever the case; "stone" matches none.
  ASSERT_EQ(links.models[bust->instance].built.size(), 1u);
  EXPECT_EQ(links.models[bust->instance].built.begin()->first, 0);

  // Makes it three materials against the statue's two. The copy still returns true, but builds
  // nothing.
  links.models[bust->instance].names.push_back("extra");
  links.models[bust->instance].built.clear();
  EXPECT_TRUE(RenderComponent::CopyMaterials(statue, bust)) << "different counts: done at once";
  EXPECT_TRUE(links.models[bust->instance].built.empty());
  // An unloaded model is tested before the counts are compared, so the answer changes to false
  // although the counts still differ.
  links.models[bust->instance].loaded = false;
  EXPECT_FALSE(RenderComponent::CopyMaterials(statue, bust));

  // Saved now, since the component must not be read once its object is destroyed.
  const uint32_t instance = statue->instance;
  // The reskin above already logged a restore of slot 1, which would otherwise precede the two
  // expected from shutdown.
  links.restored.clear();
  GameObjectManager::Get().DestroyObject(statueObject);
  EXPECT_EQ(links.models.count(instance), 0u);
  EXPECT_EQ(links.restored, (std::vector<int32_t>{0, 1})) << "every slot goes back to the model's own";
}

TEST_F(RenderPluginTest, TheReadyCallbackRunsOnceWhenTheModelIsLoaded) {
  RenderComponent* statue = Render(scene->Create("Statue", "statue", 0, 0));
  int calls = 0;
  links.models[statue->instance].loaded = false;
  // A lambda without captures converts to the plain function pointer; the counter travels through
  // the context.
  statue->SetReadyCallback([](void* context, RenderComponent*) { ++*static_cast<int*>(context); }, &calls);
  GameObjectManager::Get().Update();
  EXPECT_EQ(calls, 0);
  links.models[statue->instance].loaded = true;
  GameObjectManager::Get().Update();
  // A second update with the model still loaded shows that the callback was dropped after its
  // first run.
  GameObjectManager::Get().Update();
  EXPECT_EQ(calls, 1);
}

// An object the physics takes out of the world is parked far below it; both
// buffers of its model's position get the new place with one stamp, so the
// model is gone at once instead of gliding down across the picture.
TEST_F(RenderPluginTest, AnObjectTakenOutOfTheWorldIsParkedInBothPositionBuffers) {
  GameObject* boulder = scene->Create("Boulder", "boulder", 3, 4);
  GameObjectManager::Get().Update();
  ASSERT_NE(scene->Body(boulder), nullptr);
  ASSERT_NE(Render(boulder)->instance, 0u);
  // Creation and the update have already logged positions; from here only the removal may add any.
  links.positions.clear();
  GetPhysicsComponent(boulder)->flags |= PhysicsSharedState::kRemoveRequest;
  // Called directly, without an object update, so the two writes expected below cannot come from
  // the plug-in's regular one.
  PhysicsManager().ProcessPendingRemovals();
  EXPECT_EQ(scene->Body(boulder), nullptr);
  ASSERT_EQ(links.positions.size(), 2u);
  EXPECT_EQ(links.positions[0].first, -1000.0f);
  // Compares whole pairs, so the stamps must be equal as well as the heights.
  EXPECT_EQ(links.positions[0], links.positions[1]);
}

}  // namespace
}  // namespace gob
