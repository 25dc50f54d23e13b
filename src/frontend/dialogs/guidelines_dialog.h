// The storage dialogs driven by the memory-card layer: the guidelines
// dialog that shows the layer's current message with 0 to 3 options, and
// the message update that refreshes its texts whenever the message changes.
//
// A text only reaches the movie when it changed, so repeated updates of the
// same message send no text again. Main thread only. Bad input: an option
// count outside 0 to 3 selects no movie; a missing layer leaves the buttons
// without effect.
#ifndef ZANVIL_FRONTEND_DIALOGS_GUIDELINES_DIALOG_H_
#define ZANVIL_FRONTEND_DIALOGS_GUIDELINES_DIALOG_H_

#include <cstdint>

#include "framework/storage/plimmc_iface.h"
#include "frontend/screens/fe_screen.h"

class FeGuidelinesDialog : public FeScreen {
 public:
  static FeGuidelinesDialog* Create(FeDelegate exit, StorageSystem::PlimmcIface* layer);
  static const char* MovieFor(int32_t optionCount);

  StorageSystem::PlimmcIface* Layer() const { return mLayer; }
  const char16_t* FallbackText() const { return mFallback; }
  bool Idle() const { return mIdle; }

 private:
  FeGuidelinesDialog(MovieSlot* slot, StorageSystem::PlimmcIface* layer);
  static void OnButton(FeScreen* screen, int32_t count, int32_t option);
  static void OnIdle(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);

  StorageSystem::PlimmcIface* mLayer;
  char16_t mFallback[2] = {u' ', 0};
  bool mIdle = true;
};

namespace FeStorageMessage {
// Brings the screen's texts up to the layer's current message.
void Show(FeGuidelinesDialog* screen);
}  // namespace FeStorageMessage

#endif  // ZANVIL_FRONTEND_DIALOGS_GUIDELINES_DIALOG_H_
