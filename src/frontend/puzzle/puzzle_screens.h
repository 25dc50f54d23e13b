// The puzzle screens: the start screen (type of puzzle and sparks collected,
// OK or cancel), the information popup shown while a puzzle runs, the
// solution screen of a downloaded solution, the results screen (score
// against the spark thresholds, sparks and the items the new sparks
// unlocked) and the results summary (sparks achieved, total, sparks still
// needed, three ways on). Each is an `FeScreen` on its own movie with input
// focus level 1; its owner's delegates run once the movie has played its
// outro.
//
// What the screens need to know of the game (spark records, pickups, the
// unlock thresholds, the items a spark unlocked) and what they ask of it
// (start the puzzle, stop play, sounds, the sparkles effect) goes through
// the installed `PuzzleScreenHost`; without one every count is 0 and every
// request does nothing. Puzzles reach the screens as `PuzzleFacts`, copied
// out of the level's stored record by the caller.
//
// Main thread only. A screen whose movie does not load is still built; its
// movie calls are skipped and its outro never comes, so its owner is not
// called back.
#ifndef ZANVIL_FRONTEND_PUZZLE_PUZZLE_SCREENS_H_
#define ZANVIL_FRONTEND_PUZZLE_PUZZLE_SCREENS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/screens/fe_screen.h"

// A puzzle as the screens see it.
struct PuzzleFacts {
  std::string name;
  std::string descriptionKey;  // HALPuzzleDescriptionStringID, no "$"
  bool isPickupPuzzle = false;
  bool isContraptionPuzzle = false;
  bool hasSolutionKit = false;  // kit count and array both non-zero
  int32_t par3SparkBoundary = 0;
  int32_t par2SparkBoundary = 0;
  int32_t mabbin3SparkBoundary = 0;
  int32_t mabbin2SparkBoundary = 0;
  int32_t puzzleObjectLimit = 0;
  int32_t sparksForVictory = 0;
  int32_t index = -1;  // in the layout's puzzle list
};

// 2 pickup, 1 contraption, 3 object, 0 Tallyrama; null: 4 (free creation).
int32_t PuzzleKindOf(const PuzzleFacts* puzzle);
// "$GUI_PUZZLE_TYPEOFPUZZLE_..." by kind; "" for no puzzle.
const char* PuzzleTypeKey(const PuzzleFacts* puzzle);

// What a solved puzzle hands the results flow, in the game's order.
struct PuzzleResultRecord {
  bool hasPuzzle = false;
  PuzzleFacts puzzle;
  bool hasSolutionKit = false;
  int32_t scoreFigure = 0;       // objects left, or the score
  int32_t sparksMissing = 0;     // before the run (pickups still to collect)
  int32_t sparksRecorded = 0;    // newly recorded
  int32_t pickupsCollected = 0;  // newly collected
  int32_t levelSparks = 0;
  int32_t runValue = 0;  // 0-6 (1 completion, 3 second, 6 third threshold); objects: the count
  int32_t tallyramaScore = 0;
};

// An item a spark unlocked, as the results screen lists it.
struct UnlockImage {
  std::string thumbnail;  // shown as "Thumb:" + thumbnail
  std::string caption;    // "GUI_PR_UNLOCK_..." or "[CREATURE_ICON]"
};

class PuzzleScreenHost {
 public:
  virtual ~PuzzleScreenHost() = default;
  // Pickups of the puzzle: which 0 all, 1 those not yet collected.
  virtual int32_t CountPlacedObjectsOfType(const PuzzleFacts& puzzle, int32_t which);
  // Of the puzzle's spark names 0..n-1, those not yet recorded.
  virtual int32_t CountCompleted(const char* puzzleName, int32_t n);
  virtual int32_t GetPuzzleSparks(const char* puzzleName);
  virtual int32_t TotalSparks();
  virtual int32_t FirstTallyramaTarget();
  // The 32 level-loader thresholds in table order (0 for an empty entry).
  virtual std::vector<int32_t> LevelLoaderThresholds();
  // On "Home" with a level newly unlocked the summary needs no more sparks.
  virtual bool HomeWithNewlyUnlockedLevel();
  // The items the last `count` sparks unlocked, in the walk's order (game
  // objects, acetates, paints, materials, sticky tags), at most `count`.
  virtual std::vector<UnlockImage> UnlockedItems(int32_t count);
  virtual std::u16string SnapshotProfileName();
  virtual int32_t CountUnsolvedPuzzles();
  // The level-select hub after a puzzle's results: the puzzle's cog takes
  // its sparks again and the level states are recomputed; the next visible
  // puzzle of the level is marked available once a challenge is unlocked.
  virtual void RefreshHubAfterPuzzle(const char* puzzleName);
  virtual void MarkNextHubPuzzle();
  // The Game's pending unlock value, cleared by the taking: 0 none, above 0
  // a level unlocked, below 0 the game completed (-1 all puzzles solved).
  virtual int32_t TakePendingUnlock();
  virtual void StartPuzzleDirect(const char* puzzleName);
  virtual void StopPlay();
  virtual void RequestHubReturn();
  virtual void PlayGameAudioEvent(int32_t event);
  virtual void StartCogSparkles(float x, float y);
  virtual void StopCogSparkles();
  virtual void SetHudSparks(int32_t total);
  // The player's own puzzles: whether this is a test of one being made
  // (game mode 2 or its request), how many objects the player may place,
  // the object placement mode, and leaving and showing the HUD again.
  virtual bool TestingOwnPuzzle();
  virtual int32_t AllowedObjectCount();
  virtual void SelectObjectPlacement();
  virtual void LeaveHud();
  virtual void ShowHudAgain();
};
// Null restores the host that knows nothing and does nothing.
void SetPuzzleScreenHost(PuzzleScreenHost* host);
PuzzleScreenHost& PuzzleHost();

// The sparks the player still needs for the next unlock, and whether any
// threshold is still ahead (610 - total when none is).
struct SparksToUnlock {
  int32_t sparks = 0;
  bool ahead = false;
};
SparksToUnlock ComputeSparksToUnlock(int32_t total, const std::vector<int32_t>& thresholds,
                                     bool homeUnlocked);

class FePuzzleStart : public FeScreen {
 public:
  static FePuzzleStart* Create(FeDelegate ok, FeDelegate cancel, const PuzzleFacts& puzzle);
  ~FePuzzleStart() override;
  int32_t Result() const { return mResult; }

 private:
  explicit FePuzzleStart(MovieSlot* slot);
  static void OnOK(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnCancel(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  void Choose(int32_t result);

  FeDelegate mOK, mCancel;
  PuzzleFacts mPuzzle;
  int32_t mResult = 0;
  bool mClosing = false;
};

class FePuzzleInfoPopup : public FeScreen {
 public:
  static FePuzzleInfoPopup* Create(FeDelegate owner, const PuzzleFacts& puzzle);
  ~FePuzzleInfoPopup() override;
  // "_root.ShowPrompt", then the outro once accept is released and pressed
  // again (`accept` reads the accept button's state).
  static void ShowPrompt(FePuzzleInfoPopup* popup, bool (*accept)());
  bool PromptRunning() const { return mPrompt != nullptr; }

 private:
  class PromptTask;
  explicit FePuzzleInfoPopup(MovieSlot* slot);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnPromptDone(void* popup);

  FeDelegate mOwner;
  PromptTask* mPrompt = nullptr;
};

class FePuzzleSolution : public FeScreen {
 public:
  // cancel: run when Cancel closes the screen (empty: nothing).
  static FePuzzleSolution* Create(const PuzzleFacts& puzzle, FeDelegate ok, FeDelegate cancel = {});
  ~FePuzzleSolution() override;

 private:
  explicit FePuzzleSolution(MovieSlot* slot);
  static void OnOK(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnCancel(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mOK, mCancel;
  int32_t mResult = 0;
};

class FePuzzleResults : public FeScreen {
 public:
  static FePuzzleResults* Create(FeDelegate owner, const PuzzleResultRecord& record);
  // Also lets go of the focus, for a screen released before its outro ends.
  ~FePuzzleResults() override;
  // The movie shown for a kind (4 for no puzzle).
  static const char* MovieFor(int32_t kind);
  int32_t Kind() const { return mKind; }
  int32_t NewSparks() const { return mNewSparks; }

 private:
  FePuzzleResults(MovieSlot* slot, int32_t kind);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mOwner;
  int32_t mKind;
  int32_t mNewSparks = 0;
  bool mClosing = false;
};

// Lists up to `count` items the last `count` sparks unlocked on the screen,
// then "_root.Unlock" with `count` and the HUD's sparks counter.
void AddUnlockImages(FeScreen* screen, int32_t count);
// The one item the last spark unlocked; the HUD's counter stays as it is.
void ShowUnlockRewards(FeScreen* screen);

class FePuzzleResultsSummary : public FeScreen {
 public:
  static constexpr int32_t kBackToPuzzle = 0, kBackToLevel = 1, kExport = 2;
  static FePuzzleResultsSummary* Create(const PuzzleResultRecord& record, FeDelegate next,
                                        FeDelegate exportSnapshot);
  ~FePuzzleResultsSummary() override;
  int32_t Result() const { return mResult; }

 private:
  explicit FePuzzleResultsSummary(MovieSlot* slot);
  static void OnBackToPuzzle(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnBackToLevel(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnExport(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  void Choose(int32_t result);

  FeDelegate mContinue, mExport;
  int32_t mResult = -1;
  bool mClosing = false;
};

#endif  // ZANVIL_FRONTEND_PUZZLE_PUZZLE_SCREENS_H_
