// The tutorial manager: runs at most one tutorial script at a time, picks
// the first unfinished script whose level is current, feeds it the player's
// actions once per fixed update, and keeps the done flags, saved with the
// profile as the completion mask (bit k: the k-th script of the registry
// order of `TutorialTables`).
//
// What the manager asks of the game (mode, level, world reset, the box, the
// save-needed bit) goes through a `TutorialsHost`; the scripts see the game
// through the `TutorialWorld` bound at `Init`. Scripts are given with
// `AddScript`; a script whose name is not one of the nineteen is refused, so
// its done flag can never land on another script's bit.
//
// Main thread only.
#ifndef ZANVIL_FRONTEND_TUTORIALS_TUTORIALS_H_
#define ZANVIL_FRONTEND_TUTORIALS_TUTORIALS_H_

#include <cstdint>
#include <vector>

#include "frontend/tutorials/help_prompts.h"
#include "gameplay/input/game_input.h"
#include "gameplay/tutorial/tutorial_script.h"

// What the level table compares: the current level's name, whether a
// puzzle is loaded and the stored name hash of its `PuzzleName` (the
// case-folding `StringHashUntil`), the game mode, the Game's user slot and
// whether the level is the free-creation level.
struct TutorialLevelState {
  const char* levelName = "";
  bool puzzleLoaded = false;
  uint32_t puzzleHash = 0;
  int32_t gameMode = 0;
  int32_t userSlot = 0;
  bool freeCreationLevel = false;
};

// True when the script level `index` (0..17) is the current one.
bool IsTutorialLevel(int32_t index, const TutorialLevelState& state);

class TutorialsHost {
 public:
  virtual ~TutorialsHost() = default;
  virtual int32_t GameMode() = 0;
  virtual TutorialLevelState LevelState() = 0;
  // The world goes back to its state before the tutorial (a puzzle is loaded).
  virtual void ResetWorld() {}
  // The modal message queue forgets a message closed before this script.
  virtual void ClearMessageClosed() {}
  virtual void CloseTutorialBox() {}
  // A script finished: the profile needs saving.
  virtual void OnTutorialCompleted() {}
  // The level-select hub shows its puzzle icons again.
  virtual void ClearHubIconsHidden() {}
};

class Tutorials {
 public:
  // Clears the enabled flag, sets the first-start flag, forgets the current
  // script, binds every script to `world` and starts the help prompts on
  // `prompts` (none without one).
  void Init(TutorialsHost* host, TutorialWorld* world, HelpPromptHost* prompts = nullptr);
  // False when the name is not a tutorial's or the script is already there.
  bool AddScript(TutorialScript* script);
  // Set once a level has started (bit 0 of the flags).
  void SetEnabled(bool enabled) { mEnabled = enabled; }
  bool Enabled() const { return mEnabled; }

  // The help prompts first, whether or not a tutorial runs.
  void Update(GameActionSet& actions);
  bool RestartForLevel(bool start);
  bool HasPendingTutorial();
  void StopCurrent();
  TutorialScript* GetCurrent() const { return mCurrent; }
  HelpPromptSystem& HelpPrompts() { return mHelp; }

  uint32_t TutorialFlagBits() const;
  // A loaded profile's mask: each script's done flag from its bit.
  void ApplyTutorialFlagBits(uint32_t mask);

 private:
  bool LevelMatches(TutorialScript& script);
  void Start(TutorialScript& script);

  HelpPromptSystem mHelp;
  TutorialsHost* mHost = nullptr;
  TutorialWorld* mWorld = nullptr;
  std::vector<TutorialScript*> mScripts;
  TutorialScript* mCurrent = nullptr;
  bool mEnabled = false;
  bool mFirstStart = true;
  // Bits of a loaded mask that belong to no script here: kept for the save.
  uint32_t mOtherBits = 0;
};

#endif  // ZANVIL_FRONTEND_TUTORIALS_TUTORIALS_H_
