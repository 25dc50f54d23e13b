/*
 * Shows one result screen at a time in a holder's slot and reports its end through a delegate.
 * ShowMessage and ShowSolution store the delegates and parameters, drop the screen that is up and
 * hand the new one OnClosed with the holder as context.
 */
#include "gameplay/cursor/result_popup.h"

#include "frontend/puzzle/message_screens.h"
#include "frontend/puzzle/puzzle_screens.h"

namespace {

ResultPopupPuzzleLookup gLookup = nullptr;

}  // namespace

ResultPopup::~ResultPopup() { Drop(); }

void ResultPopup::SetPuzzleLookup(ResultPopupPuzzleLookup lookup) { gLookup = lookup; }

void ResultPopup::Drop() {
  if (mSlot.screen != nullptr) ReleaseScreen(&mSlot.screen);
  mState = 0;
}

void ResultPopup::ShowMessage(ResultPopup* holder, FeDelegate completion, const char* text,
                              const ResultPopupParameters& parameters) {
  if (holder == nullptr) return;
  holder->mCompletion = completion;
  holder->mSecond = {&Nothing, nullptr};
  holder->mParameters = parameters;
  // Drop sets the state to 0, so it has to come before kUp is assigned.
  holder->Drop();
  holder->mState = kUp;
  FeScreenSlot::Show(&holder->mSlot, FeGeniusMsg::Create(text != nullptr ? text : "", {&OnClosed, holder}));
}

void ResultPopup::ShowSolution(FeDelegate second, const ResultPopupParameters& parameters, ResultPopup* holder,
                               FeDelegate completion) {
  if (holder == nullptr) return;
  holder->mCompletion = completion;
  holder->mSecond = second;
  holder->mParameters = parameters;
  holder->Drop();
  PuzzleFacts puzzle;
  if (gLookup == nullptr || !gLookup(parameters.puzzleHash, &puzzle)) {
    completion();
    return;
  }
  holder->mState = kUp;
  FeScreenSlot::Show(&holder->mSlot,
                     FePuzzleSolution::Create(puzzle, {&OnClosed, holder}, {&OnClosed, holder}));
}

void ResultPopup::OnClosed(void* context) {
  auto* holder = static_cast<ResultPopup*>(context);
  holder->Drop();
  // The completion may show the next pop-up in this holder.
  const FeDelegate completion = holder->mCompletion;
  // The holder is not touched after this call, which runs on a local copy of the delegate.
  completion();
}
