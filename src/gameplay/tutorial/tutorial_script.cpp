/*
 * Walks a script through the step table found by its name and shows each step's text through the
 * bound world. Reset picks the table, GoToStep changes the step and draws its box, and
 * UpdateCommon applies fallbacks, modal messages and hiding. Reset has to come first, since step
 * indices are only checked once there is a table.
 */
#include "gameplay/tutorial/tutorial_script.h"

bool TutorialScript::Reset(bool firstStart) {
  (void)firstStart;
  mHold = false;
  mHidden = false;
  const TutorialTable* table = FindTutorialTable(GetName());
  mSteps = table ? table->steps : nullptr;
  mCount = table ? table->count : 0;
  return false;
}

bool TutorialScript::GoToStep(int32_t index) {
  // Without a table nothing can be shown, but the index is still the
  // script's to keep; with one, only its own rows may be named.
  if (mSteps == nullptr || mCount == 0) {
    mStep = index;
    return true;
  }
  // A refused index leaves the step and its open box untouched, so NextStep on the last row stays
  // there.
  if (index < 0 || static_cast<uint32_t>(index) >= mCount) return false;
  mStep = index;
  if (mWorld == nullptr) return true;
  // Closing comes before the text check, so a step with empty text leaves no old box up.
  mWorld->CloseTutorialBox();
  const TutorialStep& step = mSteps[index];
  if (step.text == nullptr || step.text[0] == '\0') return true;
  switch (step.kind) {
    case 0:
    case 1:
      mWorld->ShowSubtitleBoxMessage(step.text, 60, false);
      break;
    case 4:
      mWorld->ShowSubtitleBoxMessage(step.text, 60, true);
      break;
    case 2:
      mWorld->ShowSubtitleBoxMessage(step.text, 310, false);
      break;
    case 3:
      mWorld->ShowSubtitleBoxMessage(step.text, 310, true);
      break;
    case 5:
      mWorld->ShowSubtitleBoxMessage(step.text, 190, false);
      break;
    case 6:
      mWorld->ShowSubtitleBoxMessage(step.text, 190, true);
      break;
    case 7:
      mWorld->ShowTutorialSideBoxMessage(step.text, false);
      break;
    case 8:
      mWorld->ShowTutorialSideBoxMessage(step.text, true);
      break;
    default:  // modal kinds are shown by the update; others show nothing
      break;
  }
  return true;
}

void TutorialScript::NextStep() {
  mWaiting = false;
  GoToStep(mStep + 1);
}

bool TutorialScript::CheckStepConditions() {
  if (mSteps == nullptr || mWorld == nullptr || mStep < 0 || static_cast<uint32_t>(mStep) >= mCount) return true;
  const TutorialStep& step = mSteps[mStep];
  bool ok = true;
  if ((step.conditions & kTutorialNeedsGuideMode) && !mWorld->IsGuideModeActive(mGuideMode)) ok = false;
  if ((step.conditions & kTutorialNeedsContextMenu) && mWorld->RadialMenuState() != 1) ok = false;
  if ((step.conditions & kTutorialNeedsPuzzle) && !mWorld->PuzzleLoaded()) ok = false;
  if ((step.conditions & kTutorialNeedsPuzzleScreen) && mWorld->PuzzleScreenState() == 0) ok = false;
  if (ok) return true;
  // A step that names itself goes back to itself: it stays and shows again.
  GoToStep(step.fallback);
  return false;
}

void TutorialScript::UpdateCommon(const GameActionSet& actions) {
  (void)actions;
  CheckStepConditions();
  if (mWorld == nullptr) return;
  // Read after the fallback, so the modal message offered belongs to the step just returned to.
  if (mSteps != nullptr && mStep >= 0 && static_cast<uint32_t>(mStep) < mCount) {
    const TutorialStep& step = mSteps[mStep];
    if (IsModalTutorialKind(step.kind)) {
      static const int32_t kY[3] = {140, 60, 190};
      // Modal kinds 9, 10 and 11 map to entries 0 to 2, so kind 10 gets 60; a new modal kind needs
      // its own entry.
      mWorld->SetModalMessagePosition(kY[step.kind - 9]);
      if (!mWorld->OfferTutorialMessage(step.text)) {
        mWaiting = false;
        NextStep();
      }
    }
  }
  const bool hidden = mHold || mWorld->TutorialTextsHidden();
  // Acts only when the hidden state changes; going to the current step again redraws the box that
  // hiding closed.
  if (hidden != mHidden) {
    if (!hidden) {
      GoToStep(mStep);
      OnTextsShownAgain();
    } else {
      mWorld->CloseTutorialBox();
    }
    mHidden = hidden;
  }
}

uint32_t TutorialFlagBitsOf(TutorialScript* const* scripts, int count) {
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) {
    if (scripts[i] == nullptr || !scripts[i]->Done()) continue;
    const int bit = TutorialRegistryIndex(scripts[i]->GetName());
    // A finished script at registry index 2 contributes 4; a negative index adds nothing.
    if (bit >= 0) mask |= 1u << bit;
  }
  return mask;
}
