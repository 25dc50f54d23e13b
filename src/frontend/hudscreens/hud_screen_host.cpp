/*
 * Holds the one host that the HUD screens ask about the game. It starts as a plain base object
 * whose methods do nothing, so HudHost() can be called before a host is installed and after it is
 * removed. An installed host is not owned and must live until it is replaced.
 */
#include "frontend/hudscreens/hud_screen_host.h"

#include "frontend/dialogs/dialog.h"

namespace {
HudScreenHost gNoHost;
HudScreenHost* gHost = &gNoHost;

// Looks up the current host at each call, so the registered reader keeps working when the host
// changes.
bool AcceptOrBackDown() { return gHost->AcceptDown() || gHost->BackDown(); }
}  // namespace

void HudScreenHost::PlayGameAudioEvent(int32_t) {}
bool HudScreenHost::HudExists() { return false; }
void HudScreenHost::LeaveHud() {}
void HudScreenHost::ShowHudAgain() {}
MovieSlot* HudScreenHost::HudMovie() { return nullptr; }
bool HudScreenHost::AcceptDown() { return false; }
bool HudScreenHost::BackDown() { return false; }
int32_t HudScreenHost::ControlScheme() { return 0; }
void HudScreenHost::StoreControlScheme(int32_t) {}
void HudScreenHost::MarkStorageChanged() {}
bool HudScreenHost::StorageExists() { return false; }
std::u16string HudScreenHost::ProfileLabel() { return {}; }
std::array<float, 5> HudScreenHost::ActivityShares() { return {}; }
int32_t HudScreenHost::LevelSparkCount(const char*) { return 0; }
int32_t HudScreenHost::CompletedPuzzles(uint32_t) { return 0; }
int32_t HudScreenHost::ChainState(uint32_t) { return 0; }

void SetHudScreenHost(HudScreenHost* host) {
  gHost = host != nullptr ? host : &gNoHost;
  // The presses that screens and dialogs keep are the host's buttons.
  SetFreshPressReader(&AcceptOrBackDown);
}
HudScreenHost& HudHost() { return *gHost; }
