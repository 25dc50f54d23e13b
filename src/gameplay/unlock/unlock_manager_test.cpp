/*
 * Drives an unlock manager through its public calls and checks the totals, loader slots, events
 * and saved words that follow. The fixture turns a text level into a loaded data block, hands the
 * manager a fake of its neighbours and calls Init, so a fixture test starts with no records and
 * with Yard as the current level. Tests then record sparks or pickups and read the answers back,
 * and the fake counts the notifications sent. The later tests work on the save stream itself,
 * cutting, padding or rebuilding its words and loading them into a second manager. State builds up
 * within a test, so the order of its statements matters.
 */
#include "gameplay/unlock/unlock_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datamodel/dare/dare.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "tools/dare_writer/dare_writer.h"

namespace {

// Ten visible puzzles P0-P9 with a hidden one among them; P0 has a kit and
// 3 sparks, P1 is a pickup puzzle, P2 a contraption puzzle. Two loaders,
// and the theme "Theme_Park" linked to the levels Yard and Pier.
const char* kLevel = R"(
  object Yard Layout {
    LayoutName "Yard"
    LayoutPuzzles [
      { PuzzleName "P0" SparksForVictory 3 PuzzleSolutionKits [ { SolutionKitObjects [ { ObjectDefinitionName "Plank" } ] } ] }
      { PuzzleName "P1" IsPickupPuzzle 1 }
      { PuzzleName "Secret" Hidden 1 }
      { PuzzleName "P2" IsContraptionPuzzle 1 }
      { PuzzleName "P3" } { PuzzleName "P4" } { PuzzleName "P5" } { PuzzleName "P6" }
      { PuzzleName "P7" } { PuzzleName "P8" } { PuzzleName "P9" }
    ]
    LevelLoaders [
      { LevelName "Home" LevelLoaderName "LoaderHome" VisibleThreshold 0 UnlockThreshold 0 }
      { LevelName "Beach" LevelLoaderName "LoaderBeach" VisibleThreshold 2 UnlockThreshold 3 }
    ]
  }
  object Themes ThemeToLevelLinker {
    ThemeLevelData [
      { FilterCategories { FilterCategory "Theme_Park" } LevelName "Yard" }
      { FilterCategories { FilterCategory "Theme_Park" } LevelName "Pier" }
      { FilterCategories { FilterCategory "Theme_Space" } LevelName "Moon" }
    ]
  }
  object Plain GameObjectDictionaryEntry { UnlockThreshold 100 ThemeForUnlockingOverride { FilterCategory " " } }
  object Swing GameObjectDictionaryEntry {
    FilterCategories [ { FilterCategory "Rides" } { FilterCategory "theme_park" } ]
    ThemeForUnlockingOverride { FilterCategory " " } UnlockThreshold 3 }
  object Wheel GameObjectDictionaryEntry {
    FilterCategories [ { FilterCategory "Rides" } ] ThemeForUnlockingOverride { FilterCategory "Theme_Park" }
    UnlockThreshold 5 }
  object Rocket GameObjectDictionaryEntry { ThemeForUnlockingOverride { FilterCategory "Theme_Space" } UnlockThreshold 0 }
)";

// CurrentLayout is not overridden, so the default applies and the layout stays the first Layout
// object, Yard. Changing `level` therefore moves where sparks are recorded but not which puzzles
// are counted.
class FakeLinks : public UnlockLinks {
 public:
  uint32_t CurrentLevelHash() override { return level; }
  void MarkLevelChanged() override { ++levelChanged; }
  void SetNewUnlockFlag() override { ++newUnlocks; }
  uint32_t level = HashNameNoCase("Yard");
  int levelChanged = 0;
  int newUnlocks = 0;
};

// The hash ignores case, so tests can look up "YARD" or "p0_2" for what was recorded as "Yard" and
// "P0_2".
uint32_t H(const std::string& name) { return HashNameNoCase(name.c_str()); }

std::vector<uint32_t> Save(const UnlockManager& unlocks) {
  // The non-zero fill keeps a word that the save skipped from passing as a zero terminator. Two
  // saves start from the same fill, so whole vectors can be compared.
  std::vector<uint32_t> words(UnlockManager::kUnlockingDataWords, 0xCDCDCDCDu);
  // A false result would mean that records were left out, so tests using this helper must stay
  // within the full-size block.
  EXPECT_TRUE(unlocks.SaveToProfile(words.data(), words.size()));
  return words;
}

class UnlockTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the fixture's tests, because Init looks up a memory partition and the
  // records are made there.
  static void SetUpTestSuite() {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
  }

  void SetUp() override {
    // The schema types are added and bound before the block is built and loaded. The manager comes
    // last, after the data its default layout lookup depends on has been activated.
    datamodel::AddObjectSchemaTypes();
    datamodel::BindDataTypes();
    std::string error;
    // A failed ASSERT in SetUp keeps the test body from running, so no test works on a level that
    // did not load.
    ASSERT_TRUE(dare_writer::BuildDare(kLevel, &block, &error)) << error;
    const auto size = static_cast<uint32_t>(block.size());
    ASSERT_TRUE(datamodel::DaRe::Load(block.data(), size));
    ASSERT_TRUE(datamodel::DaRe::Activate(block.data(), size));
    unlocks.SetLinks(&links);
    unlocks.Init();
  }

  void TearDown() override {
    // Unload gets the same pointer and size as Load and Activate, so `block` must not be resized
    // or reassigned while a test runs.
    datamodel::DaRe::Unload(block.data(), static_cast<uint32_t>(block.size()));
    datamodel::UnbindDataTypes();
  }

  // Solves the visible puzzles in order until n are solved.
  void Solve(int n) {
    // One spark is enough to count a puzzle as solved, even for P0 with its three; P1 needs a
    // committed pickup instead. RecordSparks follows links.level while the commit names Yard, so
    // call this only with Yard as the current level. n may be at most 10, the length of the list.
    const char* order[] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
    for (int i = 0; i < n; ++i) {
      if (std::string(order[i]) == "P1") {
        unlocks.AddPickup("P1");
        unlocks.CommitPickups("Yard");
      } else {
        unlocks.RecordSparks(order[i], 1);
      }
    }
  }

  bool ItemUnlocked(const char* name) {
    datamodel::DataObject* object = datamodel::FindDataObject("GameObjectDictionaryEntry", name);
    // An ASSERT cannot be used in a function that returns a value, so the missing object is
    // reported here and the next line avoids dereferencing it.
    EXPECT_NE(object, nullptr) << name;
    if (object == nullptr) return false;
    return unlocks.IsItemUnlocked(
        *reinterpret_cast<const datamodel::GameObjectDictionaryEntry*>(object->mpData),
        object->resource->mpObjectsClone);
  }

  std::vector<uint8_t> block;
  // Declared before the manager, which holds a pointer to it; members are destroyed in reverse
  // order, so the links outlive their user.
  FakeLinks links;
  UnlockManager unlocks;
};

TEST_F(UnlockTest, SparksAreRecordedOnceUnderTheCurrentLevel) {
  EXPECT_TRUE(unlocks.RecordItem(H("Yard"), H("x")));
  // The refused duplicate must leave no trace: the total and both notification counts below stay
  // at 1.
  EXPECT_FALSE(unlocks.RecordItem(H("Yard"), H("x")));
  EXPECT_EQ(unlocks.GetTotalSparks(), 1);
  EXPECT_EQ(links.levelChanged, 1);
  EXPECT_EQ(links.newUnlocks, 1);

  // Solved once for 2 sparks, then again for 3: one more.
  EXPECT_EQ(unlocks.CountCompleted("P0", 3), 3);
  EXPECT_EQ(unlocks.RecordSparks("P0", 2), 2);
  EXPECT_EQ(unlocks.CountCompleted("P0", 3), 1);
  EXPECT_EQ(unlocks.RecordSparks("P0", 3), 1);
  EXPECT_EQ(unlocks.CountCompleted("P0", 3), 0);
  EXPECT_TRUE(unlocks.IsUnlocked(H("Yard"), H("p0_2")));
  // The four items are "x" and P0_0 to P0_2. The second call for P0 tried all three names but
  // added just P0_2.
  EXPECT_EQ(unlocks.GetCount("YARD"), 4);
  EXPECT_EQ(unlocks.GetTotalSparks(), 4);
  EXPECT_EQ(unlocks.GetCount("Pier"), 0);
  EXPECT_FALSE(unlocks.IsRecordPresent(H("Pier")));
  // An empty record makes the level present without earning anything, so the total stays at 4.
  // Theme sums depend on this difference between an empty record and none.
  EXPECT_TRUE(unlocks.FindOrAdd(H("Pier")));
  EXPECT_TRUE(unlocks.IsRecordPresent(H("Pier")));
  EXPECT_EQ(unlocks.GetTotalSparks(), 4);
}

TEST_F(UnlockTest, PickupsAreCommittedOnlyWhenTheyAddToThePuzzle) {
  unlocks.AddPickup("P1");
  unlocks.AddPickup("P1");
  EXPECT_EQ(unlocks.CommitPickups("Yard"), 2);
  EXPECT_EQ(unlocks.PendingPickups(), 0);
  EXPECT_EQ(unlocks.CountPickups("Yard", "P1"), 2);
  char name[40];
  // Pickup indices start at 0, so the second of the two pickups carries the suffix 1.
  std::snprintf(name, sizeof(name), "%x_Pickup1", H("P1"));
  EXPECT_TRUE(unlocks.IsUnlocked(H("Yard"), H(name)));

  // A second attempt that collects the same two adds nothing; one that
  // collects three adds the third.
  unlocks.AddPickup("P1");
  unlocks.AddPickup("P1");
  EXPECT_EQ(unlocks.CommitPickups("Yard"), 0);
  // Indices 0 and 1 are already recorded, so of the three queued pickups only index 2 is new.
  for (int i = 0; i < 3; ++i) unlocks.AddPickup("P1");
  EXPECT_EQ(unlocks.CommitPickups("Yard"), 1);
  EXPECT_EQ(unlocks.CountPickups("Yard", "P1"), 3);

  // The previous commit emptied the queue, so these 25 calls start from zero and the last five are
  // dropped at the limit of 20.
  for (int i = 0; i < 25; ++i) unlocks.AddPickup("P1");
  EXPECT_EQ(unlocks.PendingPickups(), UnlockManager::kMaxPendingPickups);
}

TEST_F(UnlockTest, SolvedPuzzlesOpenTheNextOnes) {
  struct Case {
    int solved;
    int available;  // among the ten visible puzzles, in order
    // The expected CountUnsolvedPuzzles result, which also picks the nth visible puzzle, counting
    // from one: 3 gives P2 and 10 gives P9. Neither 11 nor -1 matches one of the ten visible
    // puzzles, hence the null pointers.
    int unsolved;
    const char* nthVisible;
  };
  // The layout has 11 puzzles with the hidden one.
  const Case cases[] = {
      {0, 3, 3, "P2"}, {2, 5, 5, "P4"}, {7, 10, 10, "P9"}, {8, 10, 11, nullptr}, {9, 10, -1, nullptr}};
  const char* visible[] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
  datamodel::DataObject* yard = datamodel::FindDataObject("Layout", "Yard");
  ASSERT_NE(yard, nullptr);
  for (const Case& c : cases) {
    // The manager is not reset between cases, so the solved counts must rise from row to row.
    // Solve starts again at P0 each time, and what is already recorded adds nothing.
    Solve(c.solved);
    SCOPED_TRACE(c.solved);
    EXPECT_EQ(unlocks.CountSolvedPuzzles(), c.solved);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(unlocks.IsPuzzleAvailable(visible[i]), i < c.available) << visible[i];
    // Secret sits between P1 and P2 in the layout, so a puzzle's place among the visible ones
    // differs from its layout index from P2 onwards.
    EXPECT_FALSE(unlocks.IsPuzzleAvailable("Secret"));
    EXPECT_EQ(unlocks.CountUnsolvedPuzzles(), c.unsolved);
    const datamodel::Puzzle* nth = unlocks.GetNthVisiblePuzzle();
    if (c.nthVisible == nullptr) {
      EXPECT_EQ(nth, nullptr);
    } else {
      ASSERT_NE(nth, nullptr);
      // The name is a stored offset and has to be resolved against the resource's objects clone,
      // the block this puzzle belongs to.
      EXPECT_STREQ(nth->PuzzleName.In(yard->resource->mpObjectsClone), c.nthVisible);
    }
  }

  EXPECT_EQ(unlocks.GetPuzzleSparks("P0"), 3);
  EXPECT_EQ(unlocks.GetPuzzleSparks("p1"), 0);
  EXPECT_EQ(unlocks.GetPuzzleSparks("P2"), 6);
  // P3 is an ordinary puzzle but has no solution kit, which gives the same 6 as the contraption
  // puzzle P2.
  EXPECT_EQ(unlocks.GetPuzzleSparks("P3"), 6);
  EXPECT_EQ(unlocks.GetPuzzleSparks("Nowhere"), -1);
}

TEST_F(UnlockTest, NewlyUnlockedLoaderReadsLockedUntilItsSlotIsCleared) {
  // Asking about a loader also registers it, and the order of asking sets its row. Home must come
  // first so that Beach lands in row 1, since row 0 does not raise an unlock event.
  EXPECT_TRUE(unlocks.IsLevelLoaderUnlocked("LoaderHome"));  // entry 0, threshold 0
  EXPECT_FALSE(unlocks.IsLevelLoaderUnlocked("LoaderBeach"));
  EXPECT_FALSE(unlocks.IsLevelLoaderVisible("LoaderBeach"));
  EXPECT_FALSE(unlocks.IsLevelLoaderUnlocked("LoaderNowhere"));
  const LevelLoaderEntry& beach = unlocks.GetLevelLoader(1);
  EXPECT_EQ(beach.levelHash, H("Beach"));
  EXPECT_EQ(beach.loaderHash, H("LoaderBeach"));
  EXPECT_EQ(beach.unlockThreshold, 3);

  unlocks.RecordSparks("P0", 2);
  EXPECT_TRUE(unlocks.IsLevelLoaderVisible("LoaderBeach"));
  EXPECT_EQ(unlocks.GetUnlockEvent(), 0);
  // P0_0 and P0_1 exist already, so one spark is added and the total goes from 2 to 3, Beach's
  // threshold. The event is the row index plus one: 1 + 1 = 2.
  unlocks.RecordSparks("P0", 3);
  EXPECT_EQ(unlocks.GetUnlockEvent(), 2);
  EXPECT_EQ(unlocks.FirstNewlyUnlocked(), H("LoaderBeach"));
  EXPECT_FALSE(unlocks.IsLevelLoaderUnlocked("LoaderBeach"));
  EXPECT_TRUE(unlocks.IsLevelLoaderVisible("LoaderBeach"));

  // Beach read as locked with enough sparks because it still held a newly-unlocked slot. Clearing
  // the slot is what makes it read as unlocked.
  unlocks.RemoveNewlyUnlocked(H("LoaderBeach"));
  EXPECT_EQ(unlocks.FirstNewlyUnlocked(), 0u);
  EXPECT_TRUE(unlocks.IsLevelLoaderUnlocked("LoaderBeach"));
}

TEST_F(UnlockTest, LastSparkAndSolvedMilestoneRaiseTheirEvents) {
  // Another level already has 137 solved puzzles; Yard's row is refreshed
  // on each spark.
  std::vector<uint32_t> words = {UnlockManager::kRecordsMarker,
                                 0,
                                 UnlockManager::kLoadersMarker,
                                 H("Pier"),
                                 H("LoaderPier"),
                                 0xFFFFFFFFu,
                                 137,
                                 H("Yard"),
                                 H("LoaderYard"),
                                 0xFFFFFFFFu,
                                 0,
                                 0};
  // The thresholds of 0xFFFFFFFF read back as -1, the default of a table entry. Two solved puzzles
  // in Yard make 137 + 2 = 139, one short of the milestone; the third reaches 140.
  unlocks.LoadFromProfile(words.data(), words.size());
  Solve(2);
  EXPECT_EQ(unlocks.GetUnlockEvent(), 0);
  Solve(3);
  EXPECT_EQ(unlocks.GetUnlockEvent(), UnlockManager::kEventSolvedMilestone);
  EXPECT_EQ(unlocks.GetLevelLoader(1).solvedPuzzles, 3);

  // The 610th spark wins over a loader unlocked by the same spark; the
  // sparks are spread over levels as in a finished game, and must fit.
  unlocks.ClearUnlockEvent();
  words = {UnlockManager::kRecordsMarker,
           0,
           UnlockManager::kLoadersMarker,
           H("Pier"),
           H("LoaderPier"),
           9,
           0,
           H("Moon"),
           H("LoaderMoon"),
           610,
           0,
           0};
  // The empty record list replaces what the first half recorded, so the count to 610 starts from
  // 0. The new rows put Pier at 9 sparks and Moon at 610, the same spark that completes the set.
  unlocks.LoadFromProfile(words.data(), words.size());
  EXPECT_EQ(unlocks.GetTotalSparks(), 0);
  for (int i = 0; i < UnlockManager::kAllSparks; ++i) {
    // Spreading by i % 17 gives a level at most 36 items. The ASSERT stops at the first item
    // refused, which would otherwise spoil the totals after it.
    ASSERT_TRUE(unlocks.RecordItem(H("Level" + std::to_string(i % 17)), H("Spark" + std::to_string(i)))) << i;
    if (i == 8) {
      EXPECT_EQ(unlocks.GetUnlockEvent(), 0);  // entry 0 never raises the event
      EXPECT_EQ(unlocks.FirstNewlyUnlocked(), H("LoaderPier"));
    }
  }
  EXPECT_EQ(unlocks.GetTotalSparks(), 610);
  EXPECT_EQ(unlocks.GetUnlockEvent(), UnlockManager::kEventAllSparks);
  // Both loaders hold a slot by now, Pier from the ninth spark and Moon from the last, so removing
  // Pier brings Moon forward.
  unlocks.RemoveNewlyUnlocked(H("LoaderPier"));
  EXPECT_EQ(unlocks.FirstNewlyUnlocked(), H("LoaderMoon"));
}

TEST_F(UnlockTest, ItemsUnlockByTheirThemeSparks) {
  EXPECT_EQ(unlocks.GetThemeSparks(H("Theme_Park")), -1);
  EXPECT_TRUE(ItemUnlocked("Plain"));  // no theme: always
  EXPECT_FALSE(ItemUnlocked("Swing"));
  // Rocket's threshold is 0, yet a theme without any record answers -1, which is still below it.
  EXPECT_FALSE(ItemUnlocked("Rocket"));  // no level of the theme has a record

  unlocks.RecordSparks("P0", 3);
  links.level = H("Pier");
  unlocks.RecordSparks("Q", 2);
  // Yard's 3 and Pier's 2 are summed over the theme's linked levels. Q is not a puzzle of the
  // layout; recording sparks does not require it to be.
  EXPECT_EQ(unlocks.GetThemeSparks(H("theme_park")), 5);
  EXPECT_TRUE(ItemUnlocked("Swing"));  // from its "theme_park" category
  EXPECT_TRUE(ItemUnlocked("Wheel"));  // override, threshold 5
  // The empty record lifts Theme_Space from -1 to 0, which meets Rocket's threshold without a
  // single spark.
  EXPECT_TRUE(unlocks.FindOrAdd(H("Moon")));
  EXPECT_TRUE(ItemUnlocked("Rocket"));

  datamodel::DataObject* wheel = datamodel::FindDataObject("GameObjectDictionaryEntry", "Wheel");
  const auto& entry = *reinterpret_cast<const datamodel::GameObjectDictionaryEntry*>(wheel->mpData);
  const datamodel::StoredBlock& clone = wheel->resource->mpObjectsClone;
  // Crossed by the last spark (5 - 1 < 5 <= 5), not by none.
  EXPECT_TRUE(unlocks.IsThemeItemUnlocked(&entry.ThemeForUnlockingOverride, nullptr, 0, 5, clone, 1));
  // With no sparks just earned the test becomes 5 - 0 < 5, which fails: the threshold was reached
  // earlier and is not reported again.
  EXPECT_FALSE(unlocks.IsThemeItemUnlocked(&entry.ThemeForUnlockingOverride, nullptr, 0, 5, clone, 0));
  links.level = H("Moon");  // another theme's level
  EXPECT_FALSE(unlocks.IsThemeItemUnlocked(&entry.ThemeForUnlockingOverride, nullptr, 0, 5, clone, 1));
}

TEST_F(UnlockTest, SaveAndLoadRoundTrip) {
  unlocks.RecordSparks("P0", 3);
  unlocks.AddPickup("P1");
  unlocks.CommitPickups("Yard");
  links.level = H("Pier");
  unlocks.RecordSparks("Q", 40);
  // A record without items must survive the round trip too, because its presence alone changes a
  // theme's answer.
  unlocks.FindOrAdd(H("Moon"));
  unlocks.IsLevelLoaderUnlocked("LoaderHome");
  unlocks.IsLevelLoaderUnlocked("LoaderBeach");
  const std::vector<uint32_t> saved = Save(unlocks);
  EXPECT_EQ(saved[0], UnlockManager::kRecordsMarker);

  FakeLinks otherLinks;
  UnlockManager loaded;
  loaded.SetLinks(&otherLinks);
  loaded.Init();
  loaded.LoadFromProfile(saved.data(), saved.size());
  // 3 sparks and 1 pickup in Yard plus 40 sparks in Pier.
  EXPECT_EQ(loaded.GetTotalSparks(), 44);
  EXPECT_EQ(loaded.GetCount("Yard"), 4);
  EXPECT_EQ(loaded.GetCount("Pier"), 40);
  EXPECT_TRUE(loaded.IsRecordPresent(H("Moon")));
  EXPECT_TRUE(loaded.IsUnlocked(H("Pier"), H("q_39")));
  EXPECT_EQ(loaded.GetLevelLoader(1).loaderHash, H("LoaderBeach"));
  EXPECT_EQ(loaded.GetLevelLoader(1).unlockThreshold, 3);
  EXPECT_EQ(otherLinks.levelChanged, 0);  // loading is not a new unlock
  // Saving again must give the same words, so the order of records and loader rows has to survive
  // a load as well as their contents.
  EXPECT_EQ(Save(loaded), saved);
}

TEST_F(UnlockTest, SaveLeavesOutRecordsThatDoNotFitAndSaysSo) {
  unlocks.RecordSparks("P0", 3);  // a record of 5 words
  // 132 words hold the markers, terminators and the loader table.
  struct Case {
    size_t words;
    bool complete;
    int32_t loadedSparks;
  };
  // The fixed part is 1 + 1 for the first marker and the end of the records, 1 + 128 for the
  // second marker and 32 rows of four words, and 1 final zero: 132. The record adds its key, three
  // items and a zero, so 137 words hold everything and 136 are one short.
  for (const Case& c : {Case{136, false, 0}, Case{137, true, 3}}) {
    std::vector<uint32_t> words(c.words);
    EXPECT_EQ(unlocks.SaveToProfile(words.data(), words.size()), c.complete) << c.words;
    UnlockManager loaded;
    loaded.Init();
    loaded.LoadFromProfile(words.data(), words.size());
    EXPECT_EQ(loaded.GetTotalSparks(), c.loadedSparks) << c.words;
    // With the record written, the marker follows word 0, the record in words 1 to 5 and the
    // list's end in word 6. Without it, the list's end is word 1 and the marker moves up to word
    // 2.
    EXPECT_EQ(words[c.complete ? 7 : 2], UnlockManager::kLoadersMarker);
    EXPECT_EQ(words.back(), 0u);
  }
  std::vector<uint32_t> tooSmall(131, 0xAAAAAAAAu);
  EXPECT_FALSE(unlocks.SaveToProfile(tooSmall.data(), tooSmall.size()));
  // A block too small for the fixed part is refused before its first word is touched.
  EXPECT_EQ(tooSmall[0], 0xAAAAAAAAu);
}

TEST_F(UnlockTest, DamagedStreamsLoadWhatFitsAndStopAtTheEnd) {
  unlocks.RecordSparks("P0", 3);
  unlocks.IsLevelLoaderUnlocked("LoaderBeach");
  std::vector<uint32_t> saved = Save(unlocks);
  // Every cut of a real save, each in a block of exactly its size, so any
  // read past the end is caught.
  int previous = 0;
  // Words 0 to 7 are the marker, the five-word record, the end of the list and the loader marker;
  // Beach's row fills words 8 to 11, so it is whole from cut 12. Cut 0 hands over an empty vector,
  // whose data pointer may be null.
  for (size_t cut = 0; cut <= 140; ++cut) {
    std::vector<uint32_t> words(saved.begin(), saved.begin() + cut);
    UnlockManager loaded;
    loaded.Init();
    loaded.LoadFromProfile(words.data(), words.size());
    // A longer cut can only add items: cuts 3, 4 and 5 load one, two and three sparks, and later
    // ones keep all three.
    EXPECT_GE(loaded.GetTotalSparks(), previous) << cut;
    previous = loaded.GetTotalSparks();
    // The loader row survives only when it was read whole.
    EXPECT_EQ(loaded.GetLevelLoader(0).loaderHash != 0, cut >= 12) << cut;
  }
  EXPECT_EQ(previous, 3);

  // No terminator anywhere: one record whose items run to the end.
  std::vector<uint32_t> endless(300);
  for (size_t i = 0; i < endless.size(); ++i) endless[i] = 0x1000u + static_cast<uint32_t>(i);
  endless[0] = UnlockManager::kRecordsMarker;
  UnlockManager loaded;
  loaded.Init();
  loaded.LoadFromProfile(endless.data(), endless.size());
  // Of the 300 words one is the marker and one the key, leaving 298 distinct items.
  EXPECT_EQ(loaded.GetTotalSparks(), 298);
  EXPECT_TRUE(loaded.IsUnlocked(endless[1], endless.back()));

  // A full-size block read with a count that claims more stops at 4,096.
  std::vector<uint32_t> full(UnlockManager::kUnlockingDataWords, 7u);
  full[0] = UnlockManager::kRecordsMarker;
  loaded.LoadFromProfile(full.data(), static_cast<size_t>(-1));
  EXPECT_EQ(loaded.GetTotalSparks(), 1);  // item 7 under key 7, repeated

  // Without the first marker the total is 0 and the records stay; without
  // the second the loader table stays.
  loaded.LoadFromProfile(saved.data() + 1, saved.size() - 1);
  EXPECT_EQ(loaded.GetTotalSparks(), 0);
  EXPECT_TRUE(loaded.IsRecordPresent(7));
  unlocks.IsLevelLoaderUnlocked("LoaderHome");
  std::vector<uint32_t> noLoaders = {UnlockManager::kRecordsMarker, 0, 0x12345678u};
  // A valid first marker followed at once by the end of the list replaces the records with none,
  // so Yard disappears. The third word is not the loader marker, so both registered rows remain.
  unlocks.LoadFromProfile(noLoaders.data(), noLoaders.size());
  EXPECT_EQ(unlocks.GetLevelLoader(0).loaderHash, H("LoaderBeach"));
  EXPECT_EQ(unlocks.GetLevelLoader(1).loaderHash, H("LoaderHome"));
  EXPECT_FALSE(unlocks.IsRecordPresent(H("Yard")));
}

// Init is what finds the partition, and it is deliberately not called here. A refused item must
// not count towards the total either.
TEST(UnlockNoPartition, RecordsAreRefusedWithoutTheirPartition) {
  UnlockManager unlocks;  // not initialised: no partition
  EXPECT_FALSE(unlocks.FindOrAdd(1));
  EXPECT_FALSE(unlocks.RecordItem(1, 2));
  EXPECT_EQ(unlocks.GetTotalSparks(), 0);
}

// The fuzz seeds are cuts of a real save; they are kept in the tree and
// rewritten with ZANVIL_WRITE_SEEDS=1.
TEST_F(UnlockTest, FuzzSeedsAreCutsOfARealSave) {
  unlocks.RecordSparks("P0", 3);
  unlocks.AddPickup("P1");
  unlocks.CommitPickups("Yard");
  links.level = H("Pier");
  unlocks.RecordSparks("Q", 5);
  unlocks.IsLevelLoaderUnlocked("LoaderHome");
  unlocks.IsLevelLoaderUnlocked("LoaderBeach");
  std::vector<uint32_t> saved = Save(unlocks);
  const size_t records = 1 + (3 + 1 + 2) + (5 + 2) + 1;  // through the records' end
  // The cuts below are measured from this position, so a changed record layout stops the test
  // before wrong seeds can be written.
  ASSERT_EQ(saved[records], UnlockManager::kLoadersMarker);
  struct Seed {
    const char* name;
    std::vector<uint32_t> words;
  };
  std::vector<uint32_t> endless(64, 0x2468ACE1u);
  endless[0] = UnlockManager::kRecordsMarker;
  // With the records ending at word 15, the full seed is 15 + 1 + 128 + 1 = 145 words and leaves
  // out the fill behind the save. Six words end inside the first record, whichever level comes
  // first; records + 7 keeps one whole loader row and half of the next.
  const Seed seeds[] = {
      {"save", std::vector<uint32_t>(saved.begin(), saved.begin() + records + 1 + 128 + 1)},
      {"cut_in_records", std::vector<uint32_t>(saved.begin(), saved.begin() + 6)},
      {"cut_in_loaders", std::vector<uint32_t>(saved.begin(), saved.begin() + records + 7)},
      {"no_loader_marker", std::vector<uint32_t>(saved.begin(), saved.begin() + records)},
      {"endless_items", endless},
  };
  const std::string dir = std::string(ZANVIL_TEST_DATA_DIR) + "/../../../fuzz/corpus/unlocking_data/";
  const bool write = std::getenv("ZANVIL_WRITE_SEEDS") != nullptr;
  for (const Seed& seed : seeds) {
    const std::string path = dir + seed.name;
    std::vector<char> bytes(seed.words.size() * 4);
    for (size_t i = 0; i < seed.words.size(); ++i) {
      // Shifting writes the low byte first whatever the host's byte order, so the seed files are
      // the same on each machine.
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>(seed.words[i] >> (8 * b));
    }
    if (write) {
      // The temporary stream is closed at the end of this statement, so the read below sees the
      // finished file.
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A seed file that cannot be opened reads as empty and fails here as well, as none of the
    // seeds is empty.
    EXPECT_EQ(kept, bytes) << seed.name << " differs from a fresh save; rewrite with ZANVIL_WRITE_SEEDS=1";
  }
}

}  // namespace
