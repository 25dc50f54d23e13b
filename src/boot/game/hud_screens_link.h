// The HUD's small screens in the game: the radial menu's "ControllerSetup"
// (the controller picture, through the message flow), "SwapKeyLayout" (the
// keyboard layout choice) and "MyProfile" (the profile statistics), each
// going back to the radial menu on its page when it ends; the solution
// offer of a contraption level after its fifth failed stop; and the
// coverflow's word that a thumbnail picture arrived. The screens' game
// facts (control scheme, profile save, activity shares, spark counts) are
// answered here.
//
// The run summary says which of these screens were shown and how each
// ended. Main thread only.
#ifndef ZANVIL_BOOT_GAME_HUD_SCREENS_LINK_H_
#define ZANVIL_BOOT_GAME_HUD_SCREENS_LINK_H_

#include <cstdint>
#include <functional>

struct MovieSlot;

struct HudScreensHooks {
  std::function<MovieSlot*()> hud;  // the HUD's main movie, null while none
  std::function<bool()> hudShown;
  std::function<void(bool)> showHud;
  std::function<void()> stopPlay;
};

void InstallHudScreensLink(HudScreensHooks hooks);
void RemoveHudScreensLink();

// The radial actions that open one of these screens (15, 28, 36).
bool HudScreensLinkHasScreen(int32_t action);
// Opens the action's screen; `reopen(page)` runs once it has gone.
void HudScreensLinkOpenScreen(int32_t action, std::function<void(int32_t page)> reopen);

// The contraption level's solution offer with the level's hint movie.
void AskContraptionSolution(const char* movie);

// "zanvil: summary: hud screens: ..." (nothing when none was shown).
void PrintHudScreensSummary();

#endif  // ZANVIL_BOOT_GAME_HUD_SCREENS_LINK_H_
