/*
 * Shows tutorial messages in three kinds of box and follows each one to its close. Closing starts
 * the outro; when the movie reports its end, the box calls its exit delegate, and for boxes shown
 * through the holder or the queue a completion function then releases the screen and clears the
 * shown state. Subtitle and side boxes share one holder, while modal texts wait in a queue of
 * three that a task moves along. All boxes pass their text through the one dynamic string
 * "$FeMessage", so each remembers what it put there.
 */
#include "frontend/tutorials/tutorial_boxes.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace {

MovieValue Num(int32_t v) { return MovieValue::Number(v); }

// Holds the one subtitle or side box. `owner` is the caller's delegate, kept here because the box
// itself reports to HolderCompletion.
struct Holder {
  FeScreenSlot slot{nullptr, 2, 2};
  FeDelegate owner;
  bool shown = false;
  bool sideBox = false;
};

Holder& TheHolder() {
  static Holder holder;
  return holder;
}

// Not owned. While it is null, accept reads as not pressed and no close sound is played.
TutorialBoxHost* gBoxHost = nullptr;
int32_t gModalY = 140;

// Done on a fresh press of accept: seen released first, then pressed, so a
// press still held from before the box does not close it.
class PressTask : public Presentation::Task {
 public:
  bool Update() override {
    const bool down = gBoxHost != nullptr && gBoxHost->AcceptDown();
    if (!down) mReleased = true;
    return mReleased && down;
  }

 private:
  bool mReleased = false;
};

void OnPressed(void* context) {
  auto* box = static_cast<FeTutorialTextBox*>(context);
  // The task is done, so the pointer is cleared before the destructor of the box could use it to
  // end the task.
  box->mPressTask = nullptr;
  if (gBoxHost != nullptr) gBoxHost->PlayGameAudioEvent(FeTutorialBox::kCloseSound);
  FeScreen::PlayOutro(box);
}

// The texts are kept as pointers, not copies, so the caller's strings must live until they are
// shown. `closed` is set by ShowNext and used up by the next Offer that finds no box showing.
struct Queue {
  bool closed = false;
  bool showing = false;
  const char* texts[3] = {};
  FeScreenSlot slot{nullptr, 1, 2};
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

ModalBoxRoute gRoute;

bool TextsPending(const Queue& q) {
  for (const char* text : q.texts)
    if (text != nullptr) return true;
  return false;
}

// The tutorial step pump: walks the queue's pending texts, showing each once
// the box before it has gone; done when none is left. It runs with the
// presentation tasks, so a box closed while the game is paused still brings
// the next one.
class TutorialStepPump : public Presentation::Task, public Presentation::InstanceLink<TutorialStepPump> {
 public:
  TutorialStepPump() : InstanceLink(this) {}
  bool Update() override {
    const Queue& q = TheQueue();
    if (q.showing) return false;
    if (!TextsPending(q)) return true;
    TutorialMessageQueue::ShowNext();
    // Still false after the last text is shown; the task ends at a later update, once that box has
    // gone. Of three texts, Offer shows the first and this task the other two.
    return false;
  }
};

void StartPumpWhenPending() {
  // A single text has already been taken by ShowNext, so no task is started for it. The check of
  // `sCurrent` keeps a second pump from running beside the first.
  if (TextsPending(TheQueue()) && TutorialStepPump::sCurrent == nullptr)
    Presentation::TaskHandler::Create<TutorialStepPump>("Presentation:TaskHandler::Task");
}

void QueueCompletion(void* context) {
  Queue& q = *static_cast<Queue*>(context);
  // The screen is released before `showing` is cleared, so the slot is free by the time the pump
  // may show the next text.
  ReleaseScreen(&q.slot.screen);
  q.showing = false;
}

FeTutorialTextBox* Make(const char* movie, FeDelegate delegate, const char* text) {
  StringManager::SetDynamicString("$FeMessage", text != nullptr ? text : "");
  auto* box = new (std::nothrow) FeTutorialTextBox(LoadScreenMovie(movie));
  if (box == nullptr) return nullptr;
  box->mExit = delegate;
  // Keeps the text as the string table holds it, which lets OnOutroEnd tell whether the string
  // still belongs to this box.
  if (const char16_t* set = StringManager::FindDynamicString("$FeMessage")) box->mMessage = set;
  return box;
}

void HolderCompletion(void* context) {
  Holder& h = *static_cast<Holder*>(context);
  if (h.sideBox) h.sideBox = false;
  ReleaseScreen(&h.slot.screen);
  h.owner();
  h.shown = false;
}

void Show(FeDelegate delegate, bool sideBox, const char* text, int32_t y, bool showPrompt) {
  Holder& h = TheHolder();
  h.owner = delegate;
  h.shown = true;
  h.sideBox = sideBox;
  char buffer[64] = {};
  // A null text becomes an empty one, and at most 63 characters fit before the terminator, so a
  // text of 70 loses its last 7.
  std::snprintf(buffer, sizeof buffer, "%s", text != nullptr ? text : "");
  // The box shown before is dropped first, ahead of Create writing the new text into the shared
  // string.
  ReleaseScreen(&h.slot.screen);
  FeDelegate internal{&HolderCompletion, &h};
  FeTutorialTextBox* box = sideBox ? FeTutorialSideBox::Create(internal, buffer, showPrompt)
                                   : FeSubtitleBox::Create(internal, buffer, y, showPrompt);
  FeScreenSlot::Show(&h.slot, box);
}

}  // namespace

FeTutorialTextBox::FeTutorialTextBox(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  // Static, so the table handed to BindEvents stays valid after the constructor returns.
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FeTutorialTextBox::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeTutorialTextBox::~FeTutorialTextBox() {
  // Done for all three kinds, although only FeTutorialBox asks for the focus.
  ScaleformGFxManager::ReleaseInputFocus(this);
  if (mPressTask != nullptr) {
    // The handler ends the task at its next update, without reaching the box.
    mPressTask->completion = {};
    mPressTask->finished = true;
    mPressTask = nullptr;
  }
}

void FeTutorialTextBox::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue* args, int32_t count) {
  if (count > 0) {
    // A last argument that is true or a non-zero number leaves the box as it is. With no
    // arguments, or with false, zero or another type, the close goes on.
    const MovieValue& last = args[count - 1];
    if ((last.IsBool() && last.b) || (last.IsNumber() && last.number != 0)) return;
  }
  // A message that came up over the box since (the puzzle's "Genius!" when
  // the last step solves it) holds the string now: it stays for that one.
  const char16_t* now = StringManager::FindDynamicString("$FeMessage");
  if (now != nullptr && static_cast<FeTutorialTextBox*>(screen)->mMessage == now)
    StringManager::RemoveDynamicString("$FeMessage");
  // Must stay last: the completion behind this delegate may release the screen, so nothing here
  // may use it afterwards.
  screen->mExit();
}

FeTutorialTextBox* FeSubtitleBox::Create(FeDelegate delegate, const char* text, int32_t y, bool showPrompt) {
  FeTutorialTextBox* box = Make("FeSubtitleBox.gfx", delegate, text);
  if (box == nullptr) return nullptr;
  box->Invoke("_root.SetPosition", "%d %d", {Num(320), Num(y)});
  box->Invoke("_root.SetTextColour", "%d", {Num(0xFFFFFF)});
  box->Invoke("_root.ShowPrompt", "%d", {Num(showPrompt ? 1 : 0)});
  box->Invoke("_root.SetOpaque", "%d", {Num(1)});
  box->Invoke("_root.SetBoxWidth", "%d", {Num(-1)});
  return box;
}

// The only kind that takes input focus and closes on a press of accept. The other two stay until
// they are closed or released from outside.
FeTutorialTextBox* FeTutorialBox::Create(FeDelegate delegate, const char* text, int32_t y) {
  FeTutorialTextBox* box = Make("FeTutorialBox.gfx", delegate, text);
  if (box == nullptr) return nullptr;
  box->Invoke("_root.SetPosition", "%d %d", {Num(320), Num(y)});
  box->Invoke("_root.SetTextColour", "%d", {Num(0xFFFFFF)});
  box->Invoke("_root.ShowPrompt", "%d", {Num(1)});
  box->Invoke("_root.SetOpaque", "%d", {Num(1)});
  box->Invoke("_root.SetBoxWidth", "%d", {Num(-1)});
  ScaleformGFxManager::RequestInputFocus(1, box, __FILE__, __LINE__);
  if (PressTask* task = Presentation::TaskHandler::Create<PressTask>("Presentation:TaskHandler::Task")) {
    task->completion = {&OnPressed, box};
    // The task holds the box as its context and the box holds the task. Whichever ends first cuts
    // the link: OnPressed clears this pointer, and the destructor empties the completion.
    box->mPressTask = task;
  }
  return box;
}

FeTutorialTextBox* FeTutorialSideBox::Create(FeDelegate delegate, const char* text, bool showPrompt) {
  FeTutorialTextBox* box = Make("FeTutorialSideBox.gfx", delegate, text);
  if (box == nullptr) return nullptr;
  box->Invoke("_root.SetPosition", "%d %d", {Num(115), Num(180)});
  box->Invoke("_root.SetTextColour", "%d", {Num(0xFFFFFF)});
  box->Invoke("_root.ShowPrompt", "%d", {Num(showPrompt ? 1 : 0)});
  box->Invoke("_root.SetOpaque", "%d", {Num(0)});
  return box;
}

void ShowSubtitleBoxMessage(FeDelegate delegate, const char* text, int32_t y, bool showPrompt) {
  Show(delegate, false, text, y, showPrompt);
}

void ShowTutorialSideBoxMessage(FeDelegate delegate, const char* text, bool showPrompt) {
  // The 0 fills a y that is not used, since a side box has a fixed position.
  Show(delegate, true, text, 0, showPrompt);
}

void CloseTutorialBox() {
  Holder& h = TheHolder();
  // Only starts the outro. TutorialBoxShown stays true until the completion has run.
  if (h.shown) FeScreen::PlayOutro(h.slot.screen);
}

bool TutorialBoxShown() { return TheHolder().shown; }

FeTutorialTextBox* TutorialBoxScreen() { return static_cast<FeTutorialTextBox*>(TheHolder().slot.screen); }

void DestroyTutorialBox() {
  Holder& h = TheHolder();
  ReleaseScreen(&h.slot.screen);
  h.shown = false;
  h.sideBox = false;
  // Without an outro the completion does not run, and the emptied delegate leaves no link to the
  // caller.
  h.owner = {};
}

void SetTutorialBoxHost(TutorialBoxHost* host) { gBoxHost = host; }

void SetModalMessagePosition(int32_t y) { gModalY = y; }
int32_t ModalMessagePosition() { return gModalY; }

// Meant to be called repeatedly. With one text, the first call shows it and returns true, calls
// while it is up return true, and the first call after its close returns false and clears
// `closed`. A further call would show the text again.
bool TutorialMessageQueue::Offer(const char* first, const char* second, const char* third) {
  Queue& q = TheQueue();
  if (q.showing) return true;
  if (q.closed) {
    q.closed = false;
    return false;
  }
  const char* texts[3] = {first, second, third};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    // An empty string counts as none. Gaps are allowed, because ShowNext skips null entries.
    q.texts[i] = texts[i] != nullptr && texts[i][0] != '\0' ? texts[i] : nullptr;
    any = any || q.texts[i] != nullptr;
  }
  // Nothing to show would otherwise wait for a close that can never come.
  if (!any) return false;
  // This outro may end after the modal box has written "$FeMessage"; the comparison in OnOutroEnd
  // then keeps the new text in place.
  CloseTutorialBox();
  ShowNext();
  StartPumpWhenPending();
  return true;
}

void TutorialMessageQueue::ShowNext() {
  Queue& q = TheQueue();
  for (const char*& text : q.texts) {
    if (text == nullptr) continue;
    const char* shown = text;
    // Taken out before it is shown, so it no longer counts as pending and cannot come up twice.
    text = nullptr;
    ReleaseScreen(&q.slot.screen);
    // Both flags are set before the box is shown, so a completion that ran during the call would
    // not have its result overwritten.
    q.showing = true;
    q.closed = true;
    if (gRoute.show != nullptr) {
      // The routed box has to call this delegate when it closes, as that is what clears `showing`.
      gRoute.show({&QueueCompletion, &q}, shown);
    } else {
      FeScreenSlot::Show(&q.slot, FeTutorialBox::Create({&QueueCompletion, &q}, shown, gModalY));
    }
    return;
  }
}

// Lets the next Offer show its texts at once instead of first returning false for the box that
// closed.
void TutorialMessageQueue::ClearClosed() { TheQueue().closed = false; }
bool TutorialMessageQueue::Showing() { return TheQueue().showing; }
FeTutorialTextBox* TutorialMessageQueue::Screen() {
  const Queue& q = TheQueue();
  // A routed box is not in the queue's own slot, so the route is asked for it, and only while one
  // is showing.
  if (gRoute.show != nullptr)
    return q.showing && gRoute.screen != nullptr ? static_cast<FeTutorialTextBox*>(gRoute.screen()) : nullptr;
  return static_cast<FeTutorialTextBox*>(q.slot.screen);
}

void SetModalBoxRoute(const ModalBoxRoute& route) { gRoute = route; }

void TutorialMessageQueue::Destroy() {
  Queue& q = TheQueue();
  if (TutorialStepPump* pump = TutorialStepPump::sCurrent) pump->finished = true;
  if (q.showing && gRoute.drop != nullptr) gRoute.drop();
  // Released before the reset below, which overwrites the slot along with the texts and flags.
  ReleaseScreen(&q.slot.screen);
  q = Queue();
}
