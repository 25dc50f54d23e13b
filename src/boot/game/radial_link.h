// The radial and context menus as the game program runs them. The menu
// manager talks to the HUD movie and to the HUD's level 6; here level 6 is
// two movies of the kit: "RadialMenu.gfx" for the ring of a radial page and
// "ContextMenu.gfx" for a creation mode's context menu, both loaded when the
// HUD movie is asked to load its radial menu. Their contracts answer the
// menu's requests with members bound here, which play the part of the menu
// movie's own script: report that it loaded, that it is ready once it has
// its contents, that it opened and closed (showing and hiding itself), and,
// when a button is pressed, the identifier of the item shown on it. Those
// reports reach the game on the next frame through the movies' external
// calls, as a movie's would.
//
// The in-level menu input reaches the menu through the functions below; the
// front end's call host through `RadialCallHooks`; the placement mode's
// context menu through the `RadialContext...` functions. The actions that
// leave the HUD (prompts, mode information) run through the front end's
// radial actions; the screens the game does not have yet are refused.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_RADIAL_LINK_H_
#define ZANVIL_BOOT_GAME_RADIAL_LINK_H_

#include <cstdint>
#include <functional>

#include "frontend/calls/frontend_calls.h"

struct MovieSlot;
struct RadialMenuItem;

// What the menu's actions need of the running level.
struct RadialLevelHooks {
  std::function<MovieSlot*()> hud;  // the HUD's main movie, null while no HUD is up
  std::function<bool()> hudShown;
  std::function<void(bool)> showHud;  // shows the HUD screen or leaves it
  std::function<const char*()> levelName;
  std::function<void()> resetWorld;
  std::function<void()> reloadLevelState;
  // The reset of "Home": its splash screen over the restore.
  std::function<void()> startResetFlow;
};

void InstallRadialLink(RadialLevelHooks hooks);
void RemoveRadialLink();
// Once per frame after the movies advanced: the menu movies' reports.
void AdvanceRadialLink();
// The level is left or the HUD screen has gone: the menu movies go with it.
void ReleaseRadialMovies();
// A new HUD screen is up: its "LoadRadialMenu" is answered from now on.
void BindRadialMenuToHud();

RadialMenuHooks RadialCallHooks();

// The context action (1 rotate, 2 flip ...) last chosen in the context
// menu now up; 0 when none was or the menu is shut.
int32_t RadialLastContextAction();

// The menu input's radial half.
int32_t RadialLinkState();
int32_t RadialLinkPage();
void RadialLinkClose();
void RadialLinkOpen(int32_t page);
void RadialLinkAccept();
void RadialLinkCommand(const char* command);

// The placement mode's context menu.
bool RadialContextPageOpen();
void RadialContextRequest();
void RadialContextSend(const RadialMenuItem* items, int32_t count);
void RadialContextFade(bool in);

// One line for the run's summary: what the menus showed and carried out.
void PrintRadialSummary();

#endif  // ZANVIL_BOOT_GAME_RADIAL_LINK_H_
