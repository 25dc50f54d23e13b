// The "Puzzle" tutorial: play and stop, pick a kit object, place it, delete
// one, then follow the puzzle flow until its results. Steps as in the
// "Puzzle" step table; what it watches comes from the bound TutorialWorld.
// Main thread only.
#ifndef ZANVIL_GAMEPLAY_TUTORIAL_PUZZLE_TUTORIAL_H_
#define ZANVIL_GAMEPLAY_TUTORIAL_PUZZLE_TUTORIAL_H_

#include "gameplay/tutorial/tutorial_script.h"

class PuzzleTutorial : public TutorialScript {
 public:
  // The puzzle flow's states the script follows.
  static constexpr int32_t kFlowSolving = 6, kFlowResults = 3;

  const char* GetName() const override { return "Puzzle"; }
  int32_t GetLevelIndex() const override { return 1; }
  bool Reset(bool firstStart) override;
  bool Update(GameActionSet& actions) override;

 private:
  bool mPlaySeen = false;
  uint32_t mMostPlaced = 0;
};

#endif  // ZANVIL_GAMEPLAY_TUTORIAL_PUZZLE_TUTORIAL_H_
