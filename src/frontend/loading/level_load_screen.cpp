#include "frontend/loading/level_load_screen.h"

#include <iterator>

#include "frontend/gfx/gfx_manager.h"

namespace {

// The screen's movie names the holder only through this record: one loading
// screen shows at a time.
LevelLoadScreen* g_shown = nullptr;

void CloseFromScreen(void* context) { LevelLoadScreen::Close(static_cast<LevelLoadScreen*>(context)); }

void OnEnableStartButton(FeScreen*, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0 && g_shown != nullptr) g_shown->withSound = 1;
}
const FeScreenEvent kHolderEvents[] = {{"EnableStartButton", &OnEnableStartButton}};

}  // namespace

void LevelLoadScreen::Show(LevelLoadScreen* holder, FeDelegate completion, bool proceedExits, bool withSound) {
  if (holder == nullptr) return;
  holder->completion = completion;
  holder->withSound = withSound ? 1 : 0;
  ReleaseScreen(&holder->slot.screen);
  FeLevelLoading* screen = FeLevelLoading::Create({&CloseFromScreen, holder}, proceedExits);
  if (screen != nullptr) {
    screen->BindEvents("_root", std::begin(kHolderEvents), std::end(kHolderEvents));
    // A movie takes the pointer only at the focus level it is drawn at: the
    // screen's own request is below this slot's level, which left its
    // buttons deaf to a real click.
    ScaleformGFxManager::RequestInputFocus(holder->slot.drawLevel, screen, __FILE__, __LINE__);
  }
  FeScreenSlot::Show(&holder->slot, screen);
  g_shown = holder;
  if (holder->withSound != 0 && FeLevelLoading::Hooks().playSound != nullptr)
    FeLevelLoading::Hooks().playSound("level_load_screen_start");
}

void LevelLoadScreen::Close(LevelLoadScreen* holder, bool postStop) {
  if (holder == nullptr || holder->slot.screen == nullptr) return;
  ReleaseScreen(&holder->slot.screen);
  if (g_shown == holder) g_shown = nullptr;
  const FeDelegate completion = holder->completion;
  holder->completion = FeDelegate();
  completion();
  if (postStop && holder->withSound != 0 && FeLevelLoading::Hooks().playSound != nullptr)
    FeLevelLoading::Hooks().playSound("level_load_screen_stop");
}
