// The level driver's result pop-ups: one holder that shows either the
// "genius" notice with a text ("FeGeniusMsg.gfx") or the solution screen of
// a puzzle ("FePuzzleSolution.gfx"). While one is up the holder's state is
// `kUp`; when the shown screen closes (the notice timed out, or the
// solution's OK or Cancel played its outro) the state falls back to 0, the
// screen goes with its movie and the completion delegate runs. Showing one
// while another is up replaces it; the replaced one's completion does not
// run, as that pop-up never closed for its owner.
//
// The 28-byte parameter block is carried for the owner; its first word names
// the puzzle a solution is shown for (the puzzle's name hash), which the
// installed puzzle look-up turns into the puzzle the screen shows. A
// solution for a puzzle the look-up does not know shows nothing: the state
// stays 0 and the completion runs at once, so nobody waits for a screen that
// never came.
//
// Main thread only.
#ifndef ZANVIL_GAMEPLAY_CURSOR_RESULT_POPUP_H_
#define ZANVIL_GAMEPLAY_CURSOR_RESULT_POPUP_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

struct PuzzleFacts;

struct ResultPopupParameters {
  uint32_t puzzleHash = 0;  // the first word
  uint32_t words[6] = {};
};
static_assert(sizeof(ResultPopupParameters) == 28, "the result pop-up's parameter block is 28 bytes");

// Fills *out for the puzzle of that name hash; false when there is none.
using ResultPopupPuzzleLookup = bool (*)(uint32_t puzzleHash, PuzzleFacts* out);

class ResultPopup {
 public:
  static constexpr int32_t kUp = 3;

  ResultPopup() = default;
  ResultPopup(const ResultPopup&) = delete;
  ResultPopup& operator=(const ResultPopup&) = delete;
  // A pop-up still up goes with its holder, its completion unheard.
  ~ResultPopup();

  static void ShowMessage(ResultPopup* holder, FeDelegate completion, const char* text,
                          const ResultPopupParameters& parameters);
  static void ShowSolution(FeDelegate second, const ResultPopupParameters& parameters, ResultPopup* holder,
                           FeDelegate completion);
  // Null: no puzzle is known.
  static void SetPuzzleLookup(ResultPopupPuzzleLookup lookup);

  FeScreen* Screen() const { return mSlot.screen; }
  int32_t State() const { return mState; }
  const ResultPopupParameters& Parameters() const { return mParameters; }
  FeDelegate Second() const { return mSecond; }

 private:
  static void OnClosed(void* holder);
  static void Nothing(void*) {}
  void Drop();

  FeScreenSlot mSlot;
  FeDelegate mCompletion;
  FeDelegate mSecond;
  int32_t mState = 0;
  ResultPopupParameters mParameters;
};

#endif  // ZANVIL_GAMEPLAY_CURSOR_RESULT_POPUP_H_
