// The screens of a player's own puzzle: its start screen (title and the
// number of objects the player may use; OK or cancel), the results after a
// test (back to the puzzle or on to the gallery) and the verified screen
// (back to the puzzle, save, or test again), and `FeUGPFlow`, which shows
// them one at a time in its slot and calls the owner's delegate A, B or C
// when one ends. Each screen holds input focus level 1 until it goes; its
// delegate runs once the movie has played its outro.
//
// Game facts come from the installed `PuzzleScreenHost`. Main thread only.
// A screen whose movie does not load never ends: its flow stays where it is
// until its owner shows something else.
#ifndef ZANVIL_FRONTEND_PUZZLE_UGP_SCREENS_H_
#define ZANVIL_FRONTEND_PUZZLE_UGP_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeUGPStart : public FeScreen {
 public:
  static FeUGPStart* Create(FeDelegate ok, FeDelegate cancel);
  ~FeUGPStart() override;

 private:
  explicit FeUGPStart(MovieSlot* slot);
  static void OnOK(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnCancel(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mOK, mCancel;
  int32_t mResult = 0;
};

class FeUGPResults : public FeScreen {
 public:
  static FeUGPResults* Create(FeDelegate gallery, FeDelegate puzzle);
  ~FeUGPResults() override;

 private:
  explicit FeUGPResults(MovieSlot* slot);
  static void OnToPuzzle(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnToGallery(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mPuzzle, mGallery;
  int32_t mResult = 0;  // 1 back to the puzzle, 0 the gallery
};

class FeUGPVerified : public FeScreen {
 public:
  static constexpr int32_t kPuzzle = 1, kSave = 2, kTest = 3;
  static FeUGPVerified* Create(FeDelegate puzzle, FeDelegate save, FeDelegate test);
  ~FeUGPVerified() override;

 private:
  explicit FeUGPVerified(MovieSlot* slot);
  static void OnToPuzzle(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnSave(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnTest(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  void Choose(int32_t result);

  FeDelegate mPuzzle, mSave, mTest;
  int32_t mResult = 0;
};

class FeUGPFlow {
 public:
  enum State : int32_t { kIdle = 0, kStart = 1, kResults = 2, kVerified = 3 };
  // A: exit (the start screen's OK, the results' "to puzzle", the verified
  // screen's "to puzzle"); B: the results' gallery, the verified screen's
  // save; C: the verified screen's test.
  FeUGPFlow(FeDelegate a, FeDelegate b, FeDelegate c) : mA(a), mB(b), mC(c) {}
  ~FeUGPFlow() { Release(); }
  FeUGPFlow(const FeUGPFlow&) = delete;
  FeUGPFlow& operator=(const FeUGPFlow&) = delete;

  void ShowUGPStartScreen();
  void ShowUGPResultsScreen();
  void ShowUGPVerifiedScreen();
  void Release();
  int32_t State() const { return mState; }
  FeScreen* Screen() const { return mSlot.screen; }

 private:
  static void AFinished(void* flow);
  static void BFinished(void* flow);
  static void CFinished(void* flow);
  void Finish(const FeDelegate& delegate);

  FeScreenSlot mSlot{nullptr, 1, 2};
  FeDelegate mA, mB, mC;
  int32_t mState = kIdle;
};

#endif  // ZANVIL_FRONTEND_PUZZLE_UGP_SCREENS_H_
