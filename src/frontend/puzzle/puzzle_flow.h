// The puzzle flow: one screen slot that takes the player through a puzzle's
// screens. Before play: the start screen (accepted or cancelled) or the
// information popup. After a solve: the genius message, the results screen
// (when there is something to show), the challenge-unlocked, level-unlocked
// or game-complete message, then the results summary, whose choice ends the
// flow. After a failure: the challenge-failed message. Each step releases
// the screen before it without calling that screen's delegates.
//
// States: 0 idle, 1 start, 2 info, 3 results, 4 summary, 5 unlock message,
// 6 genius message. Main thread only. A screen whose movie does not load
// never ends, and the flow stays where it is until its owner shows
// something else.
#ifndef ZANVIL_FRONTEND_PUZZLE_PUZZLE_FLOW_H_
#define ZANVIL_FRONTEND_PUZZLE_PUZZLE_FLOW_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "frontend/puzzle/puzzle_screens.h"

class FePuzzleFlow {
 public:
  enum State : int32_t {
    kIdle = 0,
    kStart = 1,
    kInfo = 2,
    kResults = 3,
    kSummary = 4,
    kUnlock = 5,
    kGenius = 6
  };

  FePuzzleFlow() = default;
  ~FePuzzleFlow();
  FePuzzleFlow(const FePuzzleFlow&) = delete;
  FePuzzleFlow& operator=(const FePuzzleFlow&) = delete;

  // `accepted` after OK (the puzzle has been started), `cancelled` after
  // cancel.
  void ShowPuzzleStartScreen(const PuzzleFacts& puzzle, FeDelegate accepted, FeDelegate cancelled);
  void ShowPuzzleInfoPopup(FeDelegate owner, const PuzzleFacts& puzzle);
  // `owner` runs when the summary is left (back to the puzzle, the level or
  // the export choice).
  void ShowPuzzleResultsFlow(FeDelegate owner, const char* titleKey, const PuzzleResultRecord& record);
  void ShowChallengeFailedMessage(const PuzzleFacts* puzzle, FeDelegate owner);
  // Drops the screen without calling anybody.
  void Release();
  // Told of every screen the flow shows (null when a step shows nothing of
  // its own), for whoever watches the flow.
  void SetObserver(std::function<void(int32_t state, FeScreen* screen)> observer) {
    mObserver = std::move(observer);
  }

  int32_t State() const { return mState; }
  FeScreen* Screen() const { return mSlot.screen; }
  const PuzzleResultRecord& Record() const { return mRecord; }
  // The summary's choice once the flow has ended (-1 before).
  int32_t SummaryChoice() const { return mSummaryChoice; }
  // The summary of the last results once more (after its export was saved),
  // left to the same owner.
  void ShowSummaryAgain();

 private:
  static void Accepted(void* flow);
  static void Cancelled(void* flow);
  static void Closed(void* flow);
  static void ShowResultsScreen(void* flow);
  static void OnResultsClosed(void* flow);
  static void ShowPendingUnlock(void* flow);
  static void ShowSummary(void* flow);
  static void SummaryClosed(void* flow);
  void Show(int32_t state, const std::function<FeScreen*()>& make);

  FeScreenSlot mSlot{nullptr, 1, 2};
  FeDelegate mExit, mSecond;
  int32_t mState = kIdle;
  PuzzleResultRecord mRecord;
  int32_t mSummaryChoice = -1;
  std::function<void(int32_t, FeScreen*)> mObserver;
};

#endif  // ZANVIL_FRONTEND_PUZZLE_PUZZLE_FLOW_H_
