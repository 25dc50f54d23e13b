/*
 * Keeps what the player has earned and decides from it what is open: puzzles, level loaders,
 * themed items. Each level has a record, a set of item hashes stored in a memory partition; sparks
 * and pickups are hashed from the puzzle's name or hash plus a number. Every new item goes through
 * `RecordItem`, which updates the total, the solved counts, the pending unlocks and the unlock
 * event. Queries read the records together with the layout and theme data objects. The whole state
 * is saved to and loaded from a fixed-size block of profile words. `Init` has to run before
 * anything is recorded, because it finds the partition.
 */
#include "gameplay/unlock/unlock_manager.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "datamodel/core/data_types.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "services/core/print.h"

using datamodel::FilterCategoryDescriptorEntry;
using datamodel::Layout;
using datamodel::Puzzle;
using datamodel::StoredBlock;

// A spark record: its key, then a chained hash set of item hashes kept in
// one partition block of 32-bit words (the partition only promises 4-byte
// alignment): `bucketCount` bucket heads, then `capacity` entries of {item
// hash, next entry}. Links are entry index + 1, 0 ends a chain. Entries sit
// in the order they were added, which is the order they are saved in.
struct UnlockManager::Record {
  uint32_t key;
  // Doubles as the index of the next free entry.
  uint32_t count;
  uint32_t capacity;
  // Zero exactly while the capacity is 0. It must be set before `Entries` is used, since the
  // entries start behind the buckets.
  uint32_t bucketCount;
  // The record table's chain; copied in and out because of the alignment.
  unsigned char nextBytes[sizeof(Record*)];

  uint32_t* Buckets() { return reinterpret_cast<uint32_t*>(this + 1); }
  const uint32_t* Buckets() const { return reinterpret_cast<const uint32_t*>(this + 1); }
  uint32_t* Entries() { return Buckets() + bucketCount; }
  const uint32_t* Entries() const { return Buckets() + bucketCount; }
  // Entries are two words wide, so item i is at word 2i and its link at 2i + 1.
  uint32_t Item(uint32_t i) const { return Entries()[2 * i]; }

  // On a 64-bit platform a plain pointer member would raise the record's alignment to 8, which the
  // partition does not promise; `memcpy` works at any address.
  Record* Next() const {
    Record* next;
    std::memcpy(&next, nextBytes, sizeof(next));
    return next;
  }
  void SetNext(Record* next) { std::memcpy(nextBytes, &next, sizeof(next)); }

  bool Contains(uint32_t item) const {
    // A fresh record has no buckets, and the modulo below would divide by zero.
    if (bucketCount == 0) return false;
    for (uint32_t link = Buckets()[item % bucketCount]; link != 0; link = Entries()[2 * (link - 1) + 1]) {
      if (Entries()[2 * (link - 1)] == item) return true;
    }
    return false;
  }

  // Room is checked by the caller.
  void Insert(uint32_t item) {
    // Appends to the end of the bucket's chain. With 2 buckets, items 5 and 7 both land in bucket
    // 1: the head becomes 1 (entry 0), then entry 0's link becomes 2 (entry 1). Duplicates are not
    // detected here, so the caller has to ask `Contains` first.
    const uint32_t index = count++;
    uint32_t* entries = Entries();
    entries[2 * index] = item;
    entries[2 * index + 1] = 0;
    uint32_t* link = &Buckets()[item % bucketCount];
    while (*link != 0) link = &entries[2 * (*link - 1) + 1];
    *link = index + 1;
  }

  // Capacity 8 takes 4 bucket words and 16 entry words, 80 bytes behind the header; capacity 0
  // takes the header alone.
  static size_t BytesFor(uint32_t capacity) {
    return sizeof(Record) + sizeof(uint32_t) * (BucketsFor(capacity) + 2 * size_t{capacity});
  }
  static uint32_t BucketsFor(uint32_t capacity) { return capacity / 2; }
};

namespace {

constexpr const char* kPartitionName = "PartitionUnlockData";
// Marker, end of records, marker, the loader table, end.
constexpr size_t kFixedWords = 3 + UnlockManager::kLevelLoaderCount * 4 + 1;
constexpr int32_t kSparksOfPlainPuzzle = 6;
constexpr int32_t kPuzzlesAvailableAtStart = 3;
constexpr int kPickupsPerPuzzle = 3;

// Small sets double, large ones grow by half, so a level's few dozen sparks
// do not waste much of the partition.
uint32_t NextCapacity(uint32_t capacity) {
  // Gives 4, 8, 16, 32, 48, 72, 108, 164: the rounding keeps each a multiple of four, and
  // therefore even, as the half-sized bucket array expects.
  if (capacity == 0) return 4;
  if (capacity < 32) return capacity * 2;
  return (capacity + capacity / 2 + 3) & ~3u;
}

// Turns an unresolved string into "", so callers can hash and compare without a null check.
const char* TextOf(const datamodel::StoredString& s, const StoredBlock& block) {
  const char* text = s.In(block);
  return text != nullptr ? text : "";
}

uint32_t Hash(const char* name) { return HashNameNoCase(name != nullptr ? name : ""); }

// The puzzle "Ramp" with index 2 hashes "Ramp_2". These hashes are saved, so changing the format
// would orphan earned sparks.
uint32_t SparkItemHash(const char* puzzleName, int32_t index) {
  std::string name(puzzleName != nullptr ? puzzleName : "");
  name += '_';
  name += std::to_string(index);
  return Hash(name.c_str());
}

// Built from the puzzle's hash instead of its name, because the queue only keeps the hash. The
// longest text is 8 hex digits, 7 letters and an 11-character number, 26 in all, which fits the
// buffer.
uint32_t PickupItemHash(uint32_t puzzleHash, int32_t index) {
  char name[40];
  std::snprintf(name, sizeof(name), "%x_Pickup%d", puzzleHash, index);
  return Hash(name);
}

// The item's theme: its override unless missing, empty or the default
// (one blank), else the first filter category named "Theme...".
std::optional<uint32_t> ItemTheme(const FilterCategoryDescriptorEntry* themeOverride,
                                  const FilterCategoryDescriptorEntry* categories, uint32_t count,
                                  const StoredBlock& block) {
  // No value means the item belongs to no theme; the callers differ in what they make of that.
  if (themeOverride != nullptr) {
    const char* name = TextOf(themeOverride->FilterCategory, block);
    if (*name != '\0' && Hash(name) != Hash(" ")) return Hash(name);
  }
  if (categories != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = TextOf(categories[i].FilterCategory, block);
      if (strncasecmp(name, "Theme", 5) == 0) return Hash(name);
    }
  }
  return std::nullopt;
}

// The layout's puzzles (none without a layout).
struct PuzzleList {
  const Puzzle* items = nullptr;
  uint32_t count = 0;
  const StoredBlock* block = nullptr;
};

// The count stays 0 when the list cannot be resolved, so callers can loop without checking the
// pointers. `block` is needed to read the puzzles' strings.
PuzzleList PuzzlesOf(const UnlockLayoutView& view) {
  PuzzleList list;
  if (view.layout == nullptr || view.block == nullptr) return list;
  list.items = view.layout->LayoutPuzzles.In(*view.block);
  list.count = list.items != nullptr ? view.layout->LayoutPuzzles.count : 0;
  list.block = view.block;
  return list;
}

uint32_t PuzzleHash(const Puzzle& puzzle, const StoredBlock& block) {
  return Hash(TextOf(puzzle.PuzzleName, block));
}

// The first `LevelLoaderData` of the `Layout` data objects with that
// loader name hash.
const datamodel::LevelLoaderData* FindLevelLoaderData(uint32_t loaderHash) {
  datamodel::DataObjectIterator layouts("Layout");
  while (datamodel::DataObject* object = layouts.Next()) {
    if (object->resource == nullptr || object->mpData == nullptr) continue;
    const StoredBlock& block = object->resource->mpObjectsClone;
    const auto* layout = reinterpret_cast<const Layout*>(object->mpData);
    const datamodel::LevelLoaderData* loaders = layout->LevelLoaders.In(block);
    if (loaders == nullptr) continue;
    for (uint32_t i = 0; i < layout->LevelLoaders.count; ++i) {
      if (Hash(TextOf(loaders[i].LevelLoaderName, block)) == loaderHash) return &loaders[i];
    }
  }
  return nullptr;
}

// Walks every `ThemeOfLevelIdentifier` entry of the linker objects until
// visit answers true.
template <class Visit>
void ForEachThemeLink(Visit visit) {
  datamodel::DataObjectIterator linkers("ThemeToLevelLinker");
  while (datamodel::DataObject* object = linkers.Next()) {
    if (object->resource == nullptr || object->mpData == nullptr) continue;
    const StoredBlock& block = object->resource->mpObjectsClone;
    const auto* linker = reinterpret_cast<const datamodel::ThemeToLevelLinker*>(object->mpData);
    const datamodel::ThemeOfLevelIdentifier* entries = linker->ThemeLevelData.In(block);
    if (entries == nullptr) continue;
    for (uint32_t i = 0; i < linker->ThemeLevelData.count; ++i) {
      if (visit(entries[i], block)) return;
    }
  }
}

UnlockLinks& DefaultLinks() {
  // Built on first use, so it does not depend on the order of static initialisation.
  static UnlockLinks links;
  return links;
}

}  // namespace

// Looks at the first `Layout` object only; if that one has no data the view is empty, even when
// others exist.
UnlockLayoutView UnlockLinks::CurrentLayout() {
  datamodel::DataObjectIterator layouts("Layout");
  datamodel::DataObject* first = layouts.Next();
  if (first == nullptr || first->resource == nullptr || first->mpData == nullptr) return {};
  return {reinterpret_cast<const Layout*>(first->mpData), &first->resource->mpObjectsClone};
}

// The first matching entry wins. The entry stays null when no linker names the level, which
// callers must check before using the block.
ThemeLink FindThemeLinkForLevel(uint32_t levelHash) {
  ThemeLink link;
  ForEachThemeLink([&](const datamodel::ThemeOfLevelIdentifier& entry, const StoredBlock& block) {
    if (Hash(TextOf(entry.LevelName, block)) != levelHash) return false;
    link = {&entry, &block};
    return true;
  });
  return link;
}

UnlockManager::UnlockManager() = default;

UnlockManager::~UnlockManager() { FreeRecords(); }

UnlockManager& UnlockManager::Get() {
  // Never destroyed: its records live in a partition that may be gone by
  // the time static destructors run.
  static UnlockManager* manager = new UnlockManager;
  return *manager;
}

// The manager keeps only the pointer and does not delete the object, which has to outlive its use
// here. Null returns to the default links.
void UnlockManager::SetLinks(UnlockLinks* links) { mLinks = links; }

UnlockLinks& UnlockManager::Links() const { return mLinks != nullptr ? *mLinks : DefaultLinks(); }

void UnlockManager::Init() {
  mTotalSparks = 0;
  mPendingCount = 0;
  mPendingPuzzleHash = 0;
  // Looked up once and kept, so a repeated `Init` goes on with the partition the records were
  // allocated from.
  if (mPartition == nullptr) mPartition = MemoryMap::FindPartitionOrReport(kPartitionName);
  std::fill(std::begin(mNewlyUnlocked), std::end(mNewlyUnlocked), 0u);
  mUnlockEvent = 0;
  for (LevelLoaderEntry& entry : mLevelLoaders) {
    entry.loaderHash = 0;
    // The total is at least 1 whenever `OnItemRecorded` compares it, so -1 matches no total.
    entry.unlockThreshold = -1;
    entry.solvedPuzzles = 0;
  }
}

// --- records ---

UnlockManager::Record* UnlockManager::Find(uint32_t key) const {
  for (Record* r = mBuckets[key % kRecordBuckets]; r != nullptr; r = r->Next()) {
    if (r->key == key) return r;
  }
  return nullptr;
}

// Returns null without a partition or when the allocation fails. A new record has no room for
// items yet; `AddToRecord` grows it on the first one. Even an empty record matters, as
// `IsRecordPresent` and `GetThemeSparks` tell it from a missing one.
UnlockManager::Record* UnlockManager::FindOrCreate(uint32_t key) {
  if (Record* found = Find(key)) return found;
  if (mPartition == nullptr) return nullptr;
  auto* record = static_cast<Record*>(mPartition->Allocate(Record::BytesFor(0), "UnlockManager", __LINE__));
  if (record == nullptr) return nullptr;
  record->key = key;
  record->count = 0;
  record->capacity = 0;
  record->bucketCount = 0;
  record->SetNext(nullptr);
  // Appended, so the table order (and the saved order) follows creation.
  Record* last = mBuckets[key % kRecordBuckets];
  if (last == nullptr) {
    mBuckets[key % kRecordBuckets] = record;
    return record;
  }
  while (last->Next() != nullptr) last = last->Next();
  last->SetNext(record);
  return record;
}

// Puts the grown record at the old one's place in the chain, so the saved order does not change.
// The old record must still be allocated, since its link and key are read here.
void UnlockManager::ReplaceRecord(Record* old, Record* grown) {
  grown->SetNext(old->Next());
  Record** head = &mBuckets[old->key % kRecordBuckets];
  if (*head == old) {
    *head = grown;
    return;
  }
  for (Record* r = *head; r != nullptr; r = r->Next()) {
    if (r->Next() == old) {
      r->SetNext(grown);
      return;
    }
  }
}

// True only when the item is new and stored; a duplicate or a failed allocation gives false. Items
// 1 to 4 fit the first capacity of 4, and the fifth moves the record to one of 8.
bool UnlockManager::AddToRecord(uint32_t key, uint32_t itemHash) {
  Record* record = FindOrCreate(key);
  if (record == nullptr || record->Contains(itemHash)) return false;
  if (record->count == record->capacity) {
    const uint32_t capacity = NextCapacity(record->capacity);
    auto* grown =
        static_cast<Record*>(mPartition->Allocate(Record::BytesFor(capacity), "UnlockManager", __LINE__));
    // Nothing has been changed yet, so the old record stays complete when memory runs out.
    if (grown == nullptr) return false;
    grown->key = record->key;
    grown->count = 0;
    grown->capacity = capacity;
    grown->bucketCount = Record::BucketsFor(capacity);
    std::fill(grown->Buckets(), grown->Buckets() + grown->bucketCount, 0u);
    // Copying the words would not do, because the bucket count changed and each item has to be
    // chained anew. Going by index keeps the order of adding.
    for (uint32_t i = 0; i < record->count; ++i) grown->Insert(record->Item(i));
    // The table must point to the new record before the old one is freed.
    ReplaceRecord(record, grown);
    mPartition->Free(record);
    record = grown;
  }
  record->Insert(itemHash);
  return true;
}

void UnlockManager::FreeRecords() {
  for (Record*& head : mBuckets) {
    for (Record* r = head; r != nullptr;) {
      // Read before the record is freed, as the link lives inside it.
      Record* next = r->Next();
      if (mPartition != nullptr) mPartition->Free(r);
      r = next;
    }
    // Leaves an empty table that can be filled again, as `LoadFromProfile` does.
    head = nullptr;
  }
}

// A missing record and an empty one both give 0; `IsRecordPresent` tells them apart.
int32_t UnlockManager::GetCount(const char* name) const {
  const Record* record = Find(Hash(name));
  return record != nullptr ? static_cast<int32_t>(record->count) : 0;
}

bool UnlockManager::IsUnlocked(uint32_t key, uint32_t itemHash) const {
  const Record* record = Find(key);
  return record != nullptr && record->Contains(itemHash);
}

bool UnlockManager::IsRecordPresent(uint32_t key) const { return Find(key) != nullptr; }

bool UnlockManager::FindOrAdd(uint32_t key) { return FindOrCreate(key) != nullptr; }

// The item has to be stored before `OnItemRecorded` runs, because the solved count is taken from
// the records. A duplicate stops at the first line, so it neither raises the total nor marks the
// level as changed.
bool UnlockManager::RecordItem(uint32_t key, uint32_t itemHash) {
  if (!AddToRecord(key, itemHash)) return false;
  OnItemRecorded();
  Links().MarkLevelChanged();
  Links().SetNewUnlockFlag();
  return true;
}

void UnlockManager::OnItemRecorded() {
  // The total rises by exactly one per call, which is why the thresholds below can be tested for
  // equality and each is met on a single spark.
  ++mTotalSparks;
  const uint32_t level = Links().CurrentLevelHash();
  // Stored solved counts come from a save file: sum wide.
  int64_t solvedBefore = 0;
  int64_t solvedAfter = 0;
  for (int i = 0; i < kLevelLoaderCount; ++i) {
    LevelLoaderEntry& entry = mLevelLoaders[i];
    if (entry.levelHash == 0) continue;
    // Added before the entry is recounted, so the two sums differ by what this item changed and
    // show whether the milestone was crossed just now.
    solvedBefore += entry.solvedPuzzles;
    if (entry.levelHash == level) entry.solvedPuzzles = CountSolvedPuzzles();
    solvedAfter += entry.solvedPuzzles;
    if (mTotalSparks != entry.unlockThreshold) continue;
    if (entry.loaderHash != 0) {
      // Takes the first free slot; when all are taken the loader is not noted.
      for (uint32_t& slot : mNewlyUnlocked) {
        if (slot == 0) {
          slot = entry.loaderHash;
          break;
        }
      }
    }
    // The event number is the table position plus one, and the first event stays until it is
    // cleared. Entry 0 raises none.
    if (mUnlockEvent == 0 && i != 0) mUnlockEvent = i + 1;
  }
  // Having all sparks replaces any other event. The milestone replaces a loader's event, but not
  // that one.
  if (mTotalSparks == kAllSparks) {
    mUnlockEvent = kEventAllSparks;
  } else if (solvedBefore < kSolvedMilestone && solvedAfter >= kSolvedMilestone &&
             mUnlockEvent != kEventAllSparks) {
    mUnlockEvent = kEventSolvedMilestone;
  }
}

// --- puzzle sparks and pickups ---

int32_t UnlockManager::RecordSparks(const char* puzzleName, int32_t n) {
  const uint32_t level = Links().CurrentLevelHash();
  int32_t added = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (RecordItem(level, SparkItemHash(puzzleName, i))) ++added;
  }
  return added;
}

// The result is the number of the first n sparks that the current level's record lacks: 0 when all
// are recorded, n when none is.
int32_t UnlockManager::CountCompleted(const char* puzzleName, int32_t n) const {
  const uint32_t level = Links().CurrentLevelHash();
  int32_t missing = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!IsUnlocked(level, SparkItemHash(puzzleName, i))) ++missing;
  }
  return missing;
}

// Pickups wait here until `CommitPickups` and are numbered by their place in the queue, so what
// counts is how many were collected, not which ones. Calls beyond the queue's size are ignored.
void UnlockManager::AddPickup(const char* puzzleName) {
  if (mPendingCount >= kMaxPendingPickups) return;
  mPendingPuzzleHash = Hash(puzzleName);
  mPending[mPendingCount] = PickupItemHash(mPendingPuzzleHash, mPendingCount);
  ++mPendingCount;
}

namespace {

int32_t CountPickupsOf(const UnlockManager& unlocks, uint32_t level, uint32_t puzzleHash) {
  int32_t recorded = 0;
  for (int i = 0; i < kPickupsPerPuzzle; ++i) {
    if (unlocks.IsUnlocked(level, PickupItemHash(puzzleHash, i))) ++recorded;
  }
  return recorded;
}

}  // namespace

int32_t UnlockManager::CountPickups(const char* levelName, const char* puzzleName) const {
  return CountPickupsOf(*this, Hash(levelName), Hash(puzzleName));
}

// Writes the queue only if the attempt collected more than the record holds. With 2 recorded and 3
// queued, the first two are duplicates and the third is added, giving 1; with 2 queued nothing is
// written. The queue is emptied either way.
int32_t UnlockManager::CommitPickups(const char* levelName) {
  const uint32_t level = Hash(levelName);
  int32_t added = 0;
  // The queued pickups all belong to the puzzle of the attempt that
  // collected them.
  if (CountPickupsOf(*this, level, mPendingPuzzleHash) < mPendingCount) {
    for (int32_t i = 0; i < mPendingCount; ++i) {
      if (RecordItem(level, mPending[i])) ++added;
    }
  }
  mPendingCount = 0;
  return added;
}

// --- themes and items ---

int32_t UnlockManager::GetThemeSparks(uint32_t themeHash) const {
  int32_t sparks = 0;
  bool any = false;
  ForEachThemeLink([&](const datamodel::ThemeOfLevelIdentifier& entry, const StoredBlock& block) {
    if (Hash(TextOf(entry.FilterCategories.FilterCategory, block)) != themeHash) return false;
    if (const Record* record = Find(Hash(TextOf(entry.LevelName, block)))) {
      sparks += static_cast<int32_t>(record->count);
      any = true;
    }
    return false;
  });
  return any ? sparks : -1;
}

// An item without a theme is open. For a themed one the -1 of a theme without records fails a
// threshold of 0 too, so the item stays locked until one of the theme's levels has a record.
bool UnlockManager::IsItemUnlocked(const FilterCategoryDescriptorEntry* themeOverride,
                                   const FilterCategoryDescriptorEntry* categories, uint32_t count,
                                   int32_t threshold, const StoredBlock& block) const {
  const std::optional<uint32_t> theme = ItemTheme(themeOverride, categories, count, block);
  if (!theme.has_value()) return true;
  return GetThemeSparks(*theme) >= threshold;
}

bool UnlockManager::IsItemUnlocked(const datamodel::GameObjectDictionaryEntry& entry,
                                   const StoredBlock& block) const {
  const FilterCategoryDescriptorEntry* categories = entry.FilterCategories.In(block);
  // The count is passed on only with a resolved list, so the two always agree.
  return IsItemUnlocked(&entry.ThemeForUnlockingOverride, categories,
                        categories != nullptr ? entry.FilterCategories.count : 0, entry.UnlockThreshold,
                        block);
}

bool UnlockManager::IsItemUnlocked(const datamodel::DobMaterialListEntry& entry,
                                   const StoredBlock& block) const {
  const FilterCategoryDescriptorEntry* categories = entry.FilterCategories.In(block);
  return IsItemUnlocked(&entry.ThemeForUnlockingOverride, categories,
                        categories != nullptr ? entry.FilterCategories.count : 0, entry.UnlockThreshold,
                        block);
}

// Tells whether the sparks just earned opened the item. With 12 sparks, 3 of them new, a threshold
// of 10 passes (9 before, 12 now), while 9 fails because it had been reached already. Unlike
// `IsItemUnlocked`, an item without a theme gives false, and the theme has to be that of the
// current level.
bool UnlockManager::IsThemeItemUnlocked(const FilterCategoryDescriptorEntry* themeOverride,
                                        const FilterCategoryDescriptorEntry* categories, uint32_t count,
                                        int32_t threshold, const StoredBlock& block,
                                        int32_t sparksJustEarned) const {
  const std::optional<uint32_t> theme = ItemTheme(themeOverride, categories, count, block);
  if (!theme.has_value()) return false;
  const ThemeLink link = FindThemeLinkForLevel(Links().CurrentLevelHash());
  if (link.entry == nullptr) return false;
  if (Hash(TextOf(link.entry->FilterCategories.FilterCategory, *link.block)) != *theme) return false;
  const int32_t sparks = GetThemeSparks(*theme);
  // The subtraction is done in 64 bits so that it cannot overflow.
  return sparks >= 0 && threshold > 0 && int64_t{sparks} - sparksJustEarned < threshold &&
         threshold <= sparks;
}

// --- puzzles of the current layout ---

int32_t UnlockManager::GetPuzzleSparks(const char* puzzleName) const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  const uint32_t wanted = Hash(puzzleName);
  for (uint32_t i = 0; i < puzzles.count; ++i) {
    const Puzzle& puzzle = puzzles.items[i];
    if (PuzzleHash(puzzle, *puzzles.block) != wanted) continue;
    if (puzzle.IsPickupPuzzle != 0) return 0;
    if (puzzle.IsContraptionPuzzle != 0 || puzzle.PuzzleSolutionKits.count == 0) return kSparksOfPlainPuzzle;
    return puzzle.SparksForVictory;
  }
  return -1;
}

// Spark 0 stands for a solved puzzle, whatever else was earned in it; a pickup puzzle counts from
// its first pickup. Hidden puzzles are left out.
int32_t UnlockManager::CountSolvedPuzzles() const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  const uint32_t level = Links().CurrentLevelHash();
  int32_t solved = 0;
  for (uint32_t i = 0; i < puzzles.count; ++i) {
    const Puzzle& puzzle = puzzles.items[i];
    if (puzzle.Hidden != 0) continue;
    const char* name = TextOf(puzzle.PuzzleName, *puzzles.block);
    const bool done = puzzle.IsPickupPuzzle != 0 ? CountPickupsOf(*this, level, Hash(name)) != 0
                                                 : IsUnlocked(level, SparkItemHash(name, 0));
    if (done) ++solved;
  }
  return solved;
}

// Three puzzles are open at the start and each solved one opens another, up to the layout's size:
// with 2 solved, 5 of 10 or 4 of 4.
int32_t UnlockManager::CountAvailablePuzzles() const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  return std::min<int32_t>(static_cast<int32_t>(puzzles.count),
                           kPuzzlesAvailableAtStart + CountSolvedPuzzles());
}

// Returns three plus the solved puzzles as long as the layout has that many, and -1 otherwise or
// without puzzles. With 2 solved, a layout of 10 gives 5 and one of 4 gives -1.
int32_t UnlockManager::CountUnsolvedPuzzles() const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  if (puzzles.items == nullptr) return -1;
  const int32_t open = kPuzzlesAvailableAtStart + CountSolvedPuzzles();
  return static_cast<int32_t>(puzzles.count) >= open ? open : -1;
}

// Finds the last puzzle that is open, counting visible ones from 1. The available count is capped
// by all puzzles, hidden ones included, so the visible ones can run out first and the result is
// null.
const Puzzle* UnlockManager::GetNthVisiblePuzzle() const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  const int32_t available = CountAvailablePuzzles();
  int32_t position = 0;
  for (uint32_t i = 0; i < puzzles.count; ++i) {
    if (puzzles.items[i].Hidden != 0) continue;
    if (++position == available) return &puzzles.items[i];
  }
  return nullptr;
}

// The position counts from 0 among the visible puzzles: with 4 available, positions 0 to 3 are
// open. A hidden or unknown puzzle is never available.
bool UnlockManager::IsPuzzleAvailable(const char* puzzleName) const {
  const PuzzleList puzzles = PuzzlesOf(Links().CurrentLayout());
  const uint32_t wanted = Hash(puzzleName);
  int32_t position = 0;
  for (uint32_t i = 0; i < puzzles.count; ++i) {
    if (puzzles.items[i].Hidden != 0) continue;
    if (PuzzleHash(puzzles.items[i], *puzzles.block) == wanted) return position < CountAvailablePuzzles();
    ++position;
  }
  return false;
}

// --- level loaders ---

bool UnlockManager::IsNewlyUnlocked(uint32_t loaderHash) const {
  // Free slots hold 0, so a hash of 0 must not be searched for.
  return loaderHash != 0 && std::find(std::begin(mNewlyUnlocked), std::end(mNewlyUnlocked), loaderHash) !=
                                std::end(mNewlyUnlocked);
}

// Also enters the loader in the table, or refreshes its entry, and `OnItemRecorded` watches only
// the loaders found there. The level's name is what follows the first six characters of the
// loader's name.
bool UnlockManager::IsLevelLoaderUnlocked(const char* loaderName) {
  if (loaderName == nullptr) return false;
  constexpr size_t kPrefix = 6;
  const uint32_t loaderHash = Hash(loaderName);
  // `strnlen` reads at most six characters, enough to know that skipping them stays inside the
  // string.
  const uint32_t levelHash = Hash(strnlen(loaderName, kPrefix) == kPrefix ? loaderName + kPrefix : "");
  const datamodel::LevelLoaderData* data = FindLevelLoaderData(loaderHash);
  if (data == nullptr) return false;
  LevelLoaderEntry* slot = nullptr;
  for (LevelLoaderEntry& entry : mLevelLoaders) {
    if (entry.loaderHash == loaderHash) {
      slot = &entry;
      break;
    }
  }
  if (slot == nullptr) {
    // Searched only after the whole table was checked for the loader, so that it cannot get a
    // second entry. With a full table the loader is not entered, but the answer below still holds.
    for (LevelLoaderEntry& entry : mLevelLoaders) {
      if (entry.loaderHash == 0) {
        slot = &entry;
        slot->solvedPuzzles = 0;
        break;
      }
    }
  }
  if (slot != nullptr) {
    slot->levelHash = levelHash;
    slot->loaderHash = loaderHash;
    slot->unlockThreshold = data->UnlockThreshold;
  }
  // The unlock is shown first; the loader opens once its slot is cleared.
  if (IsNewlyUnlocked(loaderHash)) return false;
  return mTotalSparks >= data->UnlockThreshold;
}

// A loader waiting to be shown as unlocked is visible whatever its threshold says. This query
// leaves the table alone.
bool UnlockManager::IsLevelLoaderVisible(const char* loaderName) const {
  if (loaderName == nullptr) return false;
  const uint32_t loaderHash = Hash(loaderName);
  if (IsNewlyUnlocked(loaderHash)) return true;
  const datamodel::LevelLoaderData* data = FindLevelLoaderData(loaderHash);
  return data != nullptr && mTotalSparks >= data->VisibleThreshold;
}

// Goes by slot, not by age: a loader can take a slot cleared earlier and so come before older
// ones. 0 means none is waiting.
uint32_t UnlockManager::FirstNewlyUnlocked() const {
  for (uint32_t slot : mNewlyUnlocked) {
    if (slot != 0) return slot;
  }
  return 0;
}

// From here on `IsLevelLoaderUnlocked` no longer holds the loader back.
void UnlockManager::RemoveNewlyUnlocked(uint32_t loaderHash) {
  for (uint32_t& slot : mNewlyUnlocked) {
    if (slot == loaderHash) slot = 0;
  }
}

// --- profile ---

bool UnlockManager::SaveToProfile(uint32_t* words, size_t count) const {
  const size_t limit = std::min(count, kUnlockingDataWords);
  if (words == nullptr || limit < kFixedWords) {
    Plim::PrintChannel(Plim::kPrintChStd, "unlocks: %zu words cannot hold the unlocking data\n", limit);
    return false;
  }
  // Setting the fixed part aside first guarantees that the loader table fits however many records
  // there are.
  const size_t recordRoom = limit - kFixedWords;
  size_t at = 0;
  words[at++] = kRecordsMarker;
  int32_t leftOut = 0;
  for (const Record* head : mBuckets) {
    for (const Record* r = head; r != nullptr; r = r->Next()) {
      // A key or item of 0 would read back as a terminator.
      if (r->key == 0) continue;
      uint32_t items = 0;
      for (uint32_t i = 0; i < r->count; ++i) items += r->Item(i) != 0 ? 1 : 0;
      // `at - 1` is the space used so far without the marker, and the 2 is for the key and the
      // closing 0. Once a record is left out the later ones are too, so what is saved is an
      // unbroken start of the table order.
      if (leftOut > 0 || (at - 1) + items + 2 > recordRoom) {
        ++leftOut;
        continue;
      }
      words[at++] = r->key;
      for (uint32_t i = 0; i < r->count; ++i) {
        if (r->Item(i) != 0) words[at++] = r->Item(i);
      }
      words[at++] = 0;
    }
  }
  words[at++] = 0;
  words[at++] = kLoadersMarker;
  for (const LevelLoaderEntry& entry : mLevelLoaders) {
    words[at++] = entry.levelHash;
    words[at++] = entry.loaderHash;
    // The cast keeps the bits of a negative threshold, and the loader casts them back.
    words[at++] = static_cast<uint32_t>(entry.unlockThreshold);
    words[at++] = static_cast<uint32_t>(entry.solvedPuzzles);
  }
  words[at++] = 0;
  // Clears the rest, so no words of an earlier, longer save remain.
  std::fill(words + at, words + limit, 0u);
  if (leftOut > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "unlocks: %d spark records did not fit the profile and were left out\n", leftOut);
    return false;
  }
  return true;
}

// The total is not stored in the words but counted again from the items that are added.
void UnlockManager::LoadFromProfile(const uint32_t* words, size_t count) {
  mTotalSparks = 0;
  const size_t limit = words != nullptr ? std::min(count, kUnlockingDataWords) : 0;
  if (limit == 0 || words[0] != kRecordsMarker) return;
  FreeRecords();
  size_t at = 1;
  bool recordsEnded = false;
  while (at < limit) {
    const uint32_t key = words[at++];
    if (key == 0) {
      recordsEnded = true;
      break;
    }
    // A key that repeats adds to its first record; an item that repeats
    // counts once, so the total always matches the records.
    FindOrCreate(key);
    while (at < limit) {
      const uint32_t item = words[at++];
      if (item == 0) break;
      if (AddToRecord(key, item)) ++mTotalSparks;
    }
  }
  // Without the end word or the loaders' marker, the records read so far stay and the loader table
  // is not touched.
  if (!recordsEnded || at >= limit || words[at] != kLoadersMarker) return;
  ++at;
  for (int i = 0; i < kLevelLoaderCount; ++i) {
    // The loader table ends at a level hash of 0 or at the end of the words.
    if (limit - at < 4 || words[at] == 0) {
      for (int j = i; j < kLevelLoaderCount; ++j) mLevelLoaders[j].loaderHash = 0;
      break;
    }
    LevelLoaderEntry& entry = mLevelLoaders[i];
    entry.levelHash = words[at];
    entry.loaderHash = words[at + 1];
    entry.unlockThreshold = static_cast<int32_t>(words[at + 2]);
    entry.solvedPuzzles = static_cast<int32_t>(words[at + 3]);
    at += 4;
  }
}
