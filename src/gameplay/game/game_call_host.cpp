/*
 * Turns calls from the interface movies into calls on the Game, the controller host and three
 * replaceable platform hooks. The screen-size hook feeds the aspect ratio, which in turn decides
 * the wide-screen class and the safe area. Chain events instead collect as bits in one shared word
 * until its reader clears them.
 */
#include "gameplay/game/game_call_host.h"

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_update.h"
#include "framework/locale/locale.h"
#include "gameplay/audio_events/game_audio_events.h"

namespace {

const char* NoLanguage() { return ""; }
bool NoScreenSize(int32_t*, int32_t*) { return false; }
SafeZone WholeStage(float) {
  SafeZone zone;
  zone.right = 640.0f;
  zone.bottom = 360.0f;
  return zone;
}

// No member is ever null: it starts with the defaults and the setter swaps them in for null, so
// callers need no check.
GameCallPlatformHooks gHooks{NoLanguage, NoScreenSize, WholeStage};

}  // namespace

void SetGameCallPlatformHooks(const GameCallPlatformHooks& hooks) {
  gHooks.languageCode = hooks.languageCode ? hooks.languageCode : NoLanguage;
  gHooks.screenSize = hooks.screenSize ? hooks.screenSize : NoScreenSize;
  gHooks.safeZone = hooks.safeZone ? hooks.safeZone : WholeStage;
}

uint32_t& ChainDisplayFlags() {
  static uint32_t flags = 0;
  return flags;
}

void GameCallHost::ChainEvent(const std::string& event) {
  constexpr int32_t kPipsCountedAudioEvent = 62;
  if (event == "PipCountFinished") {
    // Or-ing keeps bits from earlier events that have not been read yet; an unknown event name
    // changes nothing.
    ChainDisplayFlags() |= kChainPipsCounted;
    mGame.PlayAudioEvent(kPipsCountedAudioEvent);
  } else if (event == "ShowFinished") {
    ChainDisplayFlags() |= kChainShowFinished;
  } else if (event == "CloseFinished") {
    ChainDisplayFlags() |= kChainCloseFinished;
  }
}
// Without the leading :: the member would be found first and call itself endlessly.
void GameCallHost::PlaySoundByName(const std::string& name) { ::PlaySoundByName(name.c_str()); }

SafeZone GameCallHost::GetSafeZone() { return gHooks.safeZone(AspectRatio()); }

void GameCallHost::ShowToolTip(const ToolTipRequest& r) {
  mGame.ShowToolTip(r.x, r.y, r.width, r.height, r.direction.c_str(), r.textKey.c_str(), r.secondText.c_str(),
                    r.flag);
}

bool GameCallHost::RunningUnderMacWrapper() { return GetControllerHost().is_running_under_mac_wrapper(); }
bool GameCallHost::MouseButtonsSwapped() { return GetControllerHost().mouse_buttons_swapped(); }
bool GameCallHost::LeftHandedKeyboard() { return ::LeftHandedKeyboard() != 0; }

std::string GameCallHost::LanguageCode() {
  const char* code = gHooks.languageCode();
  // A hook may return null, from which a std::string must not be built.
  return code ? code : "";
}

float GameCallHost::AspectRatio() {
  int32_t width = 0, height = 0;
  if (!gHooks.screenSize(&width, &height) || width <= 0 || height <= 0) return 16.0f / 9.0f;
  // The casts keep the fraction: 1920 by 1080 gives about 1.78, where integer division would give
  // 1.
  return static_cast<float>(width) / static_cast<float>(height);
}

bool GameCallHost::WideScreenClass() { return GetAspectRatioClass(AspectRatio()) == 1; }
