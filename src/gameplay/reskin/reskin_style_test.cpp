#include "gameplay/reskin/reskin_style.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/core/data_types.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/input/game_input.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "platform/soundkit/sound_kit.h"
#include "services/streaming/resource_table.h"
#include "tools/colmesh/colmesh.h"

namespace {

// A statue the pointer looks at (its picking mesh a cube, every triangle
// of mesh 1) and a list of two materials, the second's textures already in
// use elsewhere.
const char* kDictionary = R"(
  object Statue GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "statue" Physics { Shape 0 Mass 0 Sensor 1 Circle { Radius 0.05 } }
      Render { MeshName "statue" PickingCollisionMeshHIGH "statue_hi" } } ]
  }
  object Woods DobMaterialList {
    Materials [ { ToolTipName "Oak" TextureName "oak" ReskinSound "Play_Oak" }
                { TextureName "pine" NumberOfInstancesActive 2 } ]
  }
)";

// The render framework: each model's materials by name; a built material
// takes the entry's texture name.
struct RenderLinks : gob::RenderLinks {
  uint32_t CreateInstance(uint32_t) override {
    names[++next] = {"STONE", "marble"};
    return next;
  }
  void DestroyInstance(uint32_t i) override { names.erase(i); }
  int32_t MaterialCount(uint32_t i) override { return static_cast<int32_t>(names[i].size()); }
  const char* MaterialName(uint32_t i, int32_t n) override { return names[i][n].c_str(); }
  void RestoreMaterial(uint32_t i, int32_t n) override { names[i][n] = n == 0 ? "STONE" : "marble"; }
  void BuildMaterial(uint32_t i, int32_t n, const datamodel::DobMaterialListEntry& e) override {
    names[i][n] = textureNames[&e];
  }
  std::map<uint32_t, std::vector<std::string>> names;
  std::map<const datamodel::DobMaterialListEntry*, std::string> textureNames;
  uint32_t next = 0;
};

struct Links : ReskinLinks {
  bool IsUnlocked(const datamodel::DobMaterialListEntry&, const datamodel::StoredBlock&) override {
    return true;
  }
  bool PassesHudFilter(const datamodel::DobMaterialListEntry&, const datamodel::StoredBlock&) override {
    return true;
  }
  // Straight down -z through (0, 0.5): onto the statue's front face.
  bool PointerSegment(cVector* origin, cVector* delta) override {
    *origin = {0, 0.5f, 20, 0};
    *delta = {0, 0, -100, 0};
    return true;
  }
  void AcquireTextures(const datamodel::DobMaterialListEntry& e) override { ++held[&e]; }
  void ReleaseTextures(const datamodel::DobMaterialListEntry& e) override { --held[&e]; }
  bool TexturesLoaded(const datamodel::DobMaterialListEntry&) override { return loaded; }
  void PlaySoundByName(const char* name) override { sounds.push_back(name); }
  void PlayAudioEvent(int32_t event) override { events.push_back(event); }
  void SetLevelChanged() override { ++changes; }
  // As the game's link: the creative chains hear of it.
  void MaterialChanged(gob::GameObject* o, int32_t mesh) override { ZanvilChain::OnMaterialApplied(o, mesh); }
  bool UserSlotMode() override { return false; }
  bool OnHome() override { return false; }
  void HideCoverflow() override {}
  void Reskinned(gob::GameObject* object, int32_t mesh, const char* material) override {
    reskins.push_back(std::string(object->name) + "/" + std::to_string(mesh) + "=" + material);
  }
  bool loaded = false;
  std::map<const datamodel::DobMaterialListEntry*, int> held;  // acquired less released
  std::vector<std::string> sounds;
  std::vector<int32_t> events;
  std::vector<std::string> reskins;
  int changes = 0;
};

// The budget bar's full message, as the player would see it.
struct BudgetHost : BudgetBarHost {
  const ToolStyle* CurrentMode() override { return &ReskinStyle::Get(); }
  void ShowDialog(const char*, const char* body, const char*, int32_t, int32_t, bool,
                  std::function<void()>) override {
    messages.push_back(body);
  }
  std::vector<std::string> messages;
};

class ReskinJobsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    gob::SetRenderLinks(&render);
    datamodel::AddContentDataTypes();
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, &gob::PluginRender::Get());
    scene = std::make_unique<gob::PhysicsScene>(kDictionary);
    ASSERT_TRUE(scene->ok()) << scene->error();
    colmesh::Shape cube = colmesh::Cube(1);
    cube.materials.assign(cube.triangles.size(), 1);
    mesh = colmesh::WriteCol9(cube);
    SAS::MakeResourceKey(&key, "statue_hi", "COL");
    const uint32_t size = static_cast<uint32_t>(mesh.size());
    ASSERT_TRUE(gob::ColTypeHandler().Load(mesh.data(), size, nullptr));
    SAS::ResourceArrived(&key, mesh.data(), size);
    oak = Entry(0);
    pine = Entry(1);
    ASSERT_TRUE(oak != nullptr && pine != nullptr);
    render.textureNames = {{oak, "oak"}, {pine, "pine"}};
    statue = Create("statue");
    ASSERT_NE(statue, nullptr);
    BudgetBar::Instance().SetHost(&budgetHost);
    ReskinStyle& mode = ReskinStyle::Get();
    mode.SetLinks(&links);
    mode.OnGameStart();
    mode.Enter();
    // The test's memory partitions are not the game's: the budget holds
    // only what a test puts in it.
    ASSERT_EQ(BudgetBar::Instance().Category(0).name, std::string("Texture"));
    BudgetBar::Instance().Reset();
  }
  void TearDown() override {
    ReskinStyle::Get().Leave();
    ReskinStyle::Get().SetLinks(nullptr);
    BudgetBar::Instance().SetHost(nullptr);
    scene.reset();
    SAS::ResourceRemoved(&key, mesh.data());
    gob::ColTypeHandler().Unload(mesh.data(), static_cast<uint32_t>(mesh.size()), nullptr);
    gob::GameObjectManager::Get().InstallPlugin(gob::kPluginRender, nullptr);
    gob::SetRenderLinks(nullptr);
    platform::soundkit::ResetTranscript();
  }
  static gob::MaterialReference Ref(int index) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d:%d", static_cast<int32_t>(HashNameNoCase("Woods")), index);
    gob::MaterialReference r;
    EXPECT_TRUE(gob::MaterialReference::Parse(text, &r));
    return r;
  }
  static const datamodel::DobMaterialListEntry* Entry(int index) {
    return gob::GetMaterialListEntry(Ref(index));
  }
  // A statue at z; its pose is its own once the object update built it.
  gob::GameObject* Create(const char* name, float z = 0) {
    cMatrix m = cMatrix::kIdentity;
    m.m[3][2] = z;
    gob::GameObject* o = gob::GameObjectManager::Get().CreateObject("Statue", name, m, 0, 0);
    gob::GameObjectManager::Get().Update();
    return o;
  }
  // One update; `action` pressed in it when given.
  void Update(int32_t action = -1) {
    GameActionSet set{};
    if (action >= 0) set.actions[action] = {1, 1, 0};
    ReskinStyle::Get().Update(set);
  }
  std::string Material(gob::GameObject* o, int32_t m) {
    return render.names[static_cast<gob::RenderComponent*>(o->components[gob::kPluginRender])->instance][m];
  }

  RenderLinks render;
  Links links;
  BudgetHost budgetHost;
  std::unique_ptr<gob::PhysicsScene> scene;
  std::vector<uint8_t> mesh;
  SAS::ResourceKey key;
  const datamodel::DobMaterialListEntry* oak = nullptr;
  const datamodel::DobMaterialListEntry* pine = nullptr;
  gob::GameObject* statue = nullptr;
};

// A material goes on the mesh under the pointer only once its textures are
// in; the job holds them until then and lets them go after.
TEST_F(ReskinJobsTest, AJobWaitsForTheTexturesThenAppliesAndLetsThemGo) {
  ReskinStyle& mode = ReskinStyle::Get();
  EXPECT_EQ(links.held[oak], 1) << "the selected material's textures";
  Update(kActionAccept);
  EXPECT_EQ(mode.PendingJobs(), 1);
  EXPECT_EQ(links.held[oak], 2);
  EXPECT_EQ(links.sounds, std::vector<std::string>{"Play_Oak"});
  EXPECT_EQ(links.events, std::vector<int32_t>{ReskinStyle::kAudioReskin});
  EXPECT_EQ(links.changes, 1);
  Update();
  Update();
  EXPECT_EQ(Material(statue, 1), "marble") << "applied before its textures are in";
  links.loaded = true;
  Update();
  EXPECT_EQ(mode.PendingJobs(), 0);
  EXPECT_EQ(Material(statue, 1), "oak");
  EXPECT_EQ(Material(statue, 0), "STONE") << "only the mesh under the pointer";
  EXPECT_EQ(links.reskins, std::vector<std::string>{"statue/1=oak"});
  EXPECT_EQ(links.held[oak], 1);

  // Back takes up the mesh's material; action 13 gives the mesh its own back.
  mode.Select(Ref(1));
  Update(kActionBack);
  EXPECT_EQ(std::string(mode.Selected().text), Ref(0).text);
  Update(ReskinStyle::kActionRestore);
  EXPECT_EQ(Material(statue, 1), "marble");
  EXPECT_EQ(links.changes, 2);
}

// Eight jobs wait at most: a ninth application is ignored, with no sound
// and no change to the level, until one completes.
TEST_F(ReskinJobsTest, ANinthApplicationWaitsForAFreeJob) {
  ReskinStyle& mode = ReskinStyle::Get();
  for (int i = 0; i < ReskinStyle::kJobs; ++i) Update(kActionAccept);
  EXPECT_EQ(mode.PendingJobs(), ReskinStyle::kJobs);
  const size_t sounds = links.sounds.size();
  Update(kActionAccept);
  EXPECT_EQ(mode.PendingJobs(), ReskinStyle::kJobs);
  EXPECT_EQ(links.sounds.size(), sounds);
  EXPECT_EQ(links.changes, ReskinStyle::kJobs);
  EXPECT_EQ(links.held[oak], 1 + ReskinStyle::kJobs);
  // The jobs complete at the start of the next update, which takes the
  // new application.
  links.loaded = true;
  Update(kActionAccept);
  EXPECT_EQ(links.reskins.size(), static_cast<size_t>(ReskinStyle::kJobs));
  EXPECT_EQ(mode.PendingJobs(), 1);
  EXPECT_EQ(links.held[oak], 2);
}

// A job whose object went away, and jobs cancelled by leaving the mode,
// apply nothing and leave no texture held.
TEST_F(ReskinJobsTest, JobsOfGoneObjectsAndCancelledJobsApplyNothing) {
  ReskinStyle& mode = ReskinStyle::Get();
  gob::GameObject* front = Create("front", 5);  // the pointer meets it first
  ASSERT_NE(front, nullptr);
  Update(kActionAccept);
  gob::GameObjectManager::Get().DestroyObject(front);
  links.loaded = true;
  Update();
  EXPECT_EQ(mode.PendingJobs(), 0);
  EXPECT_TRUE(links.reskins.empty());
  EXPECT_EQ(Material(statue, 1), "marble");
  EXPECT_EQ(links.held[oak], 1);

  links.loaded = false;
  Update(kActionAccept);
  Update(kActionAccept);
  mode.Leave();
  EXPECT_EQ(mode.PendingJobs(), 0);
  EXPECT_EQ(links.held[oak], 0) << "the cancelled jobs' and the selection's textures";
  mode.Enter();
  links.loaded = true;
  Update();
  EXPECT_TRUE(links.reskins.empty());
  EXPECT_EQ(Material(statue, 1), "marble");
}

// With the budget full a material whose textures are in use elsewhere still
// goes on (it costs nothing more); another brings the full message.
TEST_F(ReskinJobsTest, AFullBudgetRefusesOnlyMaterialsNotInUseElsewhere) {
  ReskinStyle& mode = ReskinStyle::Get();
  BudgetBar& budget = BudgetBar::Instance();
  budget.SetCount(budget.AddCountCategory("Fill", 1), 1);
  ASSERT_FALSE(budget.HasRoom());
  struct Case {
    int material;
    int jobs;
    size_t messages;
  } cases[] = {{0, 0, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    mode.Select(Ref(c.material));
    Update(kActionAccept);
    EXPECT_EQ(mode.PendingJobs(), c.jobs) << "material " << c.material;
    EXPECT_EQ(budgetHost.messages.size(), c.messages) << "material " << c.material;
  }
  EXPECT_EQ(budgetHost.messages[0], "$GUI_GENERAL_BUDGETBAR_FULL_TEXTURE");
}

// A reskin on a running chain's material link fills it by how near the
// link stands to the triangles of the picked material: the statue's front
// face (z 1, material 1) is 10 from a link at z 11; 60 is out of reach, and
// only a material link (type 0) takes the work.
TEST_F(ReskinJobsTest, AReskinFillsTheChainsMaterialLinkByItsDistance) {
  struct Case {
    const char* link;
    float fill;
  } cases[] = {{"Position { Z 11 } Type 0", 1.0f - 5.0f / 35.0f},
               {"Position { Z 60 } Type 0", 0},
               {"Position { Z 11 } Type 1", 0}};
  struct Hud : ChainLinks {
    bool HudLoaded() override { return true; }
  } hud;
  ZanvilChain::SetLinks(&hud);
  for (const Case& c : cases) {
    ASSERT_TRUE(scene->LoadLevel(std::string("object Level Layout { Chains [ { Links [ { ") + c.link +
                                 " SuccessCount 4 } ] } ] }"))
        << scene->error();
    const datamodel::DataObject* level = datamodel::FindDataObject("Layout", "Level");
    ASSERT_NE(level, nullptr);
    ZanvilChain::Start(reinterpret_cast<const datamodel::Layout*>(level->mpData), &level->resource->mpObjectsClone);
    ZanvilChain::Update(0.04f);  // the chain begins
    ASSERT_TRUE(ZanvilChain::Get().flags & ZanvilChain::kRunning) << c.link;
    Update(kActionAccept);
    EXPECT_NEAR(ZanvilChain::Get().fill, c.fill, 1e-5f) << c.link;
    ZanvilChain::Stop();
  }
  ZanvilChain::SetLinks(nullptr);
}

}  // namespace
