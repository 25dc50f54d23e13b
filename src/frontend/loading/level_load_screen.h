// The holder of the level-loading screen that the level driver and the
// level-select hub share: it shows the screen in its own screen slot, keeps
// the completion to call when the screen closes, and whether the screen's
// two sounds ("level_load_screen_start" and "_stop") are posted.
//
// Closing the screen destroys it, releases its movie, then calls the
// completion; the holder may be shown again afterwards. Main thread only;
// the sounds go through the loading screen's hooks (`LevelLoadingHooks`).
#ifndef ZANVIL_FRONTEND_LOADING_LEVEL_LOAD_SCREEN_H_
#define ZANVIL_FRONTEND_LOADING_LEVEL_LOAD_SCREEN_H_

#include <cstdint>

#include "frontend/loading/fe_level_loading.h"

struct LevelLoadScreen {
  // Above the HUD and its dialogs; the screen takes the input while it shows.
  FeScreenSlot slot{nullptr, 3, 0};
  FeDelegate completion;
  uint8_t withSound = 0;

  FeLevelLoading* Screen() const { return static_cast<FeLevelLoading*>(slot.screen); }

  // Replaces a screen the holder still shows. `proceedExits`: the proceed
  // button closes the screen.
  static void Show(LevelLoadScreen* holder, FeDelegate completion, bool proceedExits, bool withSound);
  // Nothing happens when the holder shows no screen. `postStop`: the stop
  // sound is posted here (when the holder's sound flag is set); a caller
  // that posts it itself passes false.
  static void Close(LevelLoadScreen* holder, bool postStop = true);
};

#endif  // ZANVIL_FRONTEND_LOADING_LEVEL_LOAD_SCREEN_H_
