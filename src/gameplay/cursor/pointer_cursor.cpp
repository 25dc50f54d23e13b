/*
 * Connects the cursor movie to the input system and to the facts a host reports. Show builds the
 * screen, puts it in the active pop-up slot and records it in gScreen, which the input callback
 * and the mode icon address; the screen's destructor clears that pointer again. The input system
 * asks PointerSuppressed and reports a change to PointerSuppressedChanged, which ends in a call
 * into the movie. The autosave task and its screen point at each other, and whichever is destroyed
 * first clears the other's pointer.
 */
#include "gameplay/cursor/pointer_cursor.h"

#include <string>
#include <vector>

#include "framework/input/pointer/pointer.h"

namespace {

CursorFacts NoCursorFacts() { return CursorFacts(); }
AutosaveFacts NoAutosaveFacts() { return AutosaveFacts(); }

// Both members hold a callable function at all times, since the setter replaces null with the
// defaults, so they are called without a check.
PointerCursorHooks gHooks{NoCursorFacts, NoAutosaveFacts};
PointerCursorScreen* gScreen = nullptr;

// The input system's two callbacks: the drawn pointer shows while the
// cursor query answers true, and each change hides or shows it in the movie.
bool PointerSuppressed(int32_t player) { return !CursorQuery(player, gHooks.cursorFacts()); }
void PointerSuppressedChanged(int32_t, bool suppressed) { PointerCursor::SetHidden(gScreen, suppressed); }

}  // namespace

PointerCursorScreen::PointerCursorScreen(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {}

PointerCursorScreen::~PointerCursorScreen() {
  // The task outlives the screen in the task handler; it must not reach the
  // movie the screen releases.
  if (autosaveTask != nullptr) {
    autosaveTask->mMovie = nullptr;
    autosaveTask->owner = nullptr;
    autosaveTask->finished = true;
  }
  // A screen made by Build alone is not recorded, so only the recorded one may clear the pointer.
  if (gScreen == this) gScreen = nullptr;
}

bool AutosaveIconWanted(const AutosaveFacts& f) {
  return f.operationExists && f.autosaveOn && (f.step == 4 || f.step == 7) && !f.finished && !f.messageShown;
}

AutosaveIconTask::~AutosaveIconTask() {
  if (owner != nullptr) owner->autosaveTask = nullptr;
}

void AutosaveIconTask::Step() {
  const bool wanted = AutosaveIconWanted(gHooks.autosaveFacts());
  // The stored state changes only together with a call, so a step with the same answer sends
  // nothing.
  if (wanted != shown && mMovie != nullptr) {
    InvokeMovie(mMovie, wanted ? "_level1.ShowAutosaveIcon" : "_level1.HideAutosaveIcon");
    shown = wanted;
  }
}

// The first fact that applies decides. With value 0, an existing HUD screen answers false even
// while a tutorial box would allow the cursor.
bool CursorQuery(int32_t value, const CursorFacts& f) {
  if (value > 0 || f.hudStartLatch) return true;
  if (f.hudScreenExists) return false;
  if (f.storageMessage) return f.storageMessageAllowsCursor;
  if (f.tutorialBoxActive) return f.tutorialBoxAllowsCursor;
  return !f.dialogOpen && f.frontEndHoldsScreen;
}

void SetPointerCursorHooks(const PointerCursorHooks& hooks) {
  gHooks.cursorFacts = hooks.cursorFacts ? hooks.cursorFacts : NoCursorFacts;
  gHooks.autosaveFacts = hooks.autosaveFacts ? hooks.autosaveFacts : NoAutosaveFacts;
}

namespace PointerCursor {

PointerCursorScreen* Build() {
  MovieSlot* movie = LoadScreenMovie("PointerCursor.gfx");
  auto* screen = new PointerCursorScreen(movie);
  Pointer& pointer = Pointer::Get();
  pointer.is_suppressed = &PointerSuppressed;
  pointer.suppressed_changed = &PointerSuppressedChanged;
  if (screen->HasMovie()) {
    screen->autosaveTask = Presentation::CreateScreenTask<AutosaveIconTask>(movie);
    if (screen->autosaveTask != nullptr) screen->autosaveTask->owner = screen;
  }
  return screen;
}

PointerCursorScreen* Show() {
  FeScreenSlot& popup = ActivePopupScreenSlot();
  // The old pop-up goes first: if it is a cursor screen, its destructor clears gScreen before the
  // new one is stored below.
  if (popup.screen != nullptr) ReleaseScreen(&popup.screen);
  PointerCursorScreen* screen = Build();
  SetActivePopupScreen(screen);
  gScreen = screen;
  if (screen->HasMovie()) screen->GetMovieSlot()->flags |= kMovieDisplayPassAdvance | kMovieInputAnyFocus;
  return screen;
}

PointerCursorScreen* Screen() { return gScreen; }

void SetState(PointerCursorScreen* screen, const char* colour, bool visible) {
  if (screen == nullptr) return;
  screen->Invoke("_root.SetCursorState", "%d %s %s %b",
                 {MovieValue::Number(0), MovieValue::String(colour != nullptr ? colour : ""),
                  MovieValue::String("Pointer"), MovieValue::Bool(visible)});
}

void SetImage(PointerCursorScreen* screen, const char* image) {
  if (screen == nullptr) return;
  screen->Invoke("_root.SetCursorImage", "%d %s",
                 {MovieValue::Number(0), MovieValue::String(image != nullptr ? image : "")});
}

void SetHidden(PointerCursorScreen* screen, bool hidden) {
  if (screen == nullptr) return;
  screen->Invoke(hidden ? "_root.HideCursor" : "_root.ShowCursor", "%d", {MovieValue::Number(0)});
}

void ShowModeIcon(const char* colour, const char* icon) {
  const bool named = icon != nullptr && icon[0] != '\0';
  SetState(gScreen, colour, named);
  SetImage(gScreen, named ? icon : "");
}

void Release() {
  FeScreenSlot& popup = ActivePopupScreenSlot();
  // The slot may hold another pop-up by now, and that one must stay.
  if (gScreen == nullptr || popup.screen != gScreen) return;
  ReleaseScreen(&popup.screen);
}

}  // namespace PointerCursor
