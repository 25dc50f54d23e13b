/*
 * Runs the puzzle tutorial as a state machine: each update does the shared step handling, then
 * tests the world for what the current step waits on.
 */
#include "gameplay/tutorial/puzzle_tutorial.h"

bool PuzzleTutorial::Reset(bool firstStart) {
  TutorialScript::Reset(firstStart);
  GoToStep(0);
  mWaiting = false;
  mPlaySeen = false;
  mMostPlaced = 0;
  return false;
}

bool PuzzleTutorial::Update(GameActionSet& actions) {
  UpdateCommon(actions);
  TutorialWorld* w = World();
  if (w == nullptr) return true;
  // Solving overtakes the earlier steps: from step 2 this jumps to 5, and case 5 then moves on to
  // 6 in the same update.
  if (w->PuzzleFlowState() == kFlowSolving && CurrentStep() < 5) GoToStep(5);
  switch (CurrentStep()) {
    case 0:
      mWaiting = false;
      GoToStep(1);
      break;
    case 1:
      if (!w->IsEditMode()) {
        mPlaySeen = true;
      } else if (mPlaySeen) {
        NextStep();
      }
      break;
    case 2:
      if (!w->PlacementHasPreview()) NextStep();
      break;
    case 3:
      if (w->CountPlacedObjects() > 0 && GameInput::IsActionTriggered(kActionAccept, actions)) NextStep();
      break;
    case 4: {
      // The peak count reveals a deletion: 3 placed, then 2, advances.
      const uint32_t placed = w->CountPlacedObjects();
      if (placed > mMostPlaced) mMostPlaced = placed;
      if (placed < mMostPlaced) NextStep();
      break;
    }
    case 5:
      if (w->PuzzleFlowState() == kFlowSolving) NextStep();
      break;
    case 6:
      if (w->PuzzleFlowState() == kFlowResults) NextStep();
      break;
    case 7:
      return false;
    default:
      break;
  }
  return true;
}
