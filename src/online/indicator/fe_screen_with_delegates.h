// The base of the online popups (the rating screen, the snapshot choice
// popup): the screen on its movie, four result delegates (empty at first)
// and a cleared result word. Building one switches both online indicators
// off and makes the popup the indicator's current popup: while it lives the
// corner indicator is shown through the popup movie's
// "SetOnlineIndicatorVisible", and the loading message is left to the
// indicator module's own movie. Destroying it hands the indicators back.
//
// Main thread only. Without an indicator module nothing is switched or
// handed over; a popup destroyed after another took over leaves that one's
// hook in place.
#ifndef ZANVIL_ONLINE_INDICATOR_FE_SCREEN_WITH_DELEGATES_H_
#define ZANVIL_ONLINE_INDICATOR_FE_SCREEN_WITH_DELEGATES_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeScreenWithDelegates : public FeScreen {
 public:
  FeScreenWithDelegates(MovieSlot* slot, const FeScreenEvent* first, const FeScreenEvent* last);
  ~FeScreenWithDelegates() override;

  FeDelegate mResultDelegates[4];
  int32_t mResult = 0;

 private:
  static void OnIndicatorChange(void* context, int element, bool wanted, bool* handled);
};

#endif  // ZANVIL_ONLINE_INDICATOR_FE_SCREEN_WITH_DELEGATES_H_
