/*
 * Writes levels with level_writer, loads the built blocks through the data model and compares the
 * loaded records and game objects with the values put in. The fixture binds the data types, loads
 * one block per test and takes everything down again in TearDown. Stored texts and arrays are not
 * read directly: they are resolved with In against the block that holds them. The last test needs
 * none of this, since it only compares description text.
 */
#include "tools/level_writer/level_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/objects/level_objects.h"

using datamodel::StoredBlock;
using gob::GameObject;
using gob::GameObjectManager;
using level_writer::Place;

namespace {

// Gives a missing text as "(null)", so a failed comparison prints something readable. Checks that
// a text is absent use IsNull instead.
const char* TextOf(const datamodel::StoredString& s, const StoredBlock& block) {
  const char* text = s.In(block);
  return text != nullptr ? text : "(null)";
}

// Looks the object up by the id derived from its name. The tests also rely on a null result to
// show that an object does not exist yet.
GameObject* Find(const char* name) {
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

// Supplies both loading tests with one crate in the layout and one ball that belongs to the
// puzzle. Values are mostly set away from the writer's defaults, so a dropped field shows up as a
// mismatch.
level_writer::Level SampleLevel() {
  level_writer::Level level;
  level.id = 5;
  // These entries cover the two definition names that the instances below use. Crate's part takes
  // the entry's own name, while Ball's part is named separately.
  level.extraObjects =
      level_writer::DictionaryEntry("Crate") + level_writer::DictionaryEntry("Ball", "", "ball_body");
  level_writer::Layout layout;
  // The inner quotes exercise the escaping in the writer.
  layout.layoutName = "Quay \"7\"";
  layout.cameraMoveXMin = -12.5f;
  // Neither 0.1f nor the 1e-7f below is an exact decimal. They go out as 0.100000001 and
  // 1.00000001e-07, and with fewer digits they might not read back equal.
  layout.cameraMoveXMax = 0.1f;
  layout.cameraMoveYMin = 1e-7f;
  layout.cameraMoveYMax = 3.0e4f;
  layout.objectFailYMin = -40;
  layout.backPlaneZ = 2.25f;
  layout.theme = "Night";
  layout.defaultCreation = "quay.sav";
  // Filled by position: x, y, orientation 0, then xFlip, keyObject, dontCameraTrack and
  // failIfFallsOut, then the hook. Reordering the bool members of Instance would still compile
  // here but change the meaning.
  layout.objects.push_back({"crate", "Crate", 1.5f, -2.0f, 0, true, true, true, true, "hook"});
  level_writer::Puzzle puzzle;
  puzzle.name = "Roll";
  puzzle.descriptionStringId = "$ROLL";
  puzzle.objects.push_back(Place("ball", "Ball", 4, 5));
  // Also by position: the object list, type 3, ObjectA, an empty ObjectB, time 2.5, condition 1,
  // the categories flag and counter 7.
  puzzle.objectives.push_back({{"ball", "crate"}, 3, "ball", "", 2.5f, 1, true, 7});
  // The kits differ in size, so the first can be recognised by its two entries.
  puzzle.solutionKits = {{"Crate", "Ball"}, {"Ball"}};
  puzzle.placementRegions.push_back({"zone", true, -1, -2, 3, 4});
  puzzle.isContraptionPuzzle = true;
  puzzle.par3SparkBoundary = 30;
  puzzle.mabbin2SparkBoundary = 12;
  puzzle.objectLimit = 9;
  puzzle.sparksForVictory = 4;
  layout.puzzles.push_back(puzzle);
  level.layouts.push_back(layout);
  return level;
}

class LevelWriterTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, ahead of any SetUp.
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  // The schema types are added before they are bound, and both must happen before Load, because
  // Build reads the data model's registry.
  void SetUp() override {
    datamodel::AddObjectSchemaTypes();
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    GameObjectManager::Get().Init();
  }

  // Builds the block, then loads it and activates it, each step needing the one before. A failed
  // ASSERT returns from this helper only, so a calling test carries on unless it checks
  // HasFatalFailure.
  void Load(const level_writer::Level& level) {
    std::string error;
    ASSERT_TRUE(level_writer::Build(level, &block, &error)) << error << "\n" << level_writer::Describe(level);
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), static_cast<uint32_t>(block.size())));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), static_cast<uint32_t>(block.size())));
  }

  // Takes things down in reverse: the layout, the object manager, the block, and last the type
  // bindings. It also runs after a failed assertion, so an empty block, left when nothing was
  // built, is skipped.
  void TearDown() override {
    levels.UnloadLayout();
    GameObjectManager::Get().Shutdown();
    if (!block.empty()) datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
  }

  // Holds the bytes for the whole test. Load and TearDown pass its data pointer and size to DaRe,
  // so it must not be resized in between.
  std::vector<uint8_t> block;
  ObjectLevelManager levels;
};

// Follows the sample level in two stages: the layout and its crate after ApplyLayout, then the
// puzzle and its ball after StartPuzzle.
TEST_F(LevelWriterTest, WrittenLevelLoadsWithEveryValueTheLayoutAndPuzzleRead) {
  Load(SampleLevel());
  ASSERT_TRUE(levels.ApplyLayout());
  const datamodel::Layout& layout = *gCurrentLayout;
  const StoredBlock& b = *levels.CurrentBlock();
  EXPECT_STREQ(levels.CurrentLayoutName(), "Quay \"7\"");
  EXPECT_FLOAT_EQ(levels.GetCameraBounds().xMin, -12.5f);
  EXPECT_EQ(levels.GetCameraBounds().xMax, 0.1f);  // exactly: floats are written to read back
  EXPECT_EQ(levels.GetCameraBounds().yMin, 1e-7f);
  EXPECT_EQ(levels.GetCameraBounds().yMax, 3.0e4f);
  EXPECT_EQ(layout.ObjectFailYMin, -40.0f);
  EXPECT_EQ(layout.ZanvilChainBackPlanePositionZ, 2.25f);
  EXPECT_STREQ(TextOf(layout.DefaultCreation, b), "quay.sav");
  EXPECT_STREQ(levels.CurrentThemeName(), "Night");
  // Names left empty are written as no text.
  EXPECT_TRUE(layout.MusicSequence.text.IsNull());
  EXPECT_TRUE(layout.AmbienceStartEvent.text.IsNull());

  GameObject* crate = Find("crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_FLOAT_EQ(crate->matrix.m[3][0], 1.5f);
  EXPECT_FLOAT_EQ(crate->matrix.m[3][1], -2.0f);
  // 0 degrees: a quarter turn from the template's upright.
  EXPECT_NEAR(crate->matrix.m[0][1], 1.0f, 1e-6);
  EXPECT_EQ(crate->role, kRoleKeyObject);
  // Four flags are masked but only three expected, which also proves that kFlagCameraTracked is
  // clear, as dontCameraTrack asks.
  EXPECT_EQ(
      crate->flags & (gob::kFlagMirrored | gob::kFlagFromLayout | gob::kFlagCameraTracked | gob::kFlagFailIfFallsOut),
      gob::kFlagMirrored | gob::kFlagFromLayout | gob::kFlagFailIfFallsOut);
  EXPECT_STREQ(TextOf(layout.LayoutObjects.In(b)[0].AttachHookToObject, b), "hook");

  // Puzzle objects are not created with the layout, so the ball must be missing until the puzzle
  // starts.
  EXPECT_EQ(Find("ball"), nullptr);
  // The puzzle was written as "Roll", so this also checks that the lookup ignores case.
  ASSERT_TRUE(levels.StartPuzzle("roll"));
  const datamodel::Puzzle& puzzle = *gCurrentPuzzle;
  GameObject* ball = Find("ball");
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->flags & gob::kFlagFromLayout, 0u);
  EXPECT_STREQ(TextOf(puzzle.HALPuzzleDescriptionStringID, b), "$ROLL");
  EXPECT_EQ(puzzle.IsContraptionPuzzle, 1u);
  // Left false in the sample, so the writer omitted the field and it must load as 0.
  EXPECT_EQ(puzzle.IsPickupPuzzle, 0u);
  EXPECT_EQ(puzzle.Par3SparkBoundary, 30);
  EXPECT_EQ(puzzle.Mabbin2SparkBoundary, 12);
  EXPECT_EQ(puzzle.PuzzleObjectLimit, 9);
  EXPECT_EQ(puzzle.SparksForVictory, 4);

  ASSERT_EQ(puzzle.PuzzleObjectives.count, 1u);
  const datamodel::PuzzleObjective& objective = puzzle.PuzzleObjectives.In(b)[0];
  ASSERT_EQ(objective.ObjectList.count, 2u);
  EXPECT_STREQ(TextOf(objective.ObjectList.In(b)[1].ObjectName, b), "crate");
  EXPECT_EQ(objective.ObjectiveType, 3);
  EXPECT_STREQ(TextOf(objective.ObjectA, b), "ball");
  EXPECT_TRUE(objective.ObjectB.text.IsNull());
  EXPECT_EQ(objective.Time, 2.5f);
  EXPECT_EQ(objective.ObjectiveCondition, 1);
  EXPECT_EQ(objective.CategoriesIncludePlayerObjects, 1u);
  EXPECT_EQ(objective.Counter, 7);

  ASSERT_EQ(puzzle.PuzzleSolutionKits.count, 2u);
  // In(b) points at the first element, so this checks that starting the puzzle selects the first
  // kit.
  ASSERT_EQ(gCurrentSolutionKit, puzzle.PuzzleSolutionKits.In(b));
  ASSERT_EQ(gCurrentSolutionKit->SolutionKitObjects.count, 2u);
  EXPECT_STREQ(TextOf(gCurrentSolutionKit->SolutionKitObjects.In(b)[1].ObjectDefinitionName, b), "Ball");
  ASSERT_EQ(puzzle.PuzzlePlacementRegions.count, 1u);
  const datamodel::PlacementRegion& region = puzzle.PuzzlePlacementRegions.In(b)[0];
  EXPECT_STREQ(TextOf(region.Name, b), "zone");
  EXPECT_EQ(region.BlocksPlacement, 1u);
  EXPECT_EQ(region.minY, -2.0f);
  EXPECT_EQ(region.maxX, 3.0f);
}

// Finds a data object by type and name and views its data as T, or returns null if there is none.
// The cast is unchecked, so the type string and T must name the same record.
template <typename T>
const T* Record(const char* type, const char* name) {
  datamodel::DataObject* object = datamodel::FindDataObject(type, name);
  return object != nullptr ? reinterpret_cast<const T*>(object->mpData) : nullptr;
}

TEST_F(LevelWriterTest, LightsThemesAndShadowRegionsLoadWithTheirValues) {
  level_writer::Level level = SampleLevel();
  level_writer::Light sun;
  sun.objectName = "sun";
  sun.lightName = "Sun";
  // With red in the low byte this is red FF, green F8 and blue E8, and it is written in decimal as
  // 15268095.
  sun.colour = 0x00E8F8FF;
  sun.intensity = 1.25f;
  sun.pitch = 45;
  sun.yaw = -30;
  // The writer's default is true, so this covers a flag that is dropped from the text and must
  // load as 0.
  sun.lightPeople = false;
  sun.shadowCast = true;
  sun.shadowLevel = 0.5f;
  level.lights.push_back(sun);
  level_writer::Theme theme;
  theme.objectName = "Night";
  theme.skyTexture = "NightSky";
  theme.clutFile = "NightTable";
  theme.clutScreenBlend = 0.75f;
  // This light gets no object name, because a light inside a theme is written as a nested record
  // and not as an object.
  level_writer::Light glow;
  glow.type = level_writer::Light::kPoint;
  glow.x = 3;
  glow.radius = 8;
  theme.lights.push_back(glow);
  level.themes.push_back(theme);
  level_writer::ShadowRegion region;
  region.objectName = "yard";
  region.position[1] = 0.5f;
  region.extents[0] = 40;
  region.extents[2] = 8;
  region.lightCamHeight = 30;
  region.lightCamFar = 50;
  region.tint[2] = 96;
  region.skinShadows = true;
  level.shadowRegions.push_back(region);
  Load(level);
  // Without this return a failed load would go on to dereference a lookup that found nothing.
  if (HasFatalFailure()) return;
  // The light, theme and region all come from the one block built above, so the block found
  // through the sun also resolves the theme's texts and arrays.
  const StoredBlock& b = datamodel::FindDataObject("DobLight", "sun")->resource->mpObjectsClone;

  const auto* light = Record<datamodel::DobLight>("DobLight", "sun");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->Platforms.PC, 1u);
  EXPECT_STREQ(TextOf(light->LightName, b), "Sun");
  // The type was never set, so this is the writer's default, kDirectional.
  EXPECT_EQ(light->Type, 2);
  EXPECT_EQ(light->Colour, 0x00E8F8FFu);
  EXPECT_EQ(light->Intensity, 1.25f);
  EXPECT_EQ(light->DirectionPitch, 45.0f);
  EXPECT_EQ(light->DirectionYaw, -30.0f);
  EXPECT_EQ(light->LightAll, 1u);
  EXPECT_EQ(light->LightPeople, 0u);
  EXPECT_EQ(light->ShadowCast, 1u);
  EXPECT_EQ(light->ShadowLevel, 0.5f);
  // Not a value from the test: the writer puts -1 into each light.
  EXPECT_EQ(light->LightHandle, -1);

  const auto* night = Record<datamodel::DobEnvironmentalTheme>("DobEnvironmentalTheme", "Night");
  ASSERT_NE(night, nullptr);
  EXPECT_STREQ(TextOf(night->SkyTextureName, b), "NightSky");
  EXPECT_EQ(night->SkyTextureName.hash, datamodel::HashNameNoCase("NightSky"));  // the theme's key
  EXPECT_STREQ(TextOf(night->ClutFile, b), "NightTable");
  EXPECT_EQ(night->ClutScreenBlend, 0.75f);
  ASSERT_EQ(night->Lights.count, 1u);
  EXPECT_EQ(night->Lights.In(b)[0].Type, 3);
  EXPECT_EQ(night->Lights.In(b)[0].Position.X, 3.0f);
  EXPECT_EQ(night->Lights.In(b)[0].Radius, 8.0f);
  // The writer has no such field, so the array must load as empty.
  EXPECT_EQ(night->FogMaps.count, 0u);

  const auto* yard = Record<datamodel::DobShadowRegion>("DobShadowRegion", "yard");
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(yard->Position.Y, 0.5f);
  EXPECT_EQ(yard->Extents.X, 40.0f);
  EXPECT_EQ(yard->Extents.Z, 8.0f);
  // Set nowhere in the test; it comes from the writer repeating the extents under the prefixed
  // name.
  EXPECT_EQ(yard->NextGenExtents.X, 40.0f);
  EXPECT_EQ(yard->LightCamHeight, 30.0f);
  EXPECT_EQ(yard->LightCamFar, 50.0f);
  EXPECT_EQ(yard->ShadowTintBlue, 96);
  EXPECT_EQ(yard->DisableShadow, 0u);
  EXPECT_EQ(yard->EnableSkinShadows, 1u);
}

// Works on text alone, so it runs outside the fixture with no types bound.
TEST(LevelWriterText, DictionaryEntriesAndExtraFieldsGoIntoTheDescription) {
  // The whole string is compared, including the leading space that the writer puts before its
  // first token.
  EXPECT_EQ(
      level_writer::DictionaryEntry("Door", "LevelLoader 1"),
      " object Door GameObjectDictionaryEntry { ObjectDescriptors [ { Name \"Door\" } ] LevelLoader 1 }\n");
  level_writer::Level level;
  level_writer::Layout layout;
  layout.extraFields = "PreviewCameras [ { Name \"cam\" } ]";
  level.layouts.push_back(layout);
  // The search text ends with the closing brace, which proves that the extra fields come last and
  // still inside the layout's record.
  EXPECT_NE(level_writer::Describe(level).find("PreviewCameras [ { Name \"cam\" } ] }"), std::string::npos);
}

}  // namespace
