/*
 * Exercises the module together with the streaming system and the object manager: handler
 * registration, resource delivery, the pending name, update passes and data references left from
 * before a start. The tests share the one module object, so the fixture runs Init and Start before
 * each and Stop and Shutdown after it. Deliver plays the loader's part, and Dictionary builds the
 * block that makes the entry "Lamp" known.
 */
#include "objects/gob_module/gob_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "render/iface/render_iface.h"
#include "tools/colmesh/colmesh.h"
#include "tools/dare_writer/dare_writer.h"

namespace gob {
namespace {

struct RenderComponent : GameObjectComponent {
  void Setup(const GameObjectDescriptor*) override {}
  void Shutdown() override {}
};
SimplePlugin<RenderComponent> gRender;

// Builds a throwaway entry and asks which handler would take it; null means none. The 12 in the
// array matches its size of three 4-byte words.
SAS::TypeHandler* HandlerOf(const char* type) {
  static uint32_t col9[3] = {kCol9Magic, 12, 0};  // "COL" handlers look at the magic
  SAS::ResourceEntry e;
  e.typeHash = StringHashUntil(type, 0);
  e.data = col9;
  e.size = sizeof(col9);
  return SAS::FindTypeHandler(&e);
}

class GobModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }
  void SetUp() override {
    GameObjectManager::Get().InstallPlugin(kPluginRender, &gRender);
    int value = 0;
    ASSERT_EQ(module.Init(&value), ModuleResult::Done);
    EXPECT_EQ(module.GetInitValue(), &value);
    ASSERT_EQ(module.Start(), ModuleResult::Done);
  }
  void TearDown() override {
    // Resources are removed while the handlers are still registered, because after Stop there
    // would be no handler left to unload them.
    for (auto& d : delivered) SAS::ResourceRemoved(&d.key, d.bytes.data());
    module.Stop();
    module.Shutdown();
    GameObjectManager::Get().InstallPlugin(kPluginRender, nullptr);
  }
  // Hands a block to the streaming system as the loader would.
  bool Deliver(const char* name, const char* type, std::vector<uint8_t> bytes) {
    // The key is made from the stored strings, not from the arguments, because TearDown uses the
    // same key and bytes again after the arguments are gone.
    delivered.push_back({});
    Delivery& d = delivered.back();
    d.name = name;
    d.type = type;
    d.bytes = std::move(bytes);
    SAS::MakeResourceKey(&d.key, d.name.c_str(), d.type.c_str());
    SAS::ResourceArrived(&d.key, d.bytes.data(), static_cast<uint32_t>(d.bytes.size()));
    return !SAS::IsResourceFailed(d.name.c_str(), d.type.c_str());
  }
  struct Delivery {
    std::string name, type;
    std::vector<uint8_t> bytes;
    SAS::ResourceKey key;
  };
  std::deque<Delivery> delivered;  // keys point into the names: no moves
  GobModule& module = GetGobModule();
};

// One entry, "Lamp", whose picking mesh "lamp_hi" is the name under which the refusal test
// delivers its damaged mesh.
std::vector<uint8_t> Dictionary() {
  std::vector<uint8_t> b;
  std::string error;
  EXPECT_TRUE(dare_writer::BuildDare(R"(
    object Lamp GameObjectDictionaryEntry {
      ObjectDescriptors [ { Name "lamp" Render { PickingCollisionMeshHIGH "lamp_hi" } } ]
    })",
                                     &b, &error))
      << error;
  return b;
}

TEST_F(GobModuleTest, StartRegistersTheFourHandlersInOrderAndStopRemovesThem) {
  EXPECT_STREQ(module.GetName(), "GobModule");
  SAS::TypeHandler* dare = HandlerOf("DaRe");
  SAS::TypeHandler* col = HandlerOf("COL");
  SAS::TypeHandler* goc3d = HandlerOf("GOC3D");
  SAS::TypeHandler* goc = HandlerOf("GOC");
  ASSERT_TRUE(dare && col && goc3d && goc);
  // Each registration goes to the front of the list of all handlers.
  EXPECT_EQ(goc->mpNextAll, goc3d);
  EXPECT_EQ(goc3d->mpNextAll, col);
  EXPECT_EQ(col->mpNextAll, dare);
  module.Stop();
  for (const char* type : {"DaRe", "COL", "GOC3D", "GOC"}) EXPECT_EQ(HandlerOf(type), nullptr) << type;
  // Started again so that the Stop in TearDown has something to undo.
  module.Start();
}

TEST_F(GobModuleTest, ResourcesArriveThroughTheHandlersAndBadMeshesAreRefused) {
  ASSERT_TRUE(Deliver("objects", "DaRe", Dictionary()));
  ASSERT_NE(GameObjectManager::Get().FindDictionaryEntry("Lamp"), nullptr);
  std::vector<uint8_t> bad = colmesh::WriteCol9(colmesh::Cube(1));
  bad[4] ^= 1;  // the size word lies
  EXPECT_FALSE(Deliver("lamp_hi", "COL", bad));
  GameObject* lamp = GameObjectManager::Get().CreateObject("Lamp", "lamp", cMatrix::kIdentity, 0, 0);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->GetHighMesh(), nullptr);
  EXPECT_TRUE(lamp->pickingPending);
  // With the mesh refused the lamp is still waiting for one, so a ray straight through its
  // position hits nothing.
  EXPECT_FALSE(GameObjectRayCast({0, 0.1f, -5, 0}, lamp, {0, 0, 10, 0}, nullptr, nullptr));
}

TEST_F(GobModuleTest, APendingNameWaitsForItsEntryAndIsHeldOnceCreated) {
  module.SetPendingName("Lamp");
  // No dictionary has been delivered yet, so creation fails and the name has to survive this
  // update.
  module.Update(nullptr);
  EXPECT_EQ(module.GetHeldObject(), nullptr);
  EXPECT_STREQ(module.GetPendingName(), "Lamp");
  ASSERT_TRUE(Deliver("objects", "DaRe", Dictionary()));
  char byHash[16];
  // The format prints one percent sign and then the hash in hex, which is the "%<hex>" form of an
  // entry name.
  std::snprintf(byHash, sizeof(byHash), "%%%x", HashNameNoCase("lamp"));
  module.SetPendingName(byHash);
  module.Update(nullptr);
  GameObject* held = module.GetHeldObject();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(module.GetPendingName(), nullptr);
  EXPECT_EQ(held->kind, 1);
  // A new name replaces the held object; destroying it elsewhere lets go.
  module.CreateGameObjectByName("Lamp");
  // One object in use shows that the previous one was destroyed and not merely let go.
  EXPECT_EQ(GameObjectManager::Get().GetObjectPool().used(), 1u);
  GameObjectManager::Get().DestroyObject(module.GetHeldObject());
  EXPECT_EQ(module.GetHeldObject(), nullptr);
}

TEST_F(GobModuleTest, UpdateRunsOnlyInThePassOfRunningGameTime) {
  ModuleUpdateRunner runner;
  // The stamp serves as a mark: the manager's update word can only become 77 if its update ran
  // after this line.
  RFW::SetCurrentWriteStamp(77);
  SetCurrentUpdatePass(1);  // game time paused: only the unpaused pass runs
  runner.Run(module);
  EXPECT_NE(GameObjectManager::Get().GetUpdateWord(), 77u);
  SetCurrentUpdatePass(0);
  runner.Run(module);
  EXPECT_EQ(GameObjectManager::Get().GetUpdateWord(), 77u);
}

// References left waiting from before a start belong to a world that is
// gone: Start takes them off their buckets, so the new resources bind only
// what was asked for since.
TEST_F(GobModuleTest, StartForgetsDataReferencesLeftWaiting) {
  // Stopped first so that the reference is queued between two starts.
  module.Stop();
  datamodel::DataObjectReference stale;
  // No dictionary has arrived, so the reference stays linked while it waits.
  stale.Add(0, HashNameNoCase("Lamp"));
  ASSERT_TRUE(stale.linked);
  ASSERT_EQ(module.Start(), ModuleResult::Done);
  EXPECT_FALSE(stale.linked);
  EXPECT_EQ(stale.next, nullptr);

  datamodel::DataObjectReference waiting;
  waiting.Add(0, HashNameNoCase("Lamp"));
  ASSERT_TRUE(Deliver("objects", "DaRe", Dictionary()));
  EXPECT_NE(waiting.object, nullptr);
  EXPECT_EQ(waiting.next, nullptr) << "the entry's only client";
  // Had the old reference stayed linked, this delivery would have bound it too.
  EXPECT_EQ(stale.object, nullptr);
}

}  // namespace
}  // namespace gob
