#include "frontend/puzzle/puzzle_flow.h"

#include "frontend/puzzle/message_screens.h"

FePuzzleFlow::~FePuzzleFlow() { Release(); }

void FePuzzleFlow::Release() {
  ReleaseScreen(&mSlot.screen);
  mState = kIdle;
}

void FePuzzleFlow::Show(FeScreen* screen, int32_t state) {
  ReleaseScreen(&mSlot.screen);
  mState = state;
  FeScreenSlot::Show(&mSlot, screen);
}

void FePuzzleFlow::ShowPuzzleStartScreen(const PuzzleFacts& puzzle, FeDelegate accepted, FeDelegate cancelled) {
  mExit = accepted;
  mSecond = cancelled;
  ReleaseScreen(&mSlot.screen);
  mState = kStart;
  FeScreenSlot::Show(&mSlot, FePuzzleStart::Create({&Accepted, this}, {&Cancelled, this}, puzzle));
}

void FePuzzleFlow::Accepted(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Release();
  flow->mExit();
}

void FePuzzleFlow::Cancelled(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Release();
  flow->mSecond();
}

void FePuzzleFlow::ShowPuzzleInfoPopup(FeDelegate owner, const PuzzleFacts& puzzle) {
  mExit = owner;
  mSecond = {};
  ReleaseScreen(&mSlot.screen);
  mState = kInfo;
  FeScreenSlot::Show(&mSlot, FePuzzleInfoPopup::Create({&Closed, this}, puzzle));
}

void FePuzzleFlow::Closed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Release();
  flow->mExit();
}

void FePuzzleFlow::ShowChallengeFailedMessage(const PuzzleFacts* puzzle, FeDelegate owner) {
  mExit = owner;
  mSecond = {};
  Show(FePuzzleUnlockMsg::Create({&Closed, this}, "$GUI_CHALLENGE_FAILED",
                                 puzzle != nullptr ? puzzle->index + 1 : 0),
       kUnlock);
}

void FePuzzleFlow::ShowPuzzleResultsFlow(FeDelegate owner, const char* titleKey, const PuzzleResultRecord& record) {
  mExit = owner;
  mSecond = {};
  mRecord = record;
  mSummaryChoice = -1;
  Show(FeGeniusMsg::Create(titleKey, {&ShowResultsScreen, this}), kGenius);
}

void FePuzzleFlow::ShowResultsScreen(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  const PuzzleResultRecord& r = flow->mRecord;
  if (r.sparksRecorded > 0 || r.pickupsCollected > 0 || r.hasPuzzle) {
    flow->Show(FePuzzleResults::Create({&OnResultsClosed, flow}, r), kResults);
  } else {
    ShowSummary(flow);
  }
}

void FePuzzleFlow::OnResultsClosed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  const PuzzleResultRecord& r = flow->mRecord;
  if (!r.hasPuzzle) {
    ShowPendingUnlock(flow);
    return;
  }
  // A first solve (every spark was still missing) opens the next challenge.
  const int32_t reference = r.hasSolutionKit ? r.puzzle.sparksForVictory : 6;
  const int32_t unsolved = PuzzleHost().CountUnsolvedPuzzles();
  if (r.sparksMissing == reference && unsolved > 0) {
    flow->Show(FePuzzleUnlockMsg::Create({&ShowPendingUnlock, flow}, "$GUI_CHALLENGE_UNLOCKED", unsolved), kUnlock);
    return;
  }
  ShowPendingUnlock(flow);
}

void FePuzzleFlow::ShowPendingUnlock(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  const int32_t pending = PuzzleHost().TakePendingUnlock();
  if (pending == 0) {
    ShowSummary(flow);
  } else if (pending < 0) {
    flow->Show(nullptr, kUnlock);
    FeMessageFlow::ShowGameComplete({&ShowSummary, flow}, pending);
  } else {
    flow->Show(FeLevelUnlock::Create({&ShowSummary, flow}, nullptr, "$GUI_LEVEL_UNLOCKED"), kUnlock);
  }
}

void FePuzzleFlow::ShowSummary(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Show(FePuzzleResultsSummary::Create(flow->mRecord, {&SummaryClosed, flow}, {&SummaryClosed, flow}),
             kSummary);
}

void FePuzzleFlow::SummaryClosed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  auto* summary = static_cast<FePuzzleResultsSummary*>(flow->mSlot.screen);
  flow->mSummaryChoice = summary != nullptr ? summary->Result() : -1;
  flow->Release();
  flow->mExit();
}
