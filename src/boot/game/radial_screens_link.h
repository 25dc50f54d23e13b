// The radial menu's screens that leave the level's building for a moment:
// "HintsTips" (the loading screen in its hints form, left with its proceed
// button), "PuzzleBrief" (the current puzzle's information popup),
// "SafetyTips" (the online safety text), "TermsPrivacy" (the terms of
// service and the privacy policy, connecting first when needed) and
// "TestUGP" (the test of the player's own puzzle). Each goes back to the
// HUD and the radial menu's page its action names when it ends. The message
// flow's online screens are answered here too.
//
// The run summary says which of these screens were shown and how each
// ended. Main thread only.
#ifndef ZANVIL_BOOT_GAME_RADIAL_SCREENS_LINK_H_
#define ZANVIL_BOOT_GAME_RADIAL_SCREENS_LINK_H_

#include <cstdint>
#include <functional>

struct RadialScreensHooks {
  std::function<bool()> hudShown;
  std::function<void(bool)> showHud;
  // Starts the test of the player's own puzzle from the level as it stands.
  std::function<void()> testUserPuzzle;
};

void InstallRadialScreensLink(RadialScreensHooks hooks);
void RemoveRadialScreensLink();

// The radial actions answered here (16, 25, 29, 35, 42).
bool RadialScreensLinkHasScreen(int32_t action);
// Opens the action's screen; `reopen(page)` runs once it has gone.
// `leaveHud` leaves the HUD for the actions that do so themselves.
void RadialScreensLinkOpenScreen(int32_t action, std::function<void(int32_t page)> reopen,
                                 const std::function<void()>& leaveHud);

// "zanvil: summary: radial screens: ..." (nothing when none was shown).
void PrintRadialScreensSummary();

#endif  // ZANVIL_BOOT_GAME_RADIAL_SCREENS_LINK_H_
