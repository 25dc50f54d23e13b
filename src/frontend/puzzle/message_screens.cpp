/*
 * Shows the front end's short message screens and runs the flow that puts them, one at a time,
 * into a shared screen slot. A flow call stores the caller's delegate, releases the screen before
 * it and makes a new one that reports back to the flow. A message leaves through its outro,
 * started by its countdown or by the movie; the movie's outro event then calls the message's
 * delegate, and the flow releases the screen before it tells the caller. Online registration is a
 * chain of such steps with a delegate of its own. The flow's state is a single static object, so
 * there is one flow for the whole program.
 */
#include "frontend/puzzle/message_screens.h"

#include <new>
#include <string>

#include "framework/text/wide_text.h"
#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hudscreens/control_screens.h"
#include "frontend/puzzle/puzzle_screens.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tutorials/tutorial_boxes.h"

namespace {

constexpr int32_t kAudioMessage = 42;
constexpr float kSparklesX = -1.2f, kSparklesY = 0.8f;

MovieValue Num(int32_t v) { return MovieValue::Number(v); }

// Null leaves a string as it stands, while an empty text is still set and so replaces an earlier
// one.
void SetStrings(const char* title, const char* message) {
  if (title != nullptr) StringManager::SetDynamicString("$FeTitle", title);
  if (message != nullptr) StringManager::SetDynamicString("$FeMessage", message);
}

// `registration` is kept apart from `exit` because the registration shows a waiting message
// through the same flow, which overwrites `exit`.
struct FlowState {
  FeDelegate exit;
  bool active = false;
  // Carries the choice from the first game-complete box to the second, whose callback gets no such
  // argument.
  int32_t gameCompleteKind = 0;
  FeDelegate registration;
  FeMessageOnlineHooks online;
  int32_t savedFocusLevel = 0;
  // Whether the focus request was granted; only then is there something to release.
  bool focusHeld = false;
};

// The registration sequence goes on only while connected (state 9 and up).
constexpr uint32_t kLastUnconnectedState = 8;
constexpr size_t kTutorialTextBytes = 64;

// One object for the life of the program. Its address also serves as the owner of the tutorial
// box's input focus, so it must not move.
FlowState& Flow() {
  static FlowState state;
  return state;
}

}  // namespace

// Asks the message for its outro once the deadline has passed.
class FeSimpleMessage::Countdown : public Presentation::Task {
 public:
  // Counts objects, not deadlines: a countdown that has finished still counts until it is
  // destroyed.
  explicit Countdown(int32_t timeOutMs) : time_out_(timeOutMs) { ++sRunning; }
  ~Countdown() override { --sRunning; }
  static int32_t sRunning;
  bool Start() override {
    // The time counts from the start of the task, not from its construction. Started at 1000 with
    // 8000 ms, it ends at the first update at or after 9000.
    deadline_ = TimeManager::GetTimeMs() + time_out_;
    return true;
  }
  bool Update() override { return TimeManager::GetTimeMs() - deadline_ >= 0; }

 private:
  int32_t time_out_;
  int32_t deadline_ = 0;
};

int32_t FeSimpleMessage::Countdown::sRunning = 0;

// Covers the countdowns of all messages, not just the one on screen.
bool FeSimpleMessage::TimeOutRunning() { return Countdown::sRunning > 0; }

FeSimpleMessage::FeSimpleMessage(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FeSimpleMessage::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeSimpleMessage::~FeSimpleMessage() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // `OnTimeOut` clears the pointer, so one still set here belongs to a countdown that holds this
  // object's address in its completion.
  if (mTask != nullptr) {
    // The handler ends the task at its next update, without its outro call.
    mTask->completion = {};
    mTask->finished = true;
    mTask = nullptr;
  }
}

// Null for a message without a time-out, and again once the time-out has passed.
Presentation::Task* FeSimpleMessage::TimeOutTask() const { return mTask; }

// The part that the message kinds share. Those with texts set them before calling this, so the
// strings are in place when the movie loads. The message takes input focus at level 1 and gives it
// back in its destructor.
FeSimpleMessage* FeSimpleMessage::Make(const char* movie) {
  FeSimpleMessage* message = new (std::nothrow) FeSimpleMessage(LoadScreenMovie(movie));
  if (message == nullptr) return nullptr;
  ScaleformGFxManager::RequestInputFocus(1, message, __FILE__, __LINE__);
  message->mShown = true;
  return message;
}

void FeSimpleMessage::StartTimeOut(FeDelegate delegate, int32_t timeOutMs) {
  // With zero or less `mHasTimeOut` is not set, and the end of the outro goes to `mExit`.
  if (timeOutMs <= 0) return;
  mTimeOut = delegate;
  mHasTimeOut = true;
  mTask = Presentation::TaskHandler::Create<Countdown>("Presentation:TaskHandler::Task", timeOutMs);
  // The completion holds a plain pointer to the message, which is why the destructor has to clear
  // it.
  if (mTask != nullptr) mTask->completion = {&FeSimpleMessage::OnTimeOut, this};
}

void FeSimpleMessage::OnTimeOut(void* self) {
  auto* message = static_cast<FeSimpleMessage*>(self);
  // The task is over, so the destructor must no longer reach for it. The caller's delegate is not
  // called here: it waits for the end of the outro.
  message->mTask = nullptr;
  FeScreen::PlayOutro(message);
}

void FeSimpleMessage::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeSimpleMessage*>(screen);
  // The strings go before the delegate runs, because the delegate may show the next message under
  // the same names. `GameCompleteSecond` does so, and removing them afterwards would blank its
  // box.
  StringManager::RemoveDynamicString("$FeTitle");
  StringManager::RemoveDynamicString("$FeMessage");
  StringManager::RemoveDynamicString("$FeChainMessage");
  // The delegate may release this screen, so nothing after the call touches `self`.
  if (self->mHasTimeOut) {
    self->mTimeOut();
  } else {
    self->mExit();
  }
}

FeSimpleMessage* FeSimpleMessage::Create(FeDelegate exit, const char* title, const char* message) {
  SetStrings(title, message);
  FeSimpleMessage* screen = Make("MsgBox.gfx");
  if (screen == nullptr) return nullptr;
  // No countdown: this message stays until its movie ends the outro, and then calls `mExit`.
  screen->mExit = exit;
  screen->Invoke("_level0.SetPosition", "%d %d", {Num(320), Num(180)});
  return screen;
}

FeSimpleMessage* FeSimpleMessage::CreateMsgBox(FeDelegate delegate, const char* title, const char* message,
                                               int32_t timeOutMs) {
  SetStrings(title, message);
  FeSimpleMessage* screen = Make("MsgBox.gfx");
  if (screen == nullptr) return nullptr;
  // The delegate goes to the time-out rather than to `mExit`; `OnOutroEnd` picks between the two
  // by `mHasTimeOut`.
  screen->StartTimeOut(delegate, timeOutMs);
  screen->Invoke("_level0.SetPosition", "%d %d", {Num(320), Num(180)});
  return screen;
}

FeSimpleMessage* FePuzzleUnlockMsg::Create(FeDelegate delegate, const char* message, int32_t count,
                                           const char* countKey) {
  SetStrings(nullptr, message);
  // A bare figure under the message says nothing: it goes into its own
  // words, the key and the count as one list that the translator expands.
  std::u16string counted;
  // Widens byte by byte, which suits plain ASCII keys. A count of 5 gives the key, the separator
  // and "5"; with a null key the list starts with the separator.
  for (const char* c = countKey; c != nullptr && *c != '\0'; ++c) counted += static_cast<char16_t>(*c);
  counted += kListSeparator;
  for (char c : std::to_string(count)) counted += static_cast<char16_t>(c);
  StringManager::SetDynamicString("$FeMessageCount", counted.c_str());
  FeSimpleMessage* screen = FeSimpleMessage::Make("FePuzzleUnlockMsg.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, kTimeOutMs);
  screen->Invoke("_level0.Display", "%d %d %d %d", {Num(320), Num(180), Num(0), Num(count)});
  // Sparkles and sound come after the null check, so a message that could not be made leaves no
  // effects behind.
  PuzzleHost().StartCogSparkles(kSparklesX, kSparklesY);
  PuzzleHost().PlayGameAudioEvent(kAudioMessage);
  return screen;
}

// The second parameter is unused: the title is not set, and `$FeTitle` keeps whatever it held.
FeSimpleMessage* FeLevelUnlock::Create(FeDelegate delegate, const char*, const char* message) {
  SetStrings(nullptr, message);
  FeSimpleMessage* screen = FeSimpleMessage::Make("FeLevelUnlock.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, kTimeOutMs);
  screen->Invoke("_level0.Display", "%d %d %d", {Num(320), Num(180), Num(0)});
  PuzzleHost().StartCogSparkles(kSparklesX, kSparklesY);
  PuzzleHost().PlayGameAudioEvent(kAudioMessage);
  return screen;
}

// Takes the message first and the delegate second, the other way round from its siblings.
FeSimpleMessage* FeGeniusMsg::Create(const char* message, FeDelegate delegate) {
  SetStrings(nullptr, message);
  FeSimpleMessage* screen = FeSimpleMessage::Make("FeGeniusMsg.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, kTimeOutMs);
  PuzzleHost().PlayGameAudioEvent(kAudioMessage);
  return screen;
}

FeSimpleMessage* FeWelcomeMsg::Create(FeDelegate delegate) {
  FeSimpleMessage* screen = FeSimpleMessage::Make("FeWelcomeMsg.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, kTimeOutMs);
  return screen;
}

// Uses a string of its own, so `$FeMessage` is left alone, and has no countdown: it leaves through
// `mExit`.
FeSimpleMessage* CreativeChainMsg::Create(FeDelegate exit, const char* message) {
  if (message != nullptr) StringManager::SetDynamicString("$FeChainMessage", message);
  FeSimpleMessage* screen = FeSimpleMessage::Make("CreativeChainMsg.gfx");
  if (screen == nullptr) return nullptr;
  screen->mExit = exit;
  ShowUnlockRewards(screen);
  screen->Invoke("_level0.Display", "%d %d %d %s", {Num(320), Num(180), Num(0), MovieValue::String("award")});
  return screen;
}

// --- the message flow -----------------------------------------------------

void FeMessageFlow::Begin(FeDelegate delegate) {
  FlowState& flow = Flow();
  flow.exit = delegate;
  flow.active = true;
  ReleaseScreen(&MessageFlowScreenSlot().screen);
}

void FeMessageFlow::Finished(void*) {
  FlowState& flow = Flow();
  ReleaseScreen(&MessageFlowScreenSlot().screen);
  // Copied and cleared before the call, because the caller may start the next message from inside
  // it. Clearing afterwards would wipe the delegate and the active flag that the new message has
  // just set.
  const FeDelegate exit = flow.exit;
  flow.exit = {};
  flow.active = false;
  exit();
}

void FeMessageFlow::ShowMessage(FeDelegate delegate, const char* title, const char* message) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(), FeSimpleMessage::Create({&Finished, nullptr}, title, message));
}

void FeMessageFlow::ShowTimedMessage(FeDelegate delegate, const char* title, const char* message) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(),
                     FeSimpleMessage::CreateMsgBox({&Finished, nullptr}, title, message, kTimedMessageMs));
}

void FeMessageFlow::ShowLevelUnlock(FeDelegate delegate, const char* ignored, const char* message) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(), FeLevelUnlock::Create({&Finished, nullptr}, ignored, message));
}

// Two boxes in a row. The first reports to `GameCompleteSecond` instead of `Finished`, so the flow
// stays active and the caller hears only after the second. A kind of -1 picks the puzzle texts,
// any other value the spark texts.
void FeMessageFlow::ShowGameComplete(FeDelegate delegate, int32_t kind) {
  Begin(delegate);
  Flow().gameCompleteKind = kind;
  const bool puzzles = kind == -1;
  FeScreenSlot::Show(
      &MessageFlowScreenSlot(),
      FeSimpleMessage::CreateMsgBox(
          {&GameCompleteSecond, nullptr},
          puzzles ? "$FE_GAME_COMPLETE_ALLPUZZLES_TITLE1" : "$FE_GAME_COMPLETE_ALLSPARKS_TITLE1",
          puzzles ? "$FE_GAME_COMPLETE_ALLPUZZLES_BODY1" : "$FE_GAME_COMPLETE_ALLSPARKS_BODY1", 10000));
}

// Does not go through `Begin`, which would overwrite the caller's delegate. Kind -1 shows the
// second title and body for 10000 ms; kind 5, say, sets an empty title and shows the spark body
// for 8000 ms.
void FeMessageFlow::GameCompleteSecond(void*) {
  const bool puzzles = Flow().gameCompleteKind == -1;
  ReleaseScreen(&MessageFlowScreenSlot().screen);
  FeScreenSlot::Show(&MessageFlowScreenSlot(),
                     FeSimpleMessage::CreateMsgBox(
                         {&Finished, nullptr}, puzzles ? "$FE_GAME_COMPLETE_ALLPUZZLES_TITLE2" : "",
                         puzzles ? "$FE_GAME_COMPLETE_ALLPUZZLES_BODY2" : "$FE_GAME_COMPLETE_ALLSPARKS_BODY3",
                         puzzles ? 10000 : 8000));
}

void FeMessageFlow::ShowWelcome(FeDelegate delegate) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(), FeWelcomeMsg::Create({&Finished, nullptr}));
}

void FeMessageFlow::ShowChainMessage(FeDelegate delegate, const char* message) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(), CreativeChainMsg::Create({&Finished, nullptr}, message));
}

void FeMessageFlow::ShowController(FeDelegate delegate) {
  Begin(delegate);
  FeScreenSlot::Show(&MessageFlowScreenSlot(), FeController::Create({&Finished, nullptr}));
}

// The hooks are copied as a set. Any of them may be null, since each is tested before it is
// called.
void FeMessageFlow::SetOnlineHooks(const FeMessageOnlineHooks& hooks) { Flow().online = hooks; }

void FeMessageFlow::ShowOnlineScrolled(FeDelegate delegate) {
  Begin(delegate);
  FlowState& flow = Flow();
  FeScreen* screen = flow.online.showScrolled != nullptr ? flow.online.showScrolled({&Finished, nullptr}) : nullptr;
  FeScreenSlot::Show(&MessageFlowScreenSlot(), screen);
}

void FeMessageFlow::ShowTutorialBox(FeDelegate delegate, const char* text) {
  FlowState& flow = Flow();
  flow.savedFocusLevel = ScaleformGFxManager::FocusLevel();
  // The focus is asked for under the flow's address, not the box's, and `TutorialBoxFinished`
  // releases it under the same one.
  flow.focusHeld = ScaleformGFxManager::RequestInputFocus(1, &flow, __FILE__, __LINE__);
  flow.exit = delegate;
  flow.active = true;
  char copy[kTutorialTextBytes] = {};
  if (text != nullptr) {
    // Keeps at most 63 bytes; the last one stays zero from the initialiser. A text of 70
    // characters loses its last 7.
    for (size_t i = 0; i + 1 < sizeof(copy) && text[i] != '\0'; ++i) copy[i] = text[i];
  }
  ReleaseScreen(&MessageFlowScreenSlot().screen);
  FeScreenSlot::Show(&MessageFlowScreenSlot(),
                     FeTutorialBox::Create({&TutorialBoxFinished, nullptr}, copy, ModalMessagePosition()));
}

void FeMessageFlow::TutorialBoxFinished(void*) {
  FlowState& flow = Flow();
  // Released before `Finished`, whose delegate may open another tutorial box. That box asks for
  // focus under the same address, and a release after it would take the new focus away.
  if (flow.focusHeld) ScaleformGFxManager::ReleaseInputFocus(&flow);
  flow.focusHeld = false;
  Finished(nullptr);
}

void FeMessageFlow::ShowRegistrationWaiting(FeDelegate delegate) {
  FlowState& flow = Flow();
  flow.registration = delegate;
  const uint32_t state = flow.online.connectionState != nullptr ? flow.online.connectionState() : 0;
  // With no login hook the next step is called at once; it reads the state itself. State 5 without
  // a hook therefore ends the sequence there, while state 9 goes on to the terms.
  if (state > kLastUnconnectedState || flow.online.startLogin == nullptr) {
    RegistrationConnected(nullptr);
    return;
  }
  flow.online.startLogin({&RegistrationConnected, nullptr});
}

void FeMessageFlow::RegistrationConnected(void*) {
  FlowState& flow = Flow();
  // The login callback carries no result, so the state is read again to learn whether there is a
  // connection now.
  const uint32_t state = flow.online.connectionState != nullptr ? flow.online.connectionState() : 0;
  if (state <= kLastUnconnectedState || flow.online.requestTerms == nullptr) {
    RegistrationEnd(nullptr);
    return;
  }
  if (!flow.online.requestTerms({&RegistrationTerms, nullptr})) {
    // Nothing will answer: the sequence ends as if the texts failed.
    RegistrationTerms(nullptr, 0);
    return;
  }
  // The empty delegate means that closing this message reports to nobody; the sequence goes on
  // through `RegistrationTerms`.
  ShowMessage({}, "", "$GUI_ONLINE_REGISTRATION_WAITING_FOR_SERVER");
}

void FeMessageFlow::RegistrationTerms(void*, int32_t succeeded) {
  // Takes down the waiting message. When the request was refused none was shown, and this does
  // nothing if the flow is not active.
  Close();
  FlowState& flow = Flow();
  if (succeeded != 0 && flow.online.showTerms != nullptr) {
    // The first delegate ends the sequence, the second goes on to the privacy text. The screen is
    // shown without `Begin`, so the flow does not count as active, and the later steps release the
    // screen themselves.
    FeScreenSlot::Show(&MessageFlowScreenSlot(), flow.online.showTerms({&RegistrationEnd, nullptr},
                                                                        {&RegistrationPrivacy, nullptr}));
    return;
  }
  DialogOptions options;
  DialogOptions::Default(&options);
  options.hudStyle = true;
  options.focusLevel = 1;
  // Any answer ends the sequence; the lambda only drops the answer index, which `RegistrationEnd`
  // does not take.
  ShowDialog({[](void*, int32_t) { RegistrationEnd(nullptr); }, nullptr},
             {"$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT", "$GUI_ONLINE_OK"},
             options);
}

void FeMessageFlow::RegistrationPrivacy(void*) {
  ReleaseScreen(&MessageFlowScreenSlot().screen);
  FlowState& flow = Flow();
  if (flow.online.showPrivacy == nullptr) {
    RegistrationEnd(nullptr);
    return;
  }
  FeScreenSlot::Show(&MessageFlowScreenSlot(), flow.online.showPrivacy({&RegistrationEnd, nullptr}));
}

// All outcomes of the registration meet here, whether it was finished, refused or failed, and the
// delegate is not told which. It is copied and cleared first, so that it can start a new
// registration.
void FeMessageFlow::RegistrationEnd(void*) {
  ReleaseScreen(&MessageFlowScreenSlot().screen);
  FlowState& flow = Flow();
  const FeDelegate done = flow.registration;
  flow.registration = {};
  done();
}

// Counts as a normal end: the caller's delegate is called. Without an active message it does
// nothing.
void FeMessageFlow::Close() {
  if (!Flow().active) return;
  Finished(nullptr);
}

// Unlike `Close`, drops the delegates without calling them, and does so before the screen is
// released, so the release cannot lead back to a caller.
void FeMessageFlow::Destroy() {
  FlowState& flow = Flow();
  if (flow.focusHeld) ScaleformGFxManager::ReleaseInputFocus(&flow);
  flow.focusHeld = false;
  flow.registration = {};
  flow.exit = {};
  flow.active = false;
  ReleaseScreen(&MessageFlowScreenSlot().screen);
}

bool FeMessageFlow::Active() { return Flow().active; }
// The cast is not checked at run time, and the slot also takes other screens, such as the
// controller or the tutorial box. Use the result as a message only while one is known to be
// showing.
FeSimpleMessage* FeMessageFlow::Current() {
  return static_cast<FeSimpleMessage*>(MessageFlowScreenSlot().screen);
}
