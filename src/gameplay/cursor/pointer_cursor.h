// The game's own mouse pointer: the interface movie "PointerCursor.gfx",
// shown as the active pop-up screen above everything, draws the pointer,
// the current creation mode's icon beside it and the autosave icon (a small
// animation while the game saves).
//
// `PointerCursor::Show` replaces the current pop-up screen with the cursor
// screen; the calls below address the cursor movie by method name and do
// nothing on a screen without a loaded movie. The input system decides
// whether the drawn pointer shows through two callbacks: the cursor query
// (`CursorQuery`, over the facts a host reports) and the show/hide
// notification, which hides or shows the pointer in the movie. The
// autosave-icon task shows the icon while the storage system writes an
// autosave and sends each change once.
//
// Main thread only. Without a facts source the query answers from an empty
// set of facts (no HUD, no dialog, no screen held) and the autosave icon is
// never wanted.
#ifndef ZANVIL_GAMEPLAY_CURSOR_POINTER_CURSOR_H_
#define ZANVIL_GAMEPLAY_CURSOR_POINTER_CURSOR_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

class AutosaveIconTask;

class PointerCursorScreen : public FeScreen {
 public:
  explicit PointerCursorScreen(MovieSlot* slot);
  ~PointerCursorScreen() override;
  AutosaveIconTask* autosaveTask = nullptr;
};

// What the storage system says about the save in progress.
struct AutosaveFacts {
  bool operationExists = false;  // the storage system's current operation task
  bool autosaveOn = false;       // in the storage client
  int32_t step = 0;              // the operation's step: 4 and 7 write
  bool finished = false;
  bool messageShown = false;  // the storage client shows a message
};
// The icon is wanted while an autosave writes and no message is up.
bool AutosaveIconWanted(const AutosaveFacts& facts);

class AutosaveIconTask : public Presentation::ScreenTask {
 public:
  explicit AutosaveIconTask(MovieSlot* cursorMovie) : ScreenTask(cursorMovie) {}
  // Lets its screen know it is gone.
  ~AutosaveIconTask() override;
  void Step() override;
  PointerCursorScreen* owner = nullptr;
};

// What the cursor query reads of the game and the front end.
struct CursorFacts {
  bool hudStartLatch = false;  // the HUD flow showed the HUD since the last level-loading screen
  bool hudScreenExists = false;
  bool storageMessage = false;             // the storage client has a message ...
  bool storageMessageAllowsCursor = true;  // ... and whether its state lets the pointer show
  bool dialogOpen = false;
  bool frontEndHoldsScreen = false;
  bool tutorialBoxActive = false;
  bool tutorialBoxAllowsCursor = false;
};
bool CursorQuery(int32_t value, const CursorFacts& facts);

struct PointerCursorHooks {
  CursorFacts (*cursorFacts)() = nullptr;
  AutosaveFacts (*autosaveFacts)() = nullptr;
};
// Null members take the defaults (no facts).
void SetPointerCursorHooks(const PointerCursorHooks& hooks);

namespace PointerCursor {

// Destroys the current pop-up screen (releasing its movie), builds the
// cursor screen, makes it the active pop-up screen and marks its movie to
// advance in the display pass and take input at any focus level.
PointerCursorScreen* Show();
// Loads "PointerCursor.gfx" (level 0, flags 1), builds the screen on it,
// installs the pointer callbacks and creates the autosave-icon task; the
// screen is built without a movie when the movie does not load.
PointerCursorScreen* Build();
// The screen `Show` made, while it is the active pop-up screen.
PointerCursorScreen* Screen();
void SetState(PointerCursorScreen* screen, const char* colour, bool visible);
void SetImage(PointerCursorScreen* screen, const char* image);
void SetHidden(PointerCursorScreen* screen, bool hidden);
// The mode icon: the state with the colour (visible when the icon has a
// name), then the image.
void ShowModeIcon(const char* colour, const char* icon);
// Destroys the cursor screen if it is the current pop-up screen.
void Release();

}  // namespace PointerCursor

#endif  // ZANVIL_GAMEPLAY_CURSOR_POINTER_CURSOR_H_
