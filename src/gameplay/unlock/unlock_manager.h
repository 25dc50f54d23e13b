// The unlock manager: the bookkeeping of earned sparks. Every spark is a
// named item recorded under a key (a level's name hash): a puzzle solved
// for n sparks records "%s_%d" (puzzle name, index 0 to n-1), a collected
// pickup "%x_Pickup%d" (puzzle name hash in lower-case hexadecimal, pickup
// index). From these records it answers the sparks of a level or a theme,
// which level loaders are unlocked or visible, how many puzzles of the
// current layout are available and whether a creation-mode item is
// unlocked; it keeps four newly-unlocked loader slots and one unlock event
// for the game-phase machine, and saves itself into the profile's
// `UnlockingData` words.
//
// Records live in the partition "PartitionUnlockData"; a record that does
// not fit is not created and the item is not recorded. Names and keys are
// `HashNameNoCase` values. What it needs of its neighbours (the current
// level, the current layout, level storage and the Game's new-unlock flag)
// goes through `UnlockLinks`, whose defaults do nothing.
//
// Threading: main thread only. Bad input: `UnlockingData` comes from a save
// file and is untrusted; every walk over it stops at the end of the words
// given, and what was read up to there is kept.
#ifndef ZANVIL_GAMEPLAY_UNLOCK_UNLOCK_MANAGER_H_
#define ZANVIL_GAMEPLAY_UNLOCK_UNLOCK_MANAGER_H_

#include <cstddef>
#include <cstdint>

#include "datamodel/core/stored_offset.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"

class MemoryPartition;

// The current layout with the block its offsets resolve against.
struct UnlockLayoutView {
  const datamodel::Layout* layout = nullptr;
  const datamodel::StoredBlock* block = nullptr;
};

// What the unlock manager asks of the level driver, level storage and the
// Game module. The defaults stand for owners that are not there: no current
// level (hash 0), the first `Layout` data object as the current layout, and
// nothing to mark.
class UnlockLinks {
 public:
  virtual ~UnlockLinks() = default;
  // FNV-1 hash of the current level's lower-cased name.
  virtual uint32_t CurrentLevelHash() { return 0; }
  virtual UnlockLayoutView CurrentLayout();
  // Level storage: the level changed (flag bit 0) and must be saved.
  virtual void MarkLevelChanged() {}
  // The Game's new-unlock flag.
  virtual void SetNewUnlockFlag() {}
};

// One row of the level-loader table.
struct LevelLoaderEntry {
  uint32_t levelHash = 0;
  uint32_t loaderHash = 0;
  int32_t unlockThreshold = -1;
  int32_t solvedPuzzles = 0;
};

// The theme link of a level: its `ThemeOfLevelIdentifier` entry and block.
struct ThemeLink {
  const datamodel::ThemeOfLevelIdentifier* entry = nullptr;
  const datamodel::StoredBlock* block = nullptr;
};

// The `ThemeToLevelLinker` entry whose LevelName hashes to levelHash.
ThemeLink FindThemeLinkForLevel(uint32_t levelHash);

class UnlockManager {
 public:
  static constexpr uint32_t kRecordsMarker = 0x554d3031;
  static constexpr uint32_t kLoadersMarker = 0x554d3032;
  static constexpr size_t kUnlockingDataWords = 4096;
  static constexpr int kLevelLoaderCount = 32;
  static constexpr int kNewlyUnlockedSlots = 4;
  static constexpr int kMaxPendingPickups = 20;
  static constexpr int32_t kAllSparks = 610;
  static constexpr int32_t kSolvedMilestone = 140;
  // Unlock events besides "level-loader entry i unlocked" (i + 1).
  static constexpr int32_t kEventSolvedMilestone = -1;
  static constexpr int32_t kEventAllSparks = -2;

  UnlockManager();
  ~UnlockManager();
  UnlockManager(const UnlockManager&) = delete;
  UnlockManager& operator=(const UnlockManager&) = delete;

  // The game's one unlock manager.
  static UnlockManager& Get();

  // Null restores the defaults.
  void SetLinks(UnlockLinks* links);

  // Clears totals, pending pickups, newly-unlocked slots, the unlock event
  // and the level-loader table and finds the partition. Records stay until
  // a profile load replaces them.
  void Init();

  // --- records ---
  // Item count of the record of the name's hash; 0 without one.
  int32_t GetCount(const char* name) const;
  bool IsUnlocked(uint32_t key, uint32_t itemHash) const;
  bool IsRecordPresent(uint32_t key) const;
  // Creates an empty record when missing; false when it could not be made.
  bool FindOrAdd(uint32_t key);
  // False when already recorded or when the record could not hold it.
  bool RecordItem(uint32_t key, uint32_t itemHash);

  // --- puzzle sparks and pickups ---
  // Records "%s_%d" for 0..n-1 under the current level; how many were new.
  int32_t RecordSparks(const char* puzzleName, int32_t n);
  // n less the sparks of the puzzle already recorded under the current level.
  int32_t CountCompleted(const char* puzzleName, int32_t n) const;
  // Queues the next pickup of the puzzle; a full queue takes no more.
  void AddPickup(const char* puzzleName);
  int32_t PendingPickups() const { return mPendingCount; }
  // Pickups 0 to 2 of the puzzle recorded under the level.
  int32_t CountPickups(const char* levelName, const char* puzzleName) const;
  // Records the queued pickups under the level when they add to what it
  // has for their puzzle, then empties the queue; how many were new.
  int32_t CommitPickups(const char* levelName);
  // Forgets the queued pickups: a stopped play's pickups are not the next
  // play's, which numbers its own from 0.
  void ClearPendingPickups() { mPendingCount = 0; }

  // --- themes and items ---
  // Sparks of the levels linked to the theme; -1 when none has a record.
  int32_t GetThemeSparks(uint32_t themeHash) const;
  // An item whose theme (override, else a "Theme..." filter category) has
  // reached the threshold, or an item without a theme.
  bool IsItemUnlocked(const datamodel::FilterCategoryDescriptorEntry* themeOverride,
                      const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                      int32_t threshold, const datamodel::StoredBlock& block) const;
  bool IsItemUnlocked(const datamodel::GameObjectDictionaryEntry& entry,
                      const datamodel::StoredBlock& block) const;
  bool IsItemUnlocked(const datamodel::DobMaterialListEntry& entry,
                      const datamodel::StoredBlock& block) const;
  // An item of the current level's theme whose threshold the last
  // sparksJustEarned sparks crossed.
  bool IsThemeItemUnlocked(const datamodel::FilterCategoryDescriptorEntry* themeOverride,
                           const datamodel::FilterCategoryDescriptorEntry* categories, uint32_t count,
                           int32_t threshold, const datamodel::StoredBlock& block,
                           int32_t sparksJustEarned) const;

  // --- puzzles of the current layout ---
  // -1 unknown puzzle, 0 pickup puzzle, 6 contraption puzzle or no
  // solution kit, else its SparksForVictory.
  int32_t GetPuzzleSparks(const char* puzzleName) const;
  int32_t CountSolvedPuzzles() const;
  int32_t CountAvailablePuzzles() const;
  int32_t CountUnsolvedPuzzles() const;
  const datamodel::Puzzle* GetNthVisiblePuzzle() const;
  bool IsPuzzleAvailable(const char* puzzleName) const;

  // --- level loaders ---
  // Registers the loader ("prefix" of six characters, then the level name)
  // in the level-loader table; locked while in a newly-unlocked slot.
  bool IsLevelLoaderUnlocked(const char* loaderName);
  bool IsLevelLoaderVisible(const char* loaderName) const;
  uint32_t FirstNewlyUnlocked() const;
  void RemoveNewlyUnlocked(uint32_t loaderHash);
  const LevelLoaderEntry& GetLevelLoader(int index) const { return mLevelLoaders[index]; }

  int32_t GetTotalSparks() const { return mTotalSparks; }
  int32_t GetUnlockEvent() const { return mUnlockEvent; }
  void ClearUnlockEvent() { mUnlockEvent = 0; }

  // --- profile ---
  // Writes the words (at most count, normally kUnlockingDataWords); false
  // when records had to be left out to fit, or count is too small for
  // the fixed part.
  bool SaveToProfile(uint32_t* words, size_t count) const;
  // Reads at most count words. Without the first marker the total becomes
  // 0 and the records stay; without the second the loader table stays.
  void LoadFromProfile(const uint32_t* words, size_t count);

 private:
  struct Record;

  Record* Find(uint32_t key) const;
  Record* FindOrCreate(uint32_t key);
  bool AddToRecord(uint32_t key, uint32_t itemHash);
  void OnItemRecorded();
  void FreeRecords();
  void ReplaceRecord(Record* old, Record* grown);
  UnlockLinks& Links() const;
  bool IsNewlyUnlocked(uint32_t loaderHash) const;

  static constexpr int kRecordBuckets = 64;
  Record* mBuckets[kRecordBuckets] = {};
  int32_t mPendingCount = 0;
  uint32_t mPending[kMaxPendingPickups] = {};
  uint32_t mPendingPuzzleHash = 0;
  int32_t mTotalSparks = 0;
  MemoryPartition* mPartition = nullptr;
  uint32_t mNewlyUnlocked[kNewlyUnlockedSlots] = {};
  int32_t mUnlockEvent = 0;
  LevelLoaderEntry mLevelLoaders[kLevelLoaderCount];
  UnlockLinks* mLinks = nullptr;
};

#endif  // ZANVIL_GAMEPLAY_UNLOCK_UNLOCK_MANAGER_H_
