/*
 * Runs the puzzle screens one after another through a single slot, each screen's delegate being a
 * static function that gets the flow back as its `void*` and picks the next step. After a solve
 * the path is genius message, results, unlock messages, summary; `mRecord` and `mExit` are set at
 * its start and serve it to the end. The flow must outlive its screens, which is why the
 * destructor releases the slot.
 */
#include "frontend/puzzle/puzzle_flow.h"

#include "frontend/puzzle/message_screens.h"

FePuzzleFlow::~FePuzzleFlow() { Release(); }

// Leaves the delegates, the record and the summary choice alone: the closing callbacks call
// `mExit` after this, and `ShowSummaryAgain` needs the record.
void FePuzzleFlow::Release() {
  ReleaseScreen(&mSlot.screen);
  mState = kIdle;
}

// `make` runs before this returns, so its lambdas may capture the caller's arguments by reference.
// An empty `make` leaves the slot without a screen but still sets the state and tells the
// observer.
void FePuzzleFlow::Show(int32_t state, const std::function<FeScreen*()>& make) {
  // The old screen goes first: its movie may be the one the next loads.
  ReleaseScreen(&mSlot.screen);
  mState = state;
  FeScreen* screen = make ? make() : nullptr;
  FeScreenSlot::Show(&mSlot, screen);
  if (mObserver) mObserver(state, screen);
}

void FePuzzleFlow::ShowPuzzleStartScreen(const PuzzleFacts& puzzle, FeDelegate accepted,
                                         FeDelegate cancelled) {
  mExit = accepted;
  mSecond = cancelled;
  Show(kStart, [&] { return FePuzzleStart::Create({&Accepted, this}, {&Cancelled, this}, puzzle); });
}

// The screen is released before the owner is called: the owner may show the next one from its
// delegate, and a later release would drop that.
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
  Show(kInfo, [&] { return FePuzzleInfoPopup::Create({&Closed, this}, puzzle); });
}

void FePuzzleFlow::Closed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Release();
  flow->mExit();
}

void FePuzzleFlow::ShowChallengeFailedMessage(const PuzzleFacts* puzzle, FeDelegate owner) {
  mExit = owner;
  mSecond = {};
  // Counted from one for the player: index 4 shows 5, and no puzzle shows 0.
  const int32_t count = puzzle != nullptr ? puzzle->index + 1 : 0;
  Show(kUnlock, [&] { return FePuzzleUnlockMsg::Create({&Closed, this}, "$GUI_CHALLENGE_FAILED", count,
                                                      "$GUI_CHALLENGE_NUMBER"); });
}

void FePuzzleFlow::ShowPuzzleResultsFlow(FeDelegate owner, const char* titleKey,
                                         const PuzzleResultRecord& record) {
  mExit = owner;
  mSecond = {};
  mRecord = record;
  mSummaryChoice = -1;
  Show(kGenius, [&] { return FeGeniusMsg::Create(titleKey, {&ShowResultsScreen, this}); });
}

void FePuzzleFlow::ShowResultsScreen(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  const PuzzleResultRecord& r = flow->mRecord;
  // A record with no sparks, pickups or puzzle goes straight to the summary, past the hub refresh
  // and unlock check in `OnResultsClosed`.
  if (r.sparksRecorded > 0 || r.pickupsCollected > 0 || r.hasPuzzle) {
    flow->Show(kResults, [&] { return FePuzzleResults::Create({&OnResultsClosed, flow}, r); });
  } else {
    ShowSummary(flow);
  }
}

void FePuzzleFlow::OnResultsClosed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  const PuzzleResultRecord& r = flow->mRecord;
  PuzzleHost().RefreshHubAfterPuzzle(r.hasPuzzle ? r.puzzle.name.c_str() : nullptr);
  if (!r.hasPuzzle) {
    ShowPendingUnlock(flow);
    return;
  }
  // A first solve (every spark was still missing) opens the next challenge.
  const int32_t reference = r.hasSolutionKit ? r.puzzle.sparksForVictory : 6;
  const int32_t unsolved = PuzzleHost().CountUnsolvedPuzzles();
  if (r.sparksMissing == reference && unsolved > 0) {
    PuzzleHost().MarkNextHubPuzzle();
    flow->Show(kUnlock, [&] {
      return FePuzzleUnlockMsg::Create({&ShowPendingUnlock, flow}, "$GUI_CHALLENGE_UNLOCKED", unsolved,
                                       "$GUI_CHALLENGE_UNSOLVED_COUNT");
    });
    return;
  }
  ShowPendingUnlock(flow);
}

void FePuzzleFlow::ShowPendingUnlock(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  // Zero means nothing pending; a negative value is passed on as the game-complete kind; a
  // positive one only selects the level message.
  const int32_t pending = PuzzleHost().TakePendingUnlock();
  if (pending == 0) {
    ShowSummary(flow);
  } else if (pending < 0) {
    // `FeMessageFlow` keeps this message in its own slot, so the one here is emptied and the
    // observer gets null.
    flow->Show(kUnlock, nullptr);
    FeMessageFlow::ShowGameComplete({&ShowSummary, flow}, pending);
  } else {
    flow->Show(kUnlock, [&] {
      return FeLevelUnlock::Create({&ShowSummary, flow}, nullptr, "$GUI_LEVEL_UNLOCKED");
    });
  }
}

// Both exits share one callback, which reads the choice from the screen.
void FePuzzleFlow::ShowSummary(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  flow->Show(kSummary, [&] {
    return FePuzzleResultsSummary::Create(flow->mRecord, {&SummaryClosed, flow}, {&SummaryClosed, flow});
  });
}

// Returns to whichever owner `mExit` holds now; a start, info or failure screen shown in between
// replaces it.
void FePuzzleFlow::ShowSummaryAgain() {
  mSummaryChoice = -1;
  ShowSummary(this);
}

void FePuzzleFlow::SummaryClosed(void* self) {
  auto* flow = static_cast<FePuzzleFlow*>(self);
  auto* summary = static_cast<FePuzzleResultsSummary*>(flow->mSlot.screen);
  // Read before the release, which takes the summary and its result away.
  flow->mSummaryChoice = summary != nullptr ? summary->Result() : -1;
  flow->Release();
  flow->mExit();
}
