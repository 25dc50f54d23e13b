// The two non-modal tutorial boxes: FeSubtitleBox (one line at a given
// height) and FeTutorialSideBox (a box at a fixed place on the left). The
// text goes to the movies through the dynamic string "$FeMessage" (its
// "$KEY" texts are translated by the string manager), cut to 63 characters.
// At most one box exists: showing a text while one is up replaces it at
// once, without its outro; `CloseTutorialBox` plays its outro and the box
// goes when the outro has ended, then the owner's delegate runs.
//
// The modal box, FeTutorialBox, shows one text of the tutorial message
// queue at a time: it holds the input focus and waits for a fresh press of
// the accept button (released once, then pressed), then plays its outro;
// once that has ended the queue shows its next text. A step offers its text
// every update; the queue answers "running" until the box has been closed,
// and "finished" once, on the next offer after that.
//
// Main thread only. A movie that fails to load leaves a box without a
// movie: nothing is drawn and it never ends by itself; the next show
// replaces it. Without a `TutorialBoxHost` the accept button reads as
// never pressed, so a modal box stays up.
#ifndef ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_
#define ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"

namespace Presentation {
class Task;
}

// What the modal box needs of the game: the accept button of the current
// pad and the sound of its closing.
class TutorialBoxHost {
 public:
  virtual ~TutorialBoxHost() = default;
  virtual bool AcceptDown() { return false; }
  virtual void PlayGameAudioEvent(int32_t event) { (void)event; }
};
// The host stays the caller's; null takes it away.
void SetTutorialBoxHost(TutorialBoxHost* host);

class FeTutorialTextBox : public FeScreen {
 public:
  explicit FeTutorialTextBox(MovieSlot* slot);
  ~FeTutorialTextBox() override;
  // The modal box's wait for the accept press (null for the other boxes
  // and once the press has come).
  Presentation::Task* mPressTask = nullptr;
  // The text the box put in "$FeMessage", a string other messages share.
  std::u16string mMessage;

 private:
  static void OnOutroEnd(FeScreen* screen, MovieValue* result, const MovieValue* args, int32_t count);
};

struct FeTutorialBox {
  // The game audio event played when the player closes the box.
  static constexpr int32_t kCloseSound = 81;
  // Takes the input focus (level 1) until the box goes; the press task
  // starts on the presentation task handler.
  static FeTutorialTextBox* Create(FeDelegate delegate, const char* text, int32_t y);
};

struct FeSubtitleBox {
  static FeTutorialTextBox* Create(FeDelegate delegate, const char* text, int32_t y, bool showPrompt);
};

struct FeTutorialSideBox {
  static FeTutorialTextBox* Create(FeDelegate delegate, const char* text, bool showPrompt);
};

void ShowSubtitleBoxMessage(FeDelegate delegate, const char* text, int32_t y, bool showPrompt);
void ShowTutorialSideBoxMessage(FeDelegate delegate, const char* text, bool showPrompt);
void CloseTutorialBox();
// A box is up (shown and not yet gone after its outro).
bool TutorialBoxShown();
// The box's screen, null when none (for its movie's name and drawing).
FeTutorialTextBox* TutorialBoxScreen();
// Destroys a box at once, without its outro (the level goes).
void DestroyTutorialBox();

// The height at which the next modal box is made (140 at start).
void SetModalMessagePosition(int32_t y);
int32_t ModalMessagePosition();

// Where the queue's modal boxes show: the game hands them to its message
// flow, which holds the input for them and calls `done` once a box has gone;
// without a route the queue shows them in a slot of its own. `screen`
// answers the box up now; `drop` ends it at once, calling nobody.
struct ModalBoxRoute {
  void (*show)(FeDelegate done, const char* text) = nullptr;
  FeScreen* (*screen)() = nullptr;
  void (*drop)() = nullptr;
};
void SetModalBoxRoute(const ModalBoxRoute& route);

// The tutorial message queue: three text slots of which the steps use the
// first, shown one at a time in modal boxes. The first shows at once; the
// others follow through a presentation task, each at the first task update
// after the box before it has gone.
struct TutorialMessageQueue {
  // True while a message runs; false once when the last one has been shown
  // and closed (then forgotten); otherwise closes the non-modal box, queues
  // the non-empty texts and shows the first (true). Offering only empty
  // texts queues nothing and answers false.
  static bool Offer(const char* first, const char* second = "", const char* third = "");
  static void ShowNext();
  // A new tutorial forgets a message closed before it.
  static void ClearClosed();
  static bool Showing();
  // The modal box up now, null when none.
  static FeTutorialTextBox* Screen();
  // The level goes: the box goes at once and the queue empties.
  static void Destroy();
};

#endif  // ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_
