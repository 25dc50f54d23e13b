#include "gameplay/objects/level_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"
#include "framework/memory/zanvil_memory_map.h"
#include "tools/dare_writer/dare_writer.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

const char* kLevel = R"(
  object Crate GameObjectDictionaryEntry { ObjectDescriptors [ { Name "crate" } ] }
  object Spark GameObjectDictionaryEntry { ObjectDescriptors [ { Name "spark" } ] Pickup 1 }
  object Door GameObjectDictionaryEntry { ObjectDescriptors [ { Name "door" } ] LevelLoader 1 }
  object Level Layout {
    LayoutName "Yard"
    CameraMoveXMin -5 CameraMoveXMax 5 CameraMoveYMin -1 CameraMoveYMax 9
    LayoutObjects [
      { ObjectPosition { X 1 Y 2 } ObjectInstanceName "crate_a" ObjectDefinitionName "Crate"
        ObjectOrientation 90 ObjectXFlip 1 FailIfFallsOut 1 }
      { ObjectPosition { X 3 Y 2 } ObjectInstanceName "key" ObjectDefinitionName "Crate" KeyObject 1 }
      { ObjectInstanceName "ghost" ObjectDefinitionName "NoSuchThing" }
      { ObjectInstanceName "spark" ObjectDefinitionName "Spark" KeyObject 1 }
      { ObjectPosition { X 7 Y 0 } ObjectInstanceName "door" ObjectDefinitionName "Door" ObjectOrientation 0 }
    ]
  }
)";

GameObject* Find(const char* name) {
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

std::vector<GameObject*> gLoaders;
void RecordLoader(GameObject* object) { gLoaders.push_back(object); }

class LevelObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    ConstructLevelTypeClients();
    GameObjectManager::Get().Init();
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(kLevel, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
    gLoaders.clear();
    levels.SetLoaderHook(&RecordLoader);
  }

  void TearDown() override {
    levels.UnloadLayout();
    GameObjectManager::Get().Shutdown();
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    DestroyLevelTypeClients();
    datamodel::UnbindDataTypes();
  }

  std::vector<uint8_t> block;
  ObjectLevelManager levels;
};

TEST_F(LevelObjectsTest, ApplyPlacesEveryKnownObjectWithItsRoleAndUnloadRemovesThem) {
  ASSERT_TRUE(levels.ApplyLayout());
  EXPECT_STREQ(levels.CurrentLayoutName(), "Yard");
  EXPECT_EQ(gCurrentLayout, levels.CurrentLayout());

  GameObject* crate = Find("crate_a");
  ASSERT_NE(crate, nullptr);
  // 90 degrees is the entry's own upright: the identity rotation.
  EXPECT_NEAR(crate->matrix.m[0][0], 1.0f, 1e-6);
  EXPECT_NEAR(crate->matrix.m[0][1], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(crate->matrix.m[3][0], 1.0f);
  EXPECT_FLOAT_EQ(crate->matrix.m[3][1], 2.0f);
  EXPECT_EQ(crate->flags & (gob::kFlagMirrored | gob::kFlagFromLayout | kFlagFailIfFallsOut),
            gob::kFlagMirrored | gob::kFlagFromLayout | kFlagFailIfFallsOut);
  EXPECT_EQ(crate->role, kRoleNone);

  GameObject* key = Find("key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->role, kRoleKeyObject);
  EXPECT_NE(key->flags & kFlagCameraTracked, 0u);
  // A pickup stays a pickup even when marked as key object.
  ASSERT_NE(Find("spark"), nullptr);
  EXPECT_EQ(Find("spark")->role, kRolePickup);

  GameObject* door = Find("door");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->kind, 2);
  EXPECT_EQ(door->role, kRoleLevelLoader);
  ASSERT_EQ(gLoaders.size(), 1u);
  EXPECT_EQ(gLoaders[0], door);

  // The missing definition is skipped, the rest still loads.
  EXPECT_EQ(Find("ghost"), nullptr);
  EXPECT_FLOAT_EQ(levels.GetCameraBounds().xMin, -5.0f);
  EXPECT_FLOAT_EQ(levels.GetCameraBounds().yMax, 9.0f);

  levels.UnloadLayout();
  EXPECT_EQ(GameObjectManager::Get().FirstObject(), nullptr);
  EXPECT_EQ(gCurrentLayout, nullptr);
}

TEST_F(LevelObjectsTest, RespawnRecreatesOnlyLiveObjectsAndApplyingAgainDoesNotDuplicate) {
  ASSERT_TRUE(levels.ApplyLayout());
  ASSERT_TRUE(levels.ApplyLayout());
  int count = 0;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o; o = GameObjectManager::Get().NextObject(o))
    ++count;
  EXPECT_EQ(count, 4);

  const datamodel::Layout* layout = levels.CurrentLayout();
  datamodel::DataObject* object = datamodel::FindDataObject("Layout", "Level");
  ASSERT_NE(object, nullptr);
  const datamodel::StoredBlock& clone = object->resource->mpObjectsClone;
  const datamodel::GameObjectInstance& first = layout->LayoutObjects.In(clone)[0];
  EXPECT_NE(levels.RespawnInstance(first, clone), nullptr);
  EXPECT_NE(Find("crate_a"), nullptr);
  GameObjectManager::Get().DestroyObject(Find("crate_a"));
  EXPECT_EQ(levels.RespawnInstance(first, clone), nullptr);
  EXPECT_EQ(Find("crate_a"), nullptr);
}

TEST(LevelObjectsNoLayout, ApplyWithoutLayoutAnswersFalse) {
  ObjectLevelManager levels;
  EXPECT_FALSE(levels.ApplyLayout());
  EXPECT_STREQ(levels.CurrentLayoutName(), "");
}

}  // namespace
