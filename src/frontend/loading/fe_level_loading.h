// The level-loading screen ("FeLoading.gfx"): shown while a level loads and
// when the player asks for hints. It shows one hint at a time, which the
// player pages forward and back, and a proceed button that the owner shows
// once the level is in. The owner reads `ProceedPressed` and `Idle` to know
// when to close it.
//
// Hints are the string-table texts "$GAME_HINTS_0" to "$GAME_HINTS_51". All
// loading screens of a run share one cursor that walks the 52 slots with a
// prime stride chosen at random by the first screen, so consecutive screens
// show scattered hints; each screen goes on from where the last one stopped.
// A slot whose key has no text is skipped, and a search gives up after one
// full round of the 52 slots, so tables without any hint show none.
//
// Main thread only. Without the interface string table no hint is shown and
// the movie is never asked to update one (until `RefreshHints` finds the
// table in); without a movie every movie call does nothing.
#ifndef ZANVIL_FRONTEND_LOADING_FE_LEVEL_LOADING_H_
#define ZANVIL_FRONTEND_LOADING_FE_LEVEL_LOADING_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"

// What the screen reaches of the rest of the game; every hook may be null.
struct LevelLoadingHooks {
  // The interface string table ("zanvil_pc.tx") is among the loaded tables.
  bool (*interfaceTableLoaded)() = nullptr;
  // Posts a named sound on the audio manager's object (only while the game's
  // sound is on and the name is known).
  void (*playSound)(const char* name) = nullptr;
  // The Game module's random state; null: the screen keeps a state of its own.
  uint32_t* randomState = nullptr;
};

class FeLevelLoading : public FeScreen {
 public:
  static constexpr int32_t kHintSlots = 52;
  static constexpr const char* kMovie = "FeLoading.gfx";

  static void SetHooks(const LevelLoadingHooks& hooks);
  static const LevelLoadingHooks& Hooks();
  // `proceedExits`: the proceed button calls the exit delegate.
  static FeLevelLoading* Create(FeDelegate exit, bool proceedExits);
  ~FeLevelLoading() override;

  bool ProceedPressed() const { return mProceedPressed != 0; }
  bool Idle() const { return mIdle != 0; }
  bool HintsAvailable() const { return mHintsAvailable != 0; }
  // The key of the hint on show ("$GAME_HINTS_n"); empty when none.
  const std::string& HintKey() const { return mHintKey; }

  // A screen made before the interface string table was in sets its hints
  // up once it is: true when that happened now.
  bool RefreshHints();
  void ShowNextHint();
  void ShowPreviousHint();

  // The shared cursor: -1 before the first screen of the run.
  static int32_t HintIndex();
  static int32_t HintStride();
  // Sets the cursor (tests and a new run).
  static void ResetHintCursor(int32_t index = -1, int32_t stride = 1);
  // From `index`, steps of `step` (+-stride) modulo 52 until a slot whose key
  // has a text; -1 when none of the 52 tries finds one.
  static int32_t FindHint(int32_t index, int32_t step);

 private:
  explicit FeLevelLoading(MovieSlot* slot);
  void SetUpHints();
  void ShowHint(int32_t direction);

  bool mProceedExits = false;
  uint8_t mHintsAvailable = 0;
  uint8_t mProceedPressed = 0;
  uint8_t mIdle = 0;
  std::string mHintKey;
};

// "$GAME_HINTS_n".
std::string HintKeyOf(int32_t index);

#endif  // ZANVIL_FRONTEND_LOADING_FE_LEVEL_LOADING_H_
