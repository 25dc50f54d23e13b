/*
 * Exercises the level object manager against real data blocks: a text description is built into a
 * block, loaded and activated, and the tests then apply and unload layouts and puzzles and look at
 * what lives afterwards. One group of tests shares a handwritten level, another composes its
 * levels from values, and one runs with no data at all. Results are read from three places: the
 * live objects, the current-level globals, and recorders standing behind the music, theme and
 * sound links. Types have to be bound before a block is loaded, and the layout has to be unloaded
 * before its block goes, because the manager keeps pointers into it.
 */
#include "gameplay/objects/level_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/memory/zanvil_memory_map.h"
#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/dare_writer/dare_writer.h"
#include "tools/level_writer/level_writer.h"

using gob::GameObject;
using gob::GameObjectManager;

namespace {

// Five placed objects but only four can live, since "NoSuchThing" has no dictionary entry. Pickup
// and LevelLoader are set on the entries, KeyObject on the placed objects, so "spark" gets both
// and shows which one wins.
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

// Looks up by the identifier derived from the name, not by the name itself, so it returns
// whichever object holds that identifier, even one created under another name. Null when none
// does.
GameObject* Find(const char* name) {
  return GameObjectManager::Get().FindObjectById(datamodel::GameObjectIdFromName(name));
}

// Kept at file level because the loader hook is a plain function pointer and cannot carry a
// fixture along.
std::vector<GameObject*> gLoaders;
void RecordLoader(GameObject* object) { gLoaders.push_back(object); }

// Counts what the manager's walk reaches, whoever placed it, so the expected totals below add up
// layout, puzzle and player objects.
int CountObjects() {
  int count = 0;
  for (GameObject* o = GameObjectManager::Get().FirstObject(); o; o = GameObjectManager::Get().NextObject(o))
    ++count;
  return count;
}

// Brings up types and the object manager for each test but loads no level; a test passes its own
// description to `Load`.
class LevelFixture : public ::testing::Test {
 protected:
  // Runs once per test suite, before the first fixture of that suite is built. Two suites here use
  // it, so a full run calls the hook more than once.
  static void SetUpTestSuite() { ZanvilMemoryStartupHook(); }

  void SetUp() override {
    // Both sets of types are added before the binding. The type clients need an existing level
    // object manager, which `levels` satisfies: it is built with the fixture, before this method
    // runs.
    datamodel::AddObjectSchemaTypes();
    datamodel::AddContentDataTypes();
    datamodel::BindDataTypes();
    ConstructLevelTypeClients();
    GameObjectManager::Get().Init();
    // The list outlives a test, so loaders recorded by an earlier one would spoil the count.
    gLoaders.clear();
    levels.SetLoaderHook(&RecordLoader);
  }

  // Builds into the member `block`, because the same memory and size are needed again for the
  // unload in `TearDown`. A failed assertion leaves only this method; a test body that called it
  // carries on with its next line.
  void Load(const std::string& description) {
    std::string error;
    ASSERT_TRUE(dare_writer::BuildDare(description, &block, &error)) << error;
    const uint32_t size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
  }

  // Undoes the set-up from the top down: the layout goes while its block is still loaded, the
  // objects go before the dictionary entries they came from, and the types are unbound last.
  void TearDown() override {
    levels.UnloadLayout();
    GameObjectManager::Get().Shutdown();
    // Empty when the test loaded nothing or has already unloaded its block and cleared it, which
    // avoids a second unload.
    if (!block.empty()) datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    DestroyLevelTypeClients();
    datamodel::UnbindDataTypes();
  }

  std::vector<uint8_t> block;
  // Declared after `block`, so it is destroyed first, while the bytes still exist.
  ObjectLevelManager levels;
};

class LevelObjectsTest : public LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load(kLevel);
  }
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
  // The placed position X 1, Y 2 ends up in the fourth row of the matrix, which holds the
  // translation.
  EXPECT_FLOAT_EQ(crate->matrix.m[3][0], 1.0f);
  EXPECT_FLOAT_EQ(crate->matrix.m[3][1], 2.0f);
  // Masked, so other flags may be set freely. ObjectXFlip gives the mirrored flag and
  // FailIfFallsOut its own; the from-layout flag is the mark by which unloading finds the object.
  EXPECT_EQ(crate->flags & (gob::kFlagMirrored | gob::kFlagFromLayout | gob::kFlagFailIfFallsOut),
            gob::kFlagMirrored | gob::kFlagFromLayout | gob::kFlagFailIfFallsOut);
  EXPECT_EQ(crate->role, kRoleNone);

  GameObject* key = Find("key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->role, kRoleKeyObject);
  // A key object gets the camera flag along with its role.
  EXPECT_NE(key->flags & gob::kFlagCameraTracked, 0u);
  // A pickup stays a pickup even when marked as key object.
  ASSERT_NE(Find("spark"), nullptr);
  EXPECT_EQ(Find("spark")->role, kRolePickup);

  GameObject* door = Find("door");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->kind, 2);
  EXPECT_EQ(door->role, kRoleLevelLoader);
  // Exactly one call: the crates and the pickup must not reach the hook.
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
  // Five records less the one without an entry. The second apply unloads the first layout's
  // objects beforehand; otherwise they would still be counted here.
  EXPECT_EQ(CountObjects(), 4);

  const datamodel::Layout* layout = levels.CurrentLayout();
  // Found by the data object's name "Level", not by its LayoutName "Yard". The object leads to the
  // resource whose block resolves the placed objects.
  datamodel::DataObject* object = datamodel::FindDataObject("Layout", "Level");
  ASSERT_NE(object, nullptr);
  const datamodel::StoredBlock& clone = object->resource->mpObjectsClone;
  // Refers to the record in the block, not to the live object, so it stays usable after the crate
  // is destroyed.
  const datamodel::GameObjectInstance& first = layout->LayoutObjects.In(clone)[0];
  EXPECT_NE(levels.RespawnInstance(first, clone), nullptr);
  EXPECT_NE(Find("crate_a"), nullptr);
  // With the crate gone, a respawn finds no live object to replace and must not create one.
  GameObjectManager::Get().DestroyObject(Find("crate_a"));
  EXPECT_EQ(levels.RespawnInstance(first, clone), nullptr);
  EXPECT_EQ(Find("crate_a"), nullptr);
}

// Uses a bare manager without the fixture, so no resource is active and each query has to answer
// from its empty state.
TEST(LevelObjectsNoLayout, ApplyWithoutLayoutAnswersFalseAndFindsNoPuzzle) {
  ObjectLevelManager levels;
  EXPECT_FALSE(levels.ApplyLayout());
  EXPECT_STREQ(levels.CurrentLayoutName(), "");
  EXPECT_EQ(levels.FindPuzzle("any"), nullptr);
  EXPECT_EQ(levels.FindPuzzleIndex("any"), -1);
  EXPECT_FALSE(levels.StartPuzzle("any"));
  EXPECT_EQ(gCurrentPuzzle, nullptr);
}

// --- levels written from values ---

using level_writer::Instance;
using level_writer::Place;

// The dictionary entries that the levels composed below refer to; a placed object whose entry is
// absent would be skipped.
std::string Entries() {
  return level_writer::DictionaryEntry("Crate") + level_writer::DictionaryEntry("Ball") +
         level_writer::DictionaryEntry("Gate", "PuzzleLoader 1");
}

// Each inner list is one kit and its strings are entry names, so `{}` means no kits, `{{}}` one
// empty kit and `{{""}}` one kit with a blank item. The single ball is named after the puzzle, as
// in "Plain_ball", which lets a test tell whose objects are alive.
level_writer::Puzzle PuzzleWithKits(const char* name, std::vector<std::vector<std::string>> kits) {
  level_writer::Puzzle p;
  p.name = name;
  p.objects = {Place(std::string(name) + "_ball", "Ball", 2, 3)};
  p.solutionKits = std::move(kits);
  return p;
}

level_writer::Level TwoLayouts() {
  level_writer::Level level;
  level.extraObjects = Entries();
  level_writer::Layout first;
  first.objectName = "First";
  first.layoutName = "Park";
  first.objects = {Place("crate_a", "Crate", 1, 2), Place("gate", "Gate", 5, 0)};
  // "Plain" has a usable kit followed by an empty one and "EmptyKit" the reverse, so skipping
  // ahead to a usable kit would show up as a wrong result. "plain" differs from "Plain" only in
  // case and in its kit.
  first.puzzles = {PuzzleWithKits("Plain", {{"Crate", "Ball"}, {}}),
                   PuzzleWithKits("EmptyKit", {{}, {"Crate"}}), PuzzleWithKits("BlankItem", {{""}}),
                   PuzzleWithKits("NoKits", {}), PuzzleWithKits("plain", {{"Ball"}})};
  level_writer::Layout second;
  second.objectName = "Second";
  second.layoutName = "Quay";
  second.objects = {Place("crate_b", "Crate", 1, 2)};
  level.layouts = {first, second};
  return level;
}

TEST_F(LevelFixture, OnlyTheFirstOfTwoLayoutsIsApplied) {
  Load(level_writer::Describe(TwoLayouts()));
  ASSERT_TRUE(levels.ApplyLayout());
  EXPECT_STREQ(levels.CurrentLayoutName(), "Park");
  EXPECT_NE(Find("crate_a"), nullptr);
  EXPECT_EQ(Find("crate_b"), nullptr);
  // Just the crate and the gate of "Park"; applying a layout does not spawn the objects of its
  // puzzles.
  EXPECT_EQ(CountObjects(), 2);
}

TEST_F(LevelFixture, PuzzlesAreFoundByNameWithoutCaseAndTheirFirstKitMustNameAnObject) {
  Load(level_writer::Describe(TwoLayouts()));
  ASSERT_TRUE(levels.ApplyLayout());
  const datamodel::Layout& layout = *gCurrentLayout;
  // Resolves to the first puzzle in the block. `FindPuzzle` returns pointers into the same array,
  // so plain pointer comparison works below.
  const datamodel::Puzzle* puzzles = layout.LayoutPuzzles.In(*levels.CurrentBlock());
  // The first match wins: "plain" is the same name as "Plain".
  EXPECT_EQ(levels.FindPuzzleIndex("PLAIN"), 0);
  EXPECT_EQ(levels.FindPuzzle("plain"), puzzles);
  EXPECT_EQ(levels.FindPuzzleIndex("NoKits"), 3);
  EXPECT_EQ(levels.FindPuzzleIndex("Missing"), -1);
  EXPECT_EQ(levels.FindPuzzle("Missing"), nullptr);
  EXPECT_EQ(levels.FindPuzzleIndex(nullptr), -1);

  struct Case {
    const char* puzzle;
    bool kit;
  };
  for (const Case& c :
       {Case{"Plain", true}, Case{"EmptyKit", false}, Case{"BlankItem", false}, Case{"NoKits", false}}) {
    SCOPED_TRACE(c.puzzle);
    ASSERT_TRUE(levels.StartPuzzle(c.puzzle));
    const datamodel::Puzzle* puzzle = levels.FindPuzzle(c.puzzle);
    EXPECT_EQ(gCurrentPuzzle, puzzle);
    // Resolving the kit array gives the address of its first kit, so this asks for that very
    // record, not for an equal one.
    EXPECT_EQ(gCurrentSolutionKit, c.kit ? puzzle->PuzzleSolutionKits.In(*levels.CurrentBlock()) : nullptr);
    EXPECT_EQ(levels.CurrentSolutionKit(), gCurrentSolutionKit);
    // Only the current puzzle's objects live, without the layout's mark.
    GameObject* ball = Find((std::string(c.puzzle) + "_ball").c_str());
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->flags & gob::kFlagFromLayout, 0u);
    // Two layout objects and one ball. No pass unloads its puzzle, so the count holds only because
    // `StartPuzzle` removes the previous puzzle's ball.
    EXPECT_EQ(CountObjects(), 3);
  }

  // An unknown name unloads the puzzle and leaves none current.
  EXPECT_FALSE(levels.StartPuzzle("Missing"));
  EXPECT_EQ(gCurrentPuzzle, nullptr);
  EXPECT_EQ(gCurrentSolutionKit, nullptr);
  EXPECT_EQ(Find("NoKits_ball"), nullptr);
  EXPECT_EQ(CountObjects(), 2);

  // Left running on purpose: unloading the layout must take the puzzle and its kit along.
  ASSERT_TRUE(levels.StartPuzzle("Plain"));
  levels.UnloadLayout();
  EXPECT_EQ(gCurrentPuzzle, nullptr);
  EXPECT_EQ(gCurrentSolutionKit, nullptr);
  EXPECT_EQ(CountObjects(), 0);
}

TEST_F(LevelFixture, UnloadDestroysByIdentifierAndEverythingTheLayoutMarked) {
  Load(level_writer::Describe(TwoLayouts()));
  GameObjectManager& objects = GameObjectManager::Get();
  const uint32_t crateId = datamodel::GameObjectIdFromName("crate_a");
  const uint32_t gateId = datamodel::GameObjectIdFromName("gate");
  // A player object already holds the gate's identifier, so the layout's
  // gate is created under another one.
  GameObject* early =
      objects.CreateObject("Ball", "mine", cMatrix::kIdentity, 0, gob::kFlagPlacedByPlayer, gateId);
  ASSERT_NE(early, nullptr);
  ASSERT_TRUE(levels.ApplyLayout());
  // The early ball, the layout's crate and the layout's gate, which lives although its identifier
  // was taken.
  ASSERT_EQ(CountObjects(), 3);

  // The player destroys the layout's crate and places an object that carries
  // its identifier.
  objects.DestroyObject(Find("crate_a"));
  GameObject* late =
      objects.CreateObject("Ball", "mine2", cMatrix::kIdentity, 0, gob::kFlagPlacedByPlayer, crateId);
  ASSERT_NE(late, nullptr);
  GameObject* keeper =
      objects.CreateObject("Ball", "keeper", cMatrix::kIdentity, 0, gob::kFlagPlacedByPlayer);
  ASSERT_NE(keeper, nullptr);
  // Four objects live here. The two balls holding the crate's and the gate's identifiers go by
  // identifier, the layout's gate goes by its from-layout mark, and `keeper` has neither and
  // stays.
  levels.UnloadLayout();
  EXPECT_EQ(objects.FindObjectById(crateId), nullptr);
  EXPECT_EQ(objects.FindObjectById(gateId), nullptr);
  ASSERT_EQ(CountObjects(), 1);
  EXPECT_EQ(objects.FirstObject(), keeper);
}

// Puts one bad record at a time into the layout or into its puzzle. The puzzle cases fail already
// in `ApplyLayout`, before any puzzle is started.
TEST_F(LevelFixture, MalformedPlacedObjectsRefuseTheWholeLayoutBeforeAnythingIsCreated) {
  struct Case {
    const char* what;
    Instance bad;
    bool inPuzzle;
  };
  const Case cases[] = {
      {"layout object without definition", Place("orphan", "", 0, 0), false},
      {"layout object without instance name", Place("", "Crate", 0, 0), false},
      {"puzzle object without definition", Place("orphan", "", 0, 0), true},
      {"puzzle object without instance name", Place("", "Ball", 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level_writer::Level level;
    level.extraObjects = Entries();
    level_writer::Layout layout;
    layout.objects = {Place("crate_a", "Crate", 1, 2)};
    // The bad record is added between good ones: it follows the objects already listed and is
    // itself followed by "late". An object count of zero therefore shows that nothing was created
    // before the bad record was met.
    level_writer::Puzzle puzzle = PuzzleWithKits("Plain", {{"Crate"}});
    (c.inPuzzle ? puzzle.objects : layout.objects).push_back(c.bad);
    (c.inPuzzle ? puzzle.objects : layout.objects).push_back(Place("late", "Crate", 3, 3));
    layout.puzzles = {puzzle};
    level.layouts = {layout};
    Load(level_writer::Describe(level));

    EXPECT_FALSE(levels.ApplyLayout());
    EXPECT_EQ(CountObjects(), 0);
    EXPECT_EQ(gCurrentLayout, nullptr);
    EXPECT_EQ(levels.CurrentBlock(), nullptr);
    EXPECT_FALSE(levels.StartPuzzle("Plain"));

    // The next pass builds into the same vector, so the old block is unloaded first. Clearing it
    // tells `TearDown` that nothing is left to unload after the last pass.
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    block.clear();
  }
}

TEST_F(LevelFixture, DestroyTransientObjectsTakesThePlayersObjectsAndGoalObjectsOnlyWhenAsked) {
  Load(level_writer::Describe(TwoLayouts()));
  ASSERT_TRUE(levels.ApplyLayout());
  GameObjectManager& objects = GameObjectManager::Get();
  // Extra flags for five player objects: two are plain and three carry a mark that spares them by
  // default. With the layout's two objects that makes 7; the first call leaves 5 and the call with
  // `true` leaves 2.
  const uint32_t marks[] = {0, 0x100, 0x200, 0x400, 0};
  for (uint32_t mark : marks)
    ASSERT_NE(objects.CreateObject("Crate", "p", cMatrix::kIdentity, 0, gob::kFlagPlacedByPlayer | mark),
              nullptr);
  ASSERT_EQ(CountObjects(), 7);
  levels.DestroyTransientObjects();
  EXPECT_EQ(CountObjects(), 5);
  levels.DestroyTransientObjects(true);
  EXPECT_EQ(CountObjects(), 2);
  EXPECT_NE(Find("crate_a"), nullptr);
  EXPECT_NE(Find("gate"), nullptr);
}

// Records what a layout asks of music, sound and the level's look.
struct RecordingLinks : LayoutLinks {
  // Records the verb with the data object's own name, so one comparison checks the order of calls
  // and their targets.
  void PlayMusicSequence(const datamodel::DataObject& sequence) override {
    calls.push_back(std::string("play ") + sequence.InstanceName.text);
  }
  void StopMusic() override { calls.push_back("stop music"); }
  void SetEnvironmentalTheme(const datamodel::DataObject& theme) override {
    calls.push_back(std::string("theme ") + theme.InstanceName.text);
  }
  void RestoreDefaultTheme() override { calls.push_back("default theme"); }
  bool IsAudioEnabled() override { return audio; }
  uint32_t SoundEventId(const char* name) override { return AudioManager::HashName(name); }
  uint64_t GlobalSoundObject() override { return kGlobalObject; }

  static constexpr uint64_t kGlobalObject = 0x5151;
  bool audio = true;
  std::vector<std::string> calls;
};

// Covers the time since the last transcript reset and leaves out rejected posts and posts on other
// objects.
std::vector<uint32_t> PostedOnGlobalObject() {
  std::vector<uint32_t> posted;
  for (const platform::soundkit::CallRecord& r : platform::soundkit::Transcript()) {
    if (r.call == platform::soundkit::Call::kPostEvent && r.accepted &&
        r.gameObject == RecordingLinks::kGlobalObject)
      posted.push_back(r.id);
  }
  return posted;
}

TEST_F(LevelFixture, MusicAmbienceAndThemeFollowTheLayout) {
  // Longer than the 64 characters kept for a theme name, so 63 of them and the terminator remain.
  const std::string longTheme(100, 'T');
  level_writer::Level level;
  level.extraObjects = Entries() + "object Tune DobMusicSequence { MusicEventName \"Play_Tune\" }\n" +
                       "object " + longTheme + " DobEnvironmentalTheme { SkyTextureName \"sky\" }\n";
  level_writer::Layout layout;
  layout.objects = {Place("crate_a", "Crate", 1, 2)};
  // Spelled unlike the object "Tune", so the lookup must ignore case; the recorded call shows the
  // object's own spelling.
  layout.musicSequence = "TUNE";
  layout.theme = longTheme;
  layout.ambienceStartEvent = "Amb_Harbour_Start";
  layout.ambienceStopEvent = "Amb_Harbour_Stop";
  level.layouts = {layout};
  Load(level_writer::Describe(level));

  RecordingLinks links;
  levels.SetLinks(&links);
  platform::soundkit::SetInitialised(true);
  platform::soundkit::ResetTranscript();

  ASSERT_TRUE(levels.ApplyLayout());
  EXPECT_EQ(links.calls, (std::vector<std::string>{"play Tune", "theme " + longTheme}));
  // Written in lower case while the layout says "Amb_Harbour_Start": event name hashes do not
  // depend on case.
  EXPECT_EQ(PostedOnGlobalObject(), std::vector<uint32_t>{AudioManager::HashName("amb_harbour_start")});
  // The name is cut to its room; its hash still finds the theme.
  EXPECT_EQ(std::string(levels.CurrentThemeName()), longTheme.substr(0, kThemeNameCapacity - 1));
  EXPECT_EQ(levels.CurrentThemeHash(), datamodel::HashNameNoCase(longTheme.c_str()));

  // Only the link calls are cleared, not the transcript, so the posts checked below list the start
  // event and then the stop event.
  links.calls.clear();
  levels.UnloadLayout();
  EXPECT_EQ(links.calls, (std::vector<std::string>{"stop music", "default theme"}));
  EXPECT_EQ(PostedOnGlobalObject(), (std::vector<uint32_t>{AudioManager::HashName("Amb_Harbour_Start"),
                                                           AudioManager::HashName("Amb_Harbour_Stop")}));

  // With audio disabled nothing is posted; music and theme still follow.
  links.audio = false;
  links.calls.clear();
  platform::soundkit::ResetTranscript();
  ASSERT_TRUE(levels.ApplyLayout());
  levels.UnloadLayout();
  EXPECT_TRUE(PostedOnGlobalObject().empty());
  // Play, theme, stop and default theme: the audio switch holds back only the ambience posts.
  EXPECT_EQ(links.calls.size(), 4u);

  // Without links the layout is silent.
  levels.SetLinks(nullptr);
  links.calls.clear();
  ASSERT_TRUE(levels.ApplyLayout());
  levels.UnloadLayout();
  EXPECT_TRUE(links.calls.empty());
  EXPECT_TRUE(PostedOnGlobalObject().empty());
  // This switch is global to the sound kit, so it is put back for the tests that follow.
  platform::soundkit::SetInitialised(false);
}

TEST_F(LevelFixture, ALayoutWithoutMusicOrAmbienceAsksForNeither) {
  Load(level_writer::Describe(TwoLayouts()));
  RecordingLinks links;
  levels.SetLinks(&links);
  platform::soundkit::SetInitialised(true);
  platform::soundkit::ResetTranscript();
  ASSERT_TRUE(levels.ApplyLayout());
  levels.UnloadLayout();
  // The default theme is restored even though this layout named no theme, while music that was
  // never started is not stopped.
  EXPECT_EQ(links.calls, std::vector<std::string>{"default theme"});
  EXPECT_TRUE(PostedOnGlobalObject().empty());
  EXPECT_STREQ(levels.CurrentThemeName(), "");
  EXPECT_EQ(levels.CurrentThemeHash(), 0u);
  platform::soundkit::SetInitialised(false);
}

}  // namespace
