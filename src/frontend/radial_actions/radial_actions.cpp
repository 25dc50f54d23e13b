/*
 * Turns the number of a chosen radial menu action into a yes/no prompt, a help dialog or a screen
 * opened by the host. Run only starts things: a dialog's outcome arrives later in one of the
 * callbacks, which gets the host back as its context, so the host must outlive the dialog. The
 * callbacks carry out a confirmed reset and return to the HUD, or reopen the menu when the player
 * declines.
 */
#include "frontend/radial_actions/radial_actions.h"

#include <cctype>

#include "frontend/dialogs/dialog.h"

namespace {

constexpr int32_t kPageMain = 3;
constexpr int32_t kPageModeInfo = 6;
constexpr int32_t kPageHelp = 7;

// Both strings must be non-null. The cast keeps characters above 127 from reaching tolower as
// negative values, which is undefined. The final comparison holds only if both strings ended
// together: "Home" against "Homes" leaves '\0' and 's', so it is false.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

RadialActionHost& H(void* context) { return *static_cast<RadialActionHost*>(context); }

void BackToHud(RadialActionHost& host) {
  host.ShowHud();
  host.StopPlay();
}

// Used after a "no": the menu is built and loaded at once, so the player lands on the given page
// again.
void Reopen(RadialActionHost& host, int32_t page) {
  BackToHud(host);
  host.BuildMenu(page);
  host.LoadMenu();
}

void OnModeInfoClosed(void* context, int32_t) {
  RadialActionHost& host = H(context);
  BackToHud(host);
  // The menu is built again, not loaded: it opens when the player asks.
  host.BuildMenu(host.PaintModeCurrent() ? kPageModeInfo : kPageHelp);
}

void OnResetPuzzle(void* context, int32_t answer) {
  RadialActionHost& host = H(context);
  if (!DialogAnsweredYes(answer)) return Reopen(host, kPageMain);
  host.ResetWorld();
  BackToHud(host);
}

// Declining returns to the help page, where the other three prompts return to the main page.
void OnRedoTutorial(void* context, int32_t answer) {
  RadialActionHost& host = H(context);
  if (!DialogAnsweredYes(answer)) return Reopen(host, kPageHelp);
  host.RestartTutorial();
  host.ResetWorld();
  BackToHud(host);
}

void OnResetWorld(void* context, int32_t answer) {
  RadialActionHost& host = H(context);
  if (!DialogAnsweredYes(answer)) return Reopen(host, kPageMain);
  // The comparison ignores case, so "HOME" takes this branch too. Home has its own reset request;
  // any other level has its state reloaded.
  if (EqualNoCase(host.LevelName(), "Home")) {
    host.RequestHomeReset();
  } else {
    host.ReloadLevelState();
  }
  BackToHud(host);
}

void OnResetPainting(void* context, int32_t answer) {
  RadialActionHost& host = H(context);
  if (!DialogAnsweredYes(answer)) return Reopen(host, kPageMain);
  host.RequestPaintReset();
  BackToHud(host);
}

// Returns false with no dialog shown if the HUD task cannot be cancelled. True means the question
// was put, not that it was answered yes; done receives the answer.
bool Prompt(RadialActionHost& host, void (*done)(void*, int32_t), const char* title, const char* body) {
  if (!host.CancelHudTask()) return false;
  ShowDialog({done, &host}, {title, body, "$GUI_YES", "$GUI_NO"}, DialogOptions());
  return true;
}

bool ModeHelp(RadialActionHost& host, const char* title, const char* body) {
  if (!host.CancelHudTask()) return false;
  // Its one button takes an accept pressed as soon as it shows (or since
  // the choice that asked for it), before its movie takes keys.
  ShowDialog({&OnModeInfoClosed, &host}, {title, body, "$GUI_OK"}, DialogOptions());
  return true;
}

// Actions whose screen may open only after the HUD task is cancelled. Others, such as 16 or 24,
// open without that step.
bool NeedsHudClosed(int32_t action) {
  switch (action) {
    case 13:
    case 14:
    case 15:
    case 17:
    case 18:
    case 23:
    case 28:
    case 35:
    case 36:
    case 42:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace RadialActions {

// Returns false when nothing was opened, be it an unknown action, a missing screen or a HUD task
// that would not cancel.
bool Run(int32_t action, RadialActionHost& host) {
  switch (action) {
    case 19:
      return Prompt(host, &OnResetPuzzle, "$RAD_RESET_PUZZLE_TITLE", "$RAD_RESET_PUZZLE_BODY");
    case 20:
      return Prompt(host, &OnRedoTutorial, "$RAD_RESET_PUZZLE_TUT_TITLE", "$RAD_RESET_PUZZLE_TUT_BODY");
    case 21:
      return Prompt(host, &OnResetWorld, "$RAD_RESET_WORLD_TITLE", "$RAD_RESET_WORLD_BODY");
    case 22:
      return Prompt(host, &OnResetPainting, "$RAD_RESET_PAINTING_TITLE", "$RAD_RESET_PAINTING_BODY");
    case 30:
      return ModeHelp(host, "$GUI_MODE_TITLE_UGP", "$GUI_MODE_BODY_UGP");
    case 31:
      return ModeHelp(host, host.ModeTitleKey(), host.ModeBodyKey());
    case 37: {
      const int32_t mode = host.GameMode();
      // Modes 1, 4 and 5 get the online text; mode 2, for example, gets the local one.
      const bool online = mode == 1 || mode == 4 || mode == 5;
      return ModeHelp(host, "$GUI_MODE_TITLE_CREATION",
                      online ? "$GUI_MODE_BODY_CREATION" : "$GUI_MODE_BODY_LOCAL_CREATION");
    }
    case 38:
      return ModeHelp(host, "$GUI_MODE_TITLE_TESTINGUGP", "$GUI_MODE_BODY_TESTINGUGP");
    case 41:
      return ModeHelp(host, "$GUI_MODE_TITLE_SOLUTIONREPLAY", "$GUI_MODE_BODY_SOLUTIONREPLAY");
    default:
      break;
  }
  // What passes here is 13 to 18, 23 to 29, 35, 36, 39, 40 and 42; the other numbers in the range
  // were handled above or are 32 to 34.
  if (action < 13 || action > 42 || (action >= 32 && action <= 34)) return false;
  // Without the screen the HUD stays: leaving it would strand the player.
  if (!host.HasScreen(action)) return false;
  // Checked after HasScreen, so the HUD task is not cancelled for a screen that does not exist.
  if (NeedsHudClosed(action) && !host.CancelHudTask()) return false;
  host.OpenScreen(action);
  return true;
}

}  // namespace RadialActions
