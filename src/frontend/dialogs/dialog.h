// The one shared dialog: a title, a message and up to four answer keys
// shown in the dialog slot, the chosen answer (0, 1, or -1 when cancelled)
// reported to the caller once the movie has played its outro, and an
// optional timer that fires every N milliseconds while the dialog is open.
//
// YES/NO prompts: the answer handed to a result delegate is the index of
// the pressed button, and the two dialog movies number their buttons in the
// order of the answer keys. Prompts list their keys in whatever order their
// screen wants, so an answer index alone does not say "yes": every prompt
// decides with `DialogAnsweredYes`, which reads the key of the answer, and
// acts only on "$GUI_YES".
//
// A one-button dialog (an information message and its OK) takes an accept
// or back pressed from the moment it is shown, or from the choice that asked
// for it (`ExpectDialog`), even while its movie does not take keys yet
// (its intro); a press still held from before does not count. While shown,
// a dialog holds the game's dialog-active byte, so no press meant for it
// reaches the level behind.
//
// Only one dialog exists at a time. Showing a new one while another is open
// releases the old one and tells its caller -1 (cancelled), so nobody waits
// for an answer that cannot come. `CancelDialog` without a dialog does
// nothing. Main thread only.
#ifndef ZANVIL_FRONTEND_DIALOGS_DIALOG_H_
#define ZANVIL_FRONTEND_DIALOGS_DIALOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

class FeDialog;

struct DialogTimerDelegate {
  void (*function)(void* context, FeDialog* dialog) = nullptr;
  void* context = nullptr;
};

// The defaults are the HUD's own dialog: small, HUD-styled, on focus level 1,
// without a timer.
struct DialogOptions {
  int32_t width = 320;  // carried for the callers; the movies size themselves
  int32_t height = 180;
  bool hudStyle = true;
  bool large = false;
  bool alternativePrompts = false;
  int32_t focusLevel = 1;
  DialogTimerDelegate timer;
  int32_t timerPeriodMs = 0;  // 0: no timer

  static DialogOptions Default(DialogOptions* options);
};

// Done when the accept or the back button is pressed after having been
// seen released, so a press still held from the screen before does not
// count. Reads the buttons through `SetFreshPressReader`.
class FreshPressTask : public Presentation::Task {
 public:
  bool Update() override;
  // Starts one on the task handler with `done` as its completion; null
  // when the handler could not take it.
  static FreshPressTask* Start(FeDelegate done);
  // The owner goes first: the task ends without calling it.
  void Detach();
  // Watches one update: the buttons seen up, then down again.
  void Watch();

  bool released = false;
  bool pressed = false;
};

// Whether the player's accept or back button is down (held or pressed this
// update); the HUD screens' host installs it. Null: never down.
void SetFreshPressReader(bool (*down)());

// The player's choice asks for a dialog that comes a few updates later (a
// radial menu's item runs at the next update): an accept or back pressed
// from now on is kept for a one-button dialog shown within that time, as
// if pressed on it. A dialog of more buttons, or none within the time,
// drops it.
void ExpectDialog();
// For a screen of one button that keeps its own fresh press (`task`, just
// started as it shows): the press since the choice becomes the task's, as
// a one-button dialog's. Nothing when no choice is waiting.
void TakeExpectedPress(FreshPressTask* task);

constexpr int32_t kDialogCancelled = -1;
constexpr int32_t kMaxDialogTexts = 6;

// Title key, message key, then 0 to 4 answer keys.
using DialogTexts = std::vector<const char*>;

class FeDialog : public FeScreen {
 public:
  static FeDialog* Create(const DialogOptions& options, FeResultDelegate result, const DialogTexts& texts);
  ~FeDialog() override;

  // The movie a dialog of these texts and options shows.
  static const char* MovieFor(const DialogOptions& options, int32_t textCount);
  // Sets "$DialogMessage" to the key's text with `number` and refreshes it.
  static void SetMessageNumber(int32_t number, FeDialog* dialog, const char* key);

  int32_t Answer() const { return mAnswer; }
  Presentation::DialogTimerTask* TimerTask() const { return mTimerTask; }
  // Reports the answer to the dialog's result delegate (focus released).
  void Finish(int32_t answer);

 private:
  FeDialog(MovieSlot* slot, FeResultDelegate result);
  static void OnButton0(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);
  static void OnButton1(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);
  static void OnTimerGone(void* dialog);
  static void OnTimer(void* dialog, void* self);
  void Press(int32_t answer);
  static void OnEarlyPress(void* dialog);

  bool mOutro = false;
  FreshPressTask* mEarlyPress = nullptr;
  FeResultDelegate mResult;
  int32_t mAnswer = kDialogCancelled;
  Presentation::DialogTimerTask* mTimerTask = nullptr;
  DialogTimerDelegate mTimer;
};

FeDialog* ShowDialog(FeResultDelegate result, const DialogTexts& texts, const DialogOptions& options);
void CancelDialog();
bool IsDialogShown();
FeDialog* CurrentDialog();

// The answer key of `answer` in the dialog answered last (valid inside its
// result delegate and until the next dialog); null for -1 or a missing key.
const char* DialogAnswerKey(int32_t answer);
bool DialogAnsweredYes(int32_t answer);

// The Game's dialog-active byte lives in gameplay; the start-up installs
// the setter.
void SetDialogActiveHook(void (*hook)(bool active));

#endif  // ZANVIL_FRONTEND_DIALOGS_DIALOG_H_
