#include "gameplay/game/game_call_host.h"

void GameCallHost::ShowToolTip(const ToolTipRequest& r) {
  mGame.ShowToolTip(r.x, r.y, r.width, r.height, r.direction.c_str(), r.textKey.c_str(), r.secondText.c_str(),
                    r.flag);
}
