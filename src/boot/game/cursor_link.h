// The pointer cursor in the game program: the cursor screen goes up when a
// level is in and comes down with it; the cursor query reads the HUD's
// state from the in-level menu host, the storage client's message and the
// front end's screen slots; the mode icon goes to the cursor movie. The
// summary says whether the cursor screen was shown and drawn.
//
// The autosave-mode tasks of the presentation commands run over the storage
// client. The autosave icon shows while a save operation of the front end's
// storage tasks has the save store writing with autosave on; the summary
// says how often it showed.
//
// Main thread only.
#ifndef ZANVIL_BOOT_GAME_CURSOR_LINK_H_
#define ZANVIL_BOOT_GAME_CURSOR_LINK_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class MenuInputHost;

void InstallCursorLink(MenuInputHost* menu);
void RemoveCursorLink();
// The level is in: the cursor screen replaces the current pop-up screen.
void ShowLevelCursor();
// The level goes: the cursor screen goes with it.
void HideLevelCursor();
// The level-loading screen shows: the HUD-start latch, which keeps the
// pointer live while the HUD has been up in the level, falls.
void ClearHudStartLatch();
void SendModeIconToCursor(const char* colour, const char* icon);
void PrintCursorSummary();
// The presentation commands' storage tasks: the autosave-mode tasks over the
// storage client (kinds 0 to 2); other kinds are not made.
bool CreateStorageCommandTask(int32_t kind);

namespace AutosaveIcon {
// The autosave icon on its own, over the boot's screens, as the language is
// chosen: the player learns it before any save is written. It stays while
// the boot checks the save device (the check starts right after), then goes,
// and `done` runs. A second call while it is up only replaces `done`.
void Show(FeDelegate done);
}  // namespace AutosaveIcon

#endif  // ZANVIL_BOOT_GAME_CURSOR_LINK_H_
