#include "gameplay/game/game_call_host.h"

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_update.h"

void GameCallHost::ShowToolTip(const ToolTipRequest& r) {
  mGame.ShowToolTip(r.x, r.y, r.width, r.height, r.direction.c_str(), r.textKey.c_str(), r.secondText.c_str(),
                    r.flag);
}

bool GameCallHost::RunningUnderMacWrapper() { return GetControllerHost().isRunningUnderMacWrapper(); }
bool GameCallHost::MouseButtonsSwapped() { return GetControllerHost().mouseButtonsSwapped(); }
bool GameCallHost::LeftHandedKeyboard() { return ::LeftHandedKeyboard() != 0; }
