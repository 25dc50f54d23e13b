/*
 * Connects the puzzle screens (start, brief, results, failure, solution and the player-made puzzle
 * screens) to the running game. The game calls the free functions; they turn a puzzle record into
 * plain facts and hand these to a flow held in the single Link. The flows ask the Link, as their
 * host, for counts, sparks and play control, and report the player's choice through the static
 * callbacks, which stop play, open a save or run a stored continuation. InstallPuzzleScreensLink
 * has to come first, since without a Link the entry points do nothing or go straight on. What was
 * shown collects in Seen for the closing summary.
 */
#include "boot/game/puzzle_screens_link.h"

#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "boot/game/effect_handles_link.h"
#include "boot/game/gallery_link.h"
#include "boot/game/hud_link.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/living_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/tutorial_link.h"
#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/input/controller/controller_update.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/puzzle/message_screens.h"
#include "frontend/puzzle/puzzle_flow.h"
#include "frontend/puzzle/puzzle_screens.h"
#include "gameplay/cursor/result_popup.h"
#include "frontend/puzzle/ugp_screens.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/magnet/creature_entry.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/gob_module/gob_module.h"
#include "online/snapshot/snapshot_save.h"
#include "render/framework/render_cameras.h"
#include "services/core/print.h"

namespace {

// Whether a descriptor carries its own category list (the paints have only
// their theme override).
template <typename T, typename = void>
struct HasCategories : std::false_type {};
// This version is picked when T has a FilterCategories member, because the expression inside
// void_t is then valid; for other types the substitution fails quietly and the false version above
// stands.
template <typename T>
struct HasCategories<T, std::void_t<decltype(std::declval<T>().FilterCategories)>> : std::true_type {};

// Compared with an object's role when the pickups in the level are counted.
constexpr int32_t kRolePickup = 1;

// The text is looked up in the current level's block, so it suits records that live in that block;
// UnlockedItems reads its names by other ways. With no level manager, block or text the result is
// an empty string and not null, which lets callers build a std::string from it directly.
const char* Text(const datamodel::StoredString& text) {
  const datamodel::StoredBlock* block =
      ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
  const char* s = block != nullptr ? text.In(*block) : nullptr;
  return s != nullptr ? s : "";
}

// Copies the record into plain values, so the screens need no access to the stored block. The
// index is searched by the name just copied, and keeps its default when there is no level manager.
PuzzleFacts FactsOf(const datamodel::Puzzle& p) {
  PuzzleFacts f;
  f.name = Text(p.PuzzleName);
  f.descriptionKey = Text(p.HALPuzzleDescriptionStringID);
  f.isPickupPuzzle = p.IsPickupPuzzle != 0;
  f.isContraptionPuzzle = p.IsContraptionPuzzle != 0;
  f.hasSolutionKit = p.PuzzleSolutionKits.count != 0;
  f.par3SparkBoundary = p.Par3SparkBoundary;
  f.par2SparkBoundary = p.Par2SparkBoundary;
  f.mabbin3SparkBoundary = p.Mabbin3SparkBoundary;
  f.mabbin2SparkBoundary = p.Mabbin2SparkBoundary;
  f.puzzleObjectLimit = p.PuzzleObjectLimit;
  f.sparksForVictory = p.SparksForVictory;
  if (ObjectLevelManager::sInstance != nullptr)
    f.index = ObjectLevelManager::sInstance->FindPuzzleIndex(f.name.c_str());
  return f;
}

// A replay only ever shows the solution of the puzzle being replayed.
bool CurrentPuzzleFacts(uint32_t puzzleHash, PuzzleFacts* out) {
  // The popup code asks with a hash, and the answer comes from the current puzzle alone.
  const datamodel::Puzzle* puzzle =
      ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentPuzzle() : nullptr;
  // A different puzzle is refused and out is left untouched, so the caller must look at the result
  // before using it.
  if (puzzle == nullptr || puzzle->PuzzleName.hash != puzzleHash) return false;
  *out = FactsOf(*puzzle);
  return true;
}

// What the player saw, for the run summary.
struct Seen {
  std::string start;         // "" none, else how it was left
  std::string resultsMovie;  // the results screen's movie, "" none
  // A tier of -1 means that no results have been shown yet; ShowPuzzleResults fills this row in
  // one go.
  int32_t tier = -1, scoreFigure = 0, earned = 0, lit = 0, litOf = 0, total = 0;
  int32_t itemsListed = 0;           // unlocked items the results listed
  std::vector<std::string> unlocks;  // unlock messages shown
  std::vector<std::string> ugp;      // the player's own puzzle: each screen and how it was left
  std::string left;                  // how the summary was left
  std::string brief;                 // the puzzle brief: its movie, how it ended
  std::string startBrief;            // the brief a puzzle picked on its cog starts with
  std::string solution;              // the solution screen of a replay
  // Set by ShowPuzzleFailed before its message opens; from then on Observe adds no more unlock
  // messages.
  bool failed = false;
};

// Declared ahead because the Link constructor takes their addresses, while their bodies need
// gLink, which can be defined only after the class.
void UgpA(void*);
void UgpB(void*);
void UgpC(void*);

// Answers the flows' questions about the game and owns both flows, the sparkle effect, the stored
// continuations and the record for the summary.
class Link final : public PuzzleScreenHost {
 public:
  // The observer captures this, so a Link must stay at the address where it was built. That is why
  // gLink constructs it in place and it is not moved afterwards.
  explicit Link(std::function<MovieSlot*()> hud)
      : ugp({&UgpA, nullptr}, {&UgpB, nullptr}, {&UgpC, nullptr}), hud_(std::move(hud)) {
    flow.SetObserver([this](int32_t state, FeScreen* screen) { Observe(state, screen); });
  }

  // Walks the whole object list and counts pickups; the facts passed in play no part.
  int32_t CountPlacedObjectsOfType(const PuzzleFacts&, int32_t which) override {
    int32_t n = 0;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->role != kRolePickup) continue;
      // With which equal to 1, collected pickups are left out; other values count them too. Of
      // five pickups with two collected, 1 gives 3 and any other value gives 5.
      if (which == 1 && (o->flags & gob::kFlagPickupCollected)) continue;
      ++n;
    }
    return n;
  }
  int32_t CountCompleted(const char* name, int32_t n) override {
    return UnlockManager::Get().CountCompleted(name, n);
  }
  int32_t GetPuzzleSparks(const char* name) override { return UnlockManager::Get().GetPuzzleSparks(name); }
  int32_t TotalSparks() override { return UnlockManager::Get().GetTotalSparks(); }
  int32_t FirstTallyramaTarget() override { return Game::kFirstTallyramaTarget; }
  // Gives one figure per loader slot, in slot order. An empty slot yields 0 instead of being
  // dropped, so that an index into the list still names the same loader.
  std::vector<int32_t> LevelLoaderThresholds() override {
    std::vector<int32_t> t;
    for (int i = 0; i < UnlockManager::kLevelLoaderCount; ++i) {
      const LevelLoaderEntry& e = UnlockManager::Get().GetLevelLoader(i);
      t.push_back(e.levelHash != 0 ? e.unlockThreshold : 0);
    }
    return t;
  }
  bool HomeWithNewlyUnlockedLevel() override {
    const char* layout =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentLayoutName() : "";
    // Both names go through the hash that ignores case, so the spelling of the layout name in
    // upper or lower case does not matter. A newly unlocked level must be waiting as well.
    return HashNameNoCase(layout) == HashNameNoCase("Home") && UnlockManager::Get().FirstNewlyUnlocked() != 0;
  }
  int32_t CountUnsolvedPuzzles() override { return UnlockManager::Get().CountUnsolvedPuzzles(); }
  void RefreshHubAfterPuzzle(const char* puzzleName) override {
    LevelSelectHub& hub = LevelSelectHub::Get();
    // A null name skips the single entry, but the level states below are still brought up to date.
    if (puzzleName != nullptr) hub.RefreshPuzzleEntry(puzzleName);
    hub.UpdateLevelStates();
  }
  void MarkNextHubPuzzle() override {
    // When no further puzzle is visible the hub is left as it is.
    if (const datamodel::Puzzle* next = UnlockManager::Get().GetNthVisiblePuzzle())
      LevelSelectHub::Get().MarkPuzzleAvailable(Text(next->PuzzleName));
  }
  // The player-made puzzle's title: the name in the profile of the snapshot
  // the game is playing (a gallery download or a local slot).
  std::u16string SnapshotProfileName() override {
    const uint16_t* name = gCurrentSnapshot.loadedProfile.Name;
    std::u16string text;
    // The array bound is tested before the character, so a name that fills the whole array without
    // a closing zero still ends the loop in time.
    for (size_t i = 0; i < std::size(gCurrentSnapshot.loadedProfile.Name) && name[i] != 0; ++i)
      text += static_cast<char16_t>(name[i]);
    return text;
  }
  int32_t TakePendingUnlock() override {
    UnlockManager& unlocks = UnlockManager::Get();
    // Read first and cleared after, so that one unlock event is handed out once; clearing first
    // would lose it.
    const int32_t value = unlocks.GetUnlockEvent();
    unlocks.ClearUnlockEvent();
    return value;
  }
  // The walk over every kind of item the last sparks may have unlocked: the
  // game objects, then acetates, paints, materials and sticky tags.
  std::vector<UnlockImage> UnlockedItems(int32_t count) override {
    // The number asked for serves twice: it caps the list and it is passed to the unlock test. As
    // the kinds are walked in a fixed order, early ones can use up the room: with a count of 2 and
    // two unlocked game objects, no paint or material is listed.
    std::vector<UnlockImage> items;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    const UnlockManager& unlocks = UnlockManager::Get();
    for (int n = 0; n < objects.GetDictionaryEntryCount() && static_cast<int32_t>(items.size()) < count;
         ++n) {
      const datamodel::GameObjectDictionaryEntry* entry = objects.GetDictionaryEntry(n);
      const datamodel::StoredBlock* block = entry != nullptr ? objects.GetEntryBlock(entry) : nullptr;
      // An entry without a block has nothing its categories could be read from, and one without
      // parts has no first part to supply the name.
      if (block == nullptr || objects.GetPartCount(entry) == 0) continue;
      const datamodel::FilterCategoryDescriptorEntry* categories = entry->FilterCategories.In(*block);
      // The category count is forced to 0 when the list itself is missing, so the test is not told
      // of entries behind a null pointer.
      if (!unlocks.IsThemeItemUnlocked(&entry->ThemeForUnlockingOverride, categories,
                                       categories != nullptr ? entry->FilterCategories.count : 0,
                                       entry->UnlockThreshold, *block, count))
        continue;
      // The first part stands for the whole object: its name is the thumbnail's name.
      const datamodel::GameObjectDescriptor* part = objects.GetPart(entry, 0);
      // A creature is captioned by its icon, not a word.
      const char* caption = !entry->Magnet           ? "GUI_PR_UNLOCK_GAME_OBJECT"
                            : IsCreatureEntry(entry) ? "[CREATURE_ICON]"
                                                     : "GUI_PR_UNLOCK_MAGNET_OBJECT";
      items.push_back({part != nullptr ? objects.Text(entry, part->Name) : "", caption});
    }
    // A descriptor's thumbnail is its data object's name; one with no
    // category list goes by its theme override alone.
    auto descriptors = [&](const char* type, const char* caption, auto* typed) {
      using Record = std::remove_pointer_t<decltype(typed)>;
      // The type name chooses the records and the pointer argument chooses the C++ type. Nothing
      // checks that the two agree, so a new call below must pass a matching pair.
      datamodel::DataObjectIterator it(type);
      for (datamodel::DataObject* o = it.Next(); o != nullptr && static_cast<int32_t>(items.size()) < count;
           o = it.Next()) {
        // The raw data is read as Record on the strength of the type name alone; a mismatched pair
        // would read the wrong fields.
        const auto* record = reinterpret_cast<const Record*>(o->mpData);
        if (record == nullptr || o->resource == nullptr) continue;
        const datamodel::StoredBlock& block = o->resource->mpObjectsClone;
        const datamodel::FilterCategoryDescriptorEntry* categories = nullptr;
        uint32_t categoryCount = 0;
        // Decided at compile time. For the types without the member this branch is not
        // instantiated, so the lambda still compiles for them and they go to the test with no
        // categories.
        if constexpr (HasCategories<Record>::value) {
          categories = record->FilterCategories.In(block);
          categoryCount = categories != nullptr ? record->FilterCategories.count : 0;
        }
        if (!unlocks.IsThemeItemUnlocked(&record->ThemeForUnlockingOverride, categories, categoryCount,
                                         record->UnlockThreshold, block, count))
          continue;
        items.push_back({o->InstanceName.text != nullptr ? o->InstanceName.text : "", caption});
      }
    };
    // The null pointer is not followed; it carries the descriptor type into the lambda, which
    // cannot be given a template argument in the plain call form.
    descriptors("AcetateDescriptor", "GUI_PR_UNLOCK_ACETATES",
                static_cast<datamodel::AcetateDescriptor*>(nullptr));
    descriptors("PaintBrushDescriptor", "GUI_PR_UNLOCK_PAINT",
                static_cast<datamodel::PaintBrushDescriptor*>(nullptr));
    descriptors("PaintTubeDescriptor", "GUI_PR_UNLOCK_PAINT",
                static_cast<datamodel::PaintTubeDescriptor*>(nullptr));
    descriptors("PaintBackdropDescriptor", "GUI_PR_UNLOCK_PAINT",
                static_cast<datamodel::PaintBackdropDescriptor*>(nullptr));
    // A material's thumbnail is its first texture, as the material mode's
    // coverflow names it.
    datamodel::DataObjectIterator lists("DobMaterialList");
    // Materials need their own walk because one data object holds a list of them, each with its
    // own threshold and categories. Both loops test the cap, so a long list cannot overrun it.
    for (datamodel::DataObject* o = lists.Next(); o != nullptr && static_cast<int32_t>(items.size()) < count;
         o = lists.Next()) {
      const auto* list = reinterpret_cast<const datamodel::DobMaterialList*>(o->mpData);
      if (list == nullptr || o->resource == nullptr) continue;
      const datamodel::StoredBlock& block = o->resource->mpObjectsClone;
      const datamodel::DobMaterialListEntry* entries = list->Materials.In(block);
      for (uint32_t j = 0;
           entries != nullptr && j < list->Materials.count && static_cast<int32_t>(items.size()) < count;
           ++j) {
        const datamodel::DobMaterialListEntry& e = entries[j];
        const datamodel::FilterCategoryDescriptorEntry* categories = e.FilterCategories.In(block);
        if (!unlocks.IsThemeItemUnlocked(&e.ThemeForUnlockingOverride, categories,
                                         categories != nullptr ? e.FilterCategories.count : 0,
                                         e.UnlockThreshold, block, count))
          continue;
        const char* texture = e.TextureName.In(block);
        items.push_back({texture != nullptr ? texture : "", "GUI_PR_UNLOCK_RESKIN"});
      }
    }
    descriptors("StickyTagDescriptor", "GUI_PR_UNLOCK_STICKERS",
                static_cast<datamodel::StickyTagDescriptor*>(nullptr));
    // Kept for the summary line; it is the length after the cap, not the number of items that
    // might qualify.
    seen.itemsListed = static_cast<int32_t>(items.size());
    return items;
  }
  void StartPuzzleDirect(const char* name) override {
    // A level (re)started from the puzzle-start screen: the radial menu's
    // help page may now offer to redo the level's tutorial.
    gLevelRestartFlag = 1;
    ObjectLevelManager* levels = ObjectLevelManager::sInstance;
    if (levels == nullptr) return;
    // Looked up before anything is started, since it decides whether the puzzle on offer is
    // already running.
    const datamodel::Puzzle* current = levels->CurrentPuzzle();
    // Done on both paths, whether the puzzle is already running or is started below, so edit state
    // from an earlier puzzle does not carry over.
    Game::Instance().ResetPuzzleEdit();
    // The level's stored state may already have started the puzzle the screen
    // offered: its objects stay, and the player's stored work still comes
    // back over them (an object already there is not made twice).
    const bool started = current != nullptr && HashNameNoCase(Text(current->PuzzleName)) == HashNameNoCase(name);
    // StartPuzzle is called only if the puzzle is not running yet. When it fails the method ends
    // here, so no stored solution is laid over a level without its puzzle.
    if (!started && !levels->StartPuzzle(name)) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the puzzle %s could not be started\n", name);
      return;
    }
    // The player's stored work on the puzzle comes back, unless a tutorial
    // is about to walk them through it from an empty board.
    if (!TutorialPending() && LevelStorage::Get().RestorePuzzleSolution())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the stored solution of the puzzle %s is back\n", name);
  }
  void StopPlay() override { Game::Instance().StopPlay(false); }
  // The summary's "back to the level": the hub takes the player back to the
  // level the puzzle belongs to; started straight into a level, the player
  // builds on.
  void RequestHubReturn() override {
    // HubReturnToLevel reports whether a hub took over. Play is stopped here only when it did not.
    if (!HubReturnToLevel()) Game::Instance().StopPlay(false);
  }
  void LeaveHud() override { LeaveLevelHud(); }
  void ShowHudAgain() override { ShowLevelHud(); }
  bool TestingOwnPuzzle() override {
    // The mode the game is in and the mode that has been asked for both count, so the answer is
    // already right while a change to the test is still pending. The hook may be unset.
    return Game::Instance().GameMode() == 2 || (gameModeRequest && gameModeRequest() == 2);
  }
  // A downloaded player-made puzzle brought its own kit (the Game's edited
  // puzzle): its solver may place what the kit holds. Otherwise the level's
  // puzzle sets the limit.
  int32_t AllowedObjectCount() override {
    // The sources are tried in a fixed order: the edited puzzle's kit in modes 3 and 4, the
    // level's current kit in mode 2, then the puzzle's own limit, then 0. In mode 2 with a current
    // kit of five objects the answer is 5, whatever the puzzle's limit says; without that kit the
    // limit counts.
    const int32_t request = gameModeRequest ? gameModeRequest() : 0;
    const int32_t mode = Game::Instance().GameMode();
    const datamodel::SolutionKit* kit = Game::Instance().PuzzleEdit().editedPuzzle;
    if (kit != nullptr && (request == 3 || request == 4 || mode == 3 || mode == 4))
      return static_cast<int32_t>(kit->SolutionKitObjects.count);
    // The test of the player's own puzzle offers what its start held back:
    // the level's current kit, one item per object.
    const datamodel::SolutionKit* testKit = ObjectLevelManager::sInstance != nullptr
                                                ? ObjectLevelManager::sInstance->CurrentSolutionKit()
                                                : nullptr;
    if (testKit != nullptr && (request == 2 || mode == 2))
      return static_cast<int32_t>(testKit->SolutionKitObjects.count);
    const datamodel::Puzzle* puzzle =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentPuzzle() : nullptr;
    return puzzle != nullptr ? puzzle->PuzzleObjectLimit : 0;
  }
  void SelectObjectPlacement() override { EnterPlacementMode(); }
  void PlayGameAudioEvent(int32_t event) override {
    // Without a live audio object the event is dropped.
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  // The sparkles over a results or unlock screen: one effect, requested on
  // first use and kept, held a little in front of the camera at the
  // screen's offset (UpdateCogSparkles).
  void StartCogSparkles(float x, float y) override {
    // The offsets are stored before the effect is requested, because PlaceCogSparkles reads them
    // here and again on later updates.
    sparklesOffsetX = x;
    sparklesOffsetY = y;
    // Zero means no handle yet, so a request that failed is tried again at the next start, and one
    // that worked is reused.
    if (sparkles == 0) sparkles = effects.Request(kCogSparkles);
    if (sparkles == 0) return;
    sparklesOn = true;
    // Placed before it is switched on, so that the effect does not appear for a moment at the spot
    // of its last use.
    PlaceCogSparkles();
    effects.SetActive(sparkles, true, EffectStamp(), 1.0f);
    ++sparklesStarted;
  }
  void StopCogSparkles() override {
    // Stopping twice, or before any start, has no effect. The handle is kept, ready for the next
    // start.
    if (!sparklesOn) return;
    sparklesOn = false;
    effects.SetActive(sparkles, false, EffectStamp(), 0.0f);
  }
  void PlaceCogSparkles() {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    cMatrix m = cMatrix::kIdentity;
    // The point lies kSparklesAhead along the view, moved against the camera's right by x and
    // along its up by y. For a camera at the origin with right (1,0,0), up (0,1,0) and direction
    // (0,0,1), offsets 0.5 and 0.25 give (-0.5, 0.25, 4). Row 3 holds the position; the rest stays
    // identity, so the effect does not turn with the camera.
    m.m[3][0] = c.Pos.x + c.Dir.x * kSparklesAhead - c.Right.x * sparklesOffsetX + c.Up.x * sparklesOffsetY;
    m.m[3][1] = c.Pos.y + c.Dir.y * kSparklesAhead - c.Right.y * sparklesOffsetX + c.Up.y * sparklesOffsetY;
    m.m[3][2] = c.Pos.z + c.Dir.z * kSparklesAhead - c.Right.z * sparklesOffsetX + c.Up.z * sparklesOffsetY;
    effects.SetTransform(sparkles, m, EffectStamp());
  }
  // The game clock cut to 32 bits. All calls on the effect take their stamp from here, so they
  // share one time base.
  static uint32_t EffectStamp() { return static_cast<uint32_t>(TimeManager::GameClock()); }
  static constexpr const char* kCogSparkles = "EL_Zanvil_Puzzle_Flow_Cog_Sparkles";
  static constexpr float kSparklesAhead = 4.0f;
  GameEffectLinks effects;
  // Handle from effects; 0 until a request has succeeded.
  uint32_t sparkles = 0;
  bool sparklesOn = false;
  float sparklesOffsetX = 0, sparklesOffsetY = 0;
  int32_t sparklesStarted = 0;

  void SetHudSparks(int32_t total) override {
    // The movie slot is asked for anew at each call, so a HUD that was closed or rebuilt in
    // between leaves no old pointer behind here.
    MovieSlot* hud = hud_ ? hud_() : nullptr;
    if (hud != nullptr) InvokeMovie(hud, "_level5.SetNumberSparks", "%d", {MovieValue::Number(total)});
  }

  // Called by the flow with its state and screen. It only records and prints; the course of the
  // flow does not depend on it.
  void Observe(int32_t state, FeScreen* screen) {
    const std::string movie =
        screen != nullptr && screen->GetMovieSlot() != nullptr ? screen->GetMovieSlot()->file : "";
    if (state == FePuzzleFlow::kResults) seen.resultsMovie = movie.empty() ? "(movie missing)" : movie;
    // In this state a missing movie is taken as the closing game-complete step, not as an error.
    // That is also why the alert below leaves the state out.
    if (state == FePuzzleFlow::kUnlock && !seen.failed)
      seen.unlocks.push_back(movie.empty() ? "game complete" : movie);
    if (state != FePuzzleFlow::kIdle && screen == nullptr && state != FePuzzleFlow::kUnlock)
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: a puzzle screen (flow state %d) has no movie\n",
                         state);
  }

  FePuzzleFlow flow;
  FeUGPFlow ugp;
  Seen seen;
  // Runs after the start screen, for OK and for cancel alike.
  std::function<void()> startDone;
  // The three hooks for player-made puzzles come from SetPlayerPuzzleHooks and may be empty, so
  // they are tested before each call.
  std::function<void()> restartTest;
  std::function<int32_t()> gameModeRequest;
  std::function<void()> returnFromTest;
  std::function<void()> briefClosed;
  // The next puzzle start shows the puzzle's brief: its start screen has
  // been accepted already.
  bool briefAtNextStart = false;
  // Filled while a start brief is open and cleared when it closes. ShowPuzzleBriefPrompt uses this
  // to tell a start brief from one opened during building.
  std::function<void()> startBriefDone;

 private:
  std::function<MovieSlot*()> hud_;
};

// Empty before the install and after the removal. The entry points test it, but most of the screen
// callbacks use it unchecked, so the screens have to be released before it is emptied.
std::optional<Link> gLink;

void StartAccepted(void*) {
  Link& link = *gLink;
  link.seen.start = "OK pressed, play on";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle start screen: OK\n");
  // Moved to a local before the call: the continuation may show another start screen, which stores
  // a new startDone, and that must not replace the function while it runs.
  std::function<void()> done = std::move(link.startDone);
  if (done) done();
}

void StartCancelled(void*) {
  Link& link = *gLink;
  link.seen.start = "cancelled, the puzzle left";
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: puzzle start screen: cancelled, building without the puzzle\n");
  // The puzzle is unloaded before the continuation runs. The continuation is not told of the
  // cancel, so it has to find the level already without its puzzle.
  if (ObjectLevelManager::sInstance != nullptr) ObjectLevelManager::sInstance->UnloadPuzzle();
  std::function<void()> done = std::move(link.startDone);
  if (done) done();
}

// Carries out the choice made on the summary. Any choice other than the two named ones counts as
// the snapshot export.
void ResultsLeft(void*) {
  Link& link = *gLink;
  switch (link.flow.SummaryChoice()) {
    case FePuzzleResultsSummary::kBackToPuzzle:
      link.seen.left = "back to the puzzle (building again)";
      break;
    case FePuzzleResultsSummary::kBackToLevel:
      if (HubReturnToLevel()) {
        link.seen.left = "back to the level (its level-select hub)";
        break;
      }
      // Started straight into a level there is no hub to go back to: the player builds.
      link.seen.left = "back to the level (no level-select hub; building again)";
      Game::Instance().StopPlay(false);
      break;
    default:
      // Play stops before the save flow is opened, so the player is back in building even if
      // another save is running and this one is refused.
      Game::Instance().StopPlay(false);
      // The solution is exported as a snapshot through the save flow; once
      // it is saved the summary shows again, for the player's way on.
      link.seen.left = GalleryLinkSaveSnapshot(1, "the puzzle summary's Export snapshot",
                                               [] {
                                                 // The save ends some time later, and the link may
                                                 // have been removed by then.
                                                 if (!gLink.has_value()) return;
                                                 Plim::PrintChannel(Plim::kPrintChStd,
                                                                    "zanvil: the solution is saved: the "
                                                                    "puzzle summary shows again\n");
                                                 gLink->flow.ShowSummaryAgain();
                                               })
                           ? "export snapshot (the save flow opened)"
                           : "export snapshot (a save already runs; building again)";
      break;
  }
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle results left: %s\n", link.seen.left.c_str());
}

// Nothing has to follow the failure message, but the flow is still given a callback to call.
void FailedClosed(void*) {}

// Accept held: the down bit of pair 4 of the navigation word.
bool AcceptDown() {
  // With two bits to a pair, pair 4 begins at bit 4 * 2 = 8, which makes the mask 256.
  constexpr uint32_t kNavigationAccept = 1u << 8;
  int32_t pad = 0;
  // If there is no primary pad, pad 0 is read, whatever the failed call left in the variable.
  if (!GetPrimaryPad(&pad)) pad = 0;
  return (GetNavigationPadState(pad).buttons & kNavigationAccept) != 0;
}

void BriefClosed(void*) {
  Link& link = *gLink;
  link.seen.brief += link.seen.brief.empty() ? "closed" : ", closed";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle brief closed\n");
  // Back to building with the objects at hand.
  EnterPlacementMode();
  // Emptied by hand after the move, because a moved-from std::function is in an unspecified state
  // and might still test as set. The local copy also lets the callback open a new brief.
  std::function<void()> closed = std::move(link.briefClosed);
  link.briefClosed = nullptr;
  if (closed) closed();
}

// Differs from BriefClosed in that it does not enter placement: the puzzle has yet to start, and
// the stored continuation does that.
void StartBriefClosed(void*) {
  Link& link = *gLink;
  link.seen.startBrief += ", closed";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle brief at the start closed\n");
  std::function<void()> done = std::move(link.startBriefDone);
  link.startBriefDone = nullptr;
  if (done) done();
}

// The player-puzzle screens' ways on: the start screen's choice plays on;
// "test again" starts the test of the player's own puzzle; the results'
// gallery goes back to the gallery (rating a shared puzzle first); the
// verified puzzle's save opens the save flow for a puzzle; every other ends
// back in building.
int32_t gUgpShown = FeUGPFlow::kIdle;

// The default matches the one in ShowPlayerPuzzleScreen, where any other value also means the
// verified screen.
const char* UgpScreenName(int32_t which) {
  switch (which) {
    case FeUGPFlow::kStart:
      return "start screen";
    case FeUGPFlow::kResults:
      return "results screen";
    default:
      return "verified screen";
  }
}

// Adds to the newest entry, the one ShowPlayerPuzzleScreen pushed for this screen. It therefore
// has to run before another screen is shown.
void UgpLeft(const std::string& how) {
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: player puzzle %s left: %s\n", UgpScreenName(gUgpShown),
                     how.c_str());
  std::vector<std::string>& ugp = gLink->seen.ugp;
  if (!ugp.empty()) ugp.back() += ", left: " + how;
}

// All three screens share the callbacks A, B and C, so gUgpShown decides what the press means. On
// the start screen play simply goes on; on the others it stops.
void UgpA(void*) {
  if (gUgpShown == FeUGPFlow::kStart) {
    UgpLeft(gLink->TestingOwnPuzzle() ? "OK, the test plays on" : "OK, the puzzle plays on");
    return;
  }
  UgpLeft("back to the puzzle");
  Game::Instance().StopPlay(false);
}

void UgpB(void*) {
  // Play is stopped first, so both the gallery and the save flow begin from building, and a
  // refused request leaves the player there.
  Game::Instance().StopPlay(false);
  if (gUgpShown == FeUGPFlow::kResults) {
    UgpLeft(GalleryLinkReturnToGallery("the player puzzle's results")
                ? "gallery (it opens)"
                : "gallery (a flow already runs; back to the puzzle)");
  } else {
    UgpLeft(GalleryLinkSaveSnapshot(2, "the verified puzzle's Save")
                ? "save (the save flow opened)"
                : "save (a save already runs; back to the puzzle)");
  }
}

void UgpC(void*) {
  if (!gLink->restartTest) {
    UgpLeft("test again (no test to start; back to the puzzle)");
    Game::Instance().StopPlay(false);
    return;
  }
  // Recorded before the restart: a restart that shows the start screen again changes gUgpShown and
  // adds a new entry, and the note would then land on the wrong screen.
  UgpLeft("test again");
  gLink->restartTest();
}

void TestPromptAnswered(void*, int32_t answer) {
  const bool yes = DialogAnsweredYes(answer);
  // Both answers end the test. The order is stop, return from the test, then save, so that the
  // save finds the level as it is built.
  Game::Instance().StopPlay(false);
  // Back to building means out of the test: a save taken in the test would
  // keep no level.
  if (gLink->returnFromTest) gLink->returnFromTest();
  // The test just solved the puzzle: "yes" saves it as a puzzle.
  const bool saving = yes && GalleryLinkSaveSnapshot(2, "the test prompt's yes");
  // The HUD comes back unless the save flow has taken over, which covers "no" as well as a "yes"
  // that was refused.
  if (!saving) ShowLevelHud();
  const std::string how = !yes    ? "no, back to building"
                          : saving ? "yes, the save flow opened for the puzzle"
                                   : "yes (a save already runs; back to building)";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: player puzzle test prompt answered: %s\n", how.c_str());
  gLink->seen.ugp.push_back("test prompt answered " + how);
}

}  // namespace

void InstallPuzzleScreensLink(std::function<MovieSlot*()> hud) {
  // A second install destroys the former Link together with its hooks and records, and starts from
  // a clean state.
  gLink.emplace(std::move(hud));
  ResultPopup::SetPuzzleLookup(&CurrentPuzzleFacts);
  SetPuzzleScreenHost(&*gLink);
}

// Shows the brief of the current puzzle during building. False means that nothing was opened and
// closed will not be called; true is returned even if the movie is missing, as the log then tells.
bool ShowPuzzleBrief(std::function<void()> closed) {
  if (!gLink.has_value() || ObjectLevelManager::sInstance == nullptr) return false;
  const datamodel::Puzzle* puzzle = ObjectLevelManager::sInstance->CurrentPuzzle();
  if (puzzle == nullptr) return false;
  Link& link = *gLink;
  // Stored before the popup opens, so that the continuation is in place when BriefClosed runs.
  link.briefClosed = std::move(closed);
  link.flow.ShowPuzzleInfoPopup({&BriefClosed, nullptr}, FactsOf(*puzzle));
  auto* popup = static_cast<FePuzzleInfoPopup*>(link.flow.Screen());
  const bool movie = popup != nullptr && popup->HasMovie();
  link.seen.brief = movie ? std::string("shown (") + popup->GetMovieSlot()->file + ") for " + Text(puzzle->PuzzleName)
                          : std::string("could not be shown (its movie is missing)");
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle brief %s\n", link.seen.brief.c_str());
  // The prompt is given AcceptDown, by which it can ask whether accept is held.
  if (popup != nullptr) FePuzzleInfoPopup::ShowPrompt(popup, &AcceptDown);
  return true;
}

void ShowPuzzleBriefAtNextStart() {
  if (gLink.has_value()) gLink->briefAtNextStart = true;
}

bool TakePuzzleBriefAtStart() {
  if (!gLink.has_value()) return false;
  const bool brief = gLink->briefAtNextStart;
  // Reading the request also clears it, so one request brings one brief: a second call returns
  // false until the brief is asked for again.
  gLink->briefAtNextStart = false;
  return brief;
}

// Whatever happens, done is run: at once when there is no link or puzzle, right after a failed
// popup, or from StartBriefClosed. The prompt is not started here; ShowPuzzleBriefPrompt does that
// later.
void ShowPuzzleStartBrief(const datamodel::Puzzle* puzzle, std::function<void()> done) {
  if (!gLink.has_value() || puzzle == nullptr) {
    if (done) done();
    return;
  }
  Link& link = *gLink;
  link.startBriefDone = std::move(done);
  link.flow.ShowPuzzleInfoPopup({&StartBriefClosed, nullptr}, FactsOf(*puzzle));
  FeScreen* popup = link.flow.Screen();
  if (popup == nullptr || !popup->HasMovie()) {
    // A brief that cannot be drawn could never be closed: the puzzle
    // starts without it rather than lock the player out of the level.
    link.flow.Release();
    link.seen.startBrief = "could not be shown (its movie is missing)";
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: puzzle brief at the start %s\n",
                       link.seen.startBrief.c_str());
    // The flow has been released by now, so the continuation is free to open the next screen on
    // it.
    std::function<void()> go = std::move(link.startBriefDone);
    link.startBriefDone = nullptr;
    if (go) go();
    return;
  }
  link.seen.startBrief =
      std::string("shown (") + popup->GetMovieSlot()->file + ") for " + Text(puzzle->PuzzleName);
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle brief at the start %s\n",
                     link.seen.startBrief.c_str());
}

void ShowPuzzleBriefPrompt() {
  // The state check is what makes the cast below valid, since the flow's screen is an info popup
  // only in this state.
  if (!gLink.has_value() || gLink->flow.State() != FePuzzleFlow::kInfo) return;
  auto* popup = static_cast<FePuzzleInfoPopup*>(gLink->flow.Screen());
  // A prompt that is already running is left alone, so repeated calls do not restart it.
  if (popup == nullptr || popup->PromptRunning()) return;
  FePuzzleInfoPopup::ShowPrompt(popup, &AcceptDown);
  if (gLink->startBriefDone) gLink->seen.startBrief += ", its prompt shown once the level was in";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle brief prompt shown\n");
}

namespace {
void SolutionClosed(void*) {
  // Tested here because the popup belongs to the caller's holder, which RemovePuzzleScreensLink
  // does not release, so it may close after the link is gone.
  if (!gLink.has_value()) return;
  gLink->seen.solution += ", closed";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle solution screen: closed\n");
}

}  // namespace

// Shows the current puzzle's solution in the caller's popup instead of the link's own flow. The
// screen is therefore read from holder afterwards.
void ShowPuzzleSolutionScreen(ResultPopup* holder) {
  if (!gLink.has_value() || holder == nullptr || ObjectLevelManager::sInstance == nullptr) return;
  const datamodel::Puzzle* puzzle = ObjectLevelManager::sInstance->CurrentPuzzle();
  if (puzzle == nullptr) return;
  Link& link = *gLink;
  ResultPopupParameters parameters;
  // The popup code hands this hash to CurrentPuzzleFacts, which accepts it as long as the same
  // puzzle is still current.
  parameters.puzzleHash = puzzle->PuzzleName.hash;
  ResultPopup::ShowSolution({}, parameters, holder, {&SolutionClosed, nullptr});
  FeScreen* screen = holder->Screen();
  link.seen.solution = screen != nullptr && screen->HasMovie()
                           ? std::string("shown (") + screen->GetMovieSlot()->file + ") for " + Text(puzzle->PuzzleName)
                           : std::string("could not be shown (its movie is missing)");
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle solution screen %s\n", link.seen.solution.c_str());
}

// The mark is set when the verified screen is shown and stays until ClearPlayerPuzzleValidated or
// something else in the game resets it.
bool PlayerPuzzleValidated() { return Game::Instance().PuzzleEdit().validated != 0; }

void ClearPlayerPuzzleValidated() { Game::Instance().PuzzleEdit().validated = 0; }

int32_t CurrentPuzzleFlowState() { return gLink.has_value() ? gLink->flow.State() : 0; }

void UpdateCogSparkles() {
  if (!gLink.has_value() || gLink->sparkles == 0) return;
  // While the sparkles are on, they are moved to the camera's present position. The effect's time
  // goes on even when they are off, so an effect that was switched off can still run out.
  if (gLink->sparklesOn) gLink->PlaceCogSparkles();
  gLink->effects.UpdateTime(gLink->sparkles, Link::EffectStamp());
}

// The order matters: effects and flows are released while the Link still exists, because their
// callbacks and the observer reach into it. The lookup and the host pointer are cleared next, and
// the Link they depend on goes last. A second call does nothing.
void RemovePuzzleScreensLink() {
  if (!gLink.has_value()) return;
  gLink->effects.ReleaseAll();
  gLink->flow.Release();
  gLink->ugp.Release();
  FeMessageFlow::Destroy();
  ResultPopup::SetPuzzleLookup(nullptr);
  SetPuzzleScreenHost(nullptr);
  gLink.reset();
}

void ShowPuzzleStartScreen(const datamodel::Puzzle* puzzle, std::function<void()> done) {
  // With nothing to show the level still has to go on, so the continuation runs at once.
  if (!gLink.has_value() || puzzle == nullptr) {
    if (done) done();
    return;
  }
  gLink->startDone = std::move(done);
  // A brief asked for an earlier start that never came is not this one's.
  gLink->briefAtNextStart = false;
  gLink->flow.ShowPuzzleStartScreen(FactsOf(*puzzle), {&StartAccepted, nullptr}, {&StartCancelled, nullptr});
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle start screen shown (%s)\n",
                     gLink->flow.Screen() != nullptr && gLink->flow.Screen()->HasMovie()
                         ? "FePuzzleStart.gfx"
                         : "its movie is missing");
}

// Translates the game's result into the record the flow reads, notes the figures for the summary
// and then opens the results. The tier is only noted; it is not passed to the flow.
void ShowPuzzleResults(const PuzzleResults& results, int32_t tier) {
  if (!gLink.has_value()) return;
  PuzzleResultRecord r;
  r.hasPuzzle = results.puzzle != nullptr;
  // Without a puzzle the facts keep their defaults, and hasPuzzle tells the flow so.
  if (r.hasPuzzle) r.puzzle = FactsOf(*results.puzzle);
  r.hasSolutionKit = results.solutionKit != nullptr;
  r.scoreFigure = results.objectsLeftOrScore;
  r.sparksMissing = results.itemsAvailable;
  r.sparksRecorded = results.newItems;
  r.pickupsCollected = results.committedPickups;
  r.levelSparks = results.levelSparks;
  r.runValue = results.recordAsked;
  r.tallyramaScore = results.score;
  Seen& seen = gLink->seen;
  seen.tier = tier;
  seen.scoreFigure = r.scoreFigure;
  // Sparks from the puzzle and from pickups together: 1 recorded and 2 pickups make 3 earned.
  seen.earned = r.sparksRecorded + r.pickupsCollected;
  seen.litOf = r.puzzle.sparksForVictory;
  // Sparks held before the run are the victory count less the missing ones; the newly recorded
  // ones are added. For a puzzle worth 3 with 2 missing and 1 recorded, this is 1 + 3 - 2 = 2 lit
  // of 3.
  seen.lit = r.sparksRecorded + r.puzzle.sparksForVictory - r.sparksMissing;
  seen.total = UnlockManager::Get().GetTotalSparks();
  gLink->flow.ShowPuzzleResultsFlow({&ResultsLeft, nullptr}, "$GUI_GENIUS", r);
}

// Has to follow the install, because without a Link the hooks are dropped, and a new install
// forgets them.
void SetPlayerPuzzleHooks(std::function<void()> restartTest, std::function<int32_t()> gameModeRequest,
                          std::function<void()> returnFromTest) {
  if (!gLink.has_value()) return;
  gLink->restartTest = std::move(restartTest);
  gLink->gameModeRequest = std::move(gameModeRequest);
  gLink->returnFromTest = std::move(returnFromTest);
}

void ShowPlayerPuzzleTestPrompt(const char* body, const char* yes, const char* no) {
  if (!gLink.has_value()) return;
  DialogOptions options;
  DialogOptions::Default(&options);
  options.hudStyle = true;
  options.focusLevel = 1;
  // The body and the first answer are fixed parts of the list. A null no leaves it at three texts,
  // so the dialog gets a single answer; otherwise it has four.
  DialogTexts texts = {"", body, yes};
  if (no != nullptr) texts.push_back(no);
  FeDialog* dialog = ShowDialog({&TestPromptAnswered, nullptr}, texts, options);
  const bool movie = dialog != nullptr && dialog->HasMovie();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: player puzzle test prompt %s shown\n", body);
  gLink->seen.ugp.push_back(std::string("test prompt ") + body + (movie ? " shown" : " (its movie is missing)"));
}

void ShowPlayerPuzzleScreen(int32_t which) {
  if (!gLink.has_value()) return;
  // Set before the screen opens, since the shared callbacks look here to learn which screen was
  // pressed.
  gUgpShown = which;
  switch (which) {
    case FeUGPFlow::kStart:
      gLink->ugp.ShowUGPStartScreen();
      break;
    case FeUGPFlow::kResults:
      gLink->ugp.ShowUGPResultsScreen();
      break;
    default:
      // Reaching the verified screen is what marks the puzzle as validated; the mark is set before
      // the screen opens, so code that runs from there already sees it.
      Game::Instance().PuzzleEdit().validated = 1;
      gLink->ugp.ShowUGPVerifiedScreen();
      break;
  }
  FeScreen* screen = gLink->ugp.Screen();
  std::string seen = UgpScreenName(which);
  // The entry is built up in pieces. The start screen of a test with five objects allowed reads
  // "start screen of a test with 5 objects to place", followed by the movie's name.
  if (which == FeUGPFlow::kStart && gLink->TestingOwnPuzzle()) seen += " of a test";
  if (which == FeUGPFlow::kStart)
    seen += " with " + std::to_string(gLink->AllowedObjectCount()) + " objects to place";
  seen += screen != nullptr && screen->HasMovie() ? std::string(" (") + screen->GetMovieSlot()->file + ")"
                                                  : std::string(" (its movie is missing)");
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: player puzzle %s shown\n", seen.c_str());
  // UgpLeft later adds to this same entry how the screen was left.
  gLink->seen.ugp.push_back(seen);
}

void ShowPuzzleFailed(const datamodel::Puzzle* puzzle) {
  if (!gLink.has_value()) return;
  // Set before the flow opens the message, because the flow reports to Observe, which must not
  // list the failure message among the unlocks.
  gLink->seen.failed = true;
  std::optional<PuzzleFacts> facts;
  // The optional stays empty when no puzzle is given, and the flow then receives a null pointer
  // instead of blank facts.
  if (puzzle != nullptr) facts = FactsOf(*puzzle);
  gLink->flow.ShowChallengeFailedMessage(facts ? &*facts : nullptr, {&FailedClosed, nullptr});
}

// Prints a line only for what really took place, judged by the texts that were filled in on the
// way, so a run without puzzle screens prints nothing.
void PrintPuzzleScreensSummary() {
  if (!gLink.has_value()) return;
  const Seen& s = gLink->seen;
  if (!s.start.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: puzzle screens: start screen shown, %s\n",
                       s.start.c_str());
  if (!s.resultsMovie.empty()) {
    std::string unlocks;
    // The separator goes before each message except the first, which gives "a, b" with no loose
    // comma at the end.
    for (const std::string& u : s.unlocks) unlocks += (unlocks.empty() ? "" : ", ") + u;
    // The %s after "spark" and "item" takes the plural ending: 1 gives "1 spark", while 0 and 2
    // give "0 sparks" and "2 sparks".
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: puzzle screens: results screen %s shown for tier %d: score figure %d, "
        "%d spark%s earned (%d in total), %d unlocked item%s listed\n",
        s.resultsMovie.c_str(), s.tier, s.scoreFigure, s.earned, s.earned == 1 ? "" : "s", s.total,
        s.itemsListed, s.itemsListed == 1 ? "" : "s");
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: puzzle screens: unlock messages: %s; results left: %s\n",
                       unlocks.empty() ? "none (no level or challenge unlocked)" : unlocks.c_str(),
                       s.left.empty() ? "not yet" : s.left.c_str());
  }
  if (s.failed)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: puzzle screens: challenge-failed message shown\n");
  if (!s.brief.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: puzzle screens: puzzle brief %s\n", s.brief.c_str());
  if (!s.startBrief.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: puzzle screens: puzzle brief at the start %s\n",
                       s.startBrief.c_str());
  if (!s.solution.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: puzzle screens: solution screen %s\n",
                       s.solution.c_str());
  // One line each: the print channel cuts long lines.
  for (const std::string& u : s.ugp)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: player puzzle screens: %s\n", u.c_str());
}
