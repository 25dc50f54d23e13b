#include "frontend/puzzle/message_screens.h"

#include <new>

#include "framework/time/time_manager.h"
#include "frontend/hudscreens/control_screens.h"
#include "frontend/puzzle/puzzle_screens.h"
#include "frontend/strings/string_manager.h"

namespace {

constexpr int32_t kAudioMessage = 42;
constexpr float kSparklesX = -1.2f, kSparklesY = 0.8f;

MovieValue Num(int32_t v) { return MovieValue::Number(v); }

void SetStrings(const char* title, const char* message) {
  if (title != nullptr) StringManager::SetDynamicString("$FeTitle", title);
  if (message != nullptr) StringManager::SetDynamicString("$FeMessage", message);
}

struct FlowState {
  FeDelegate exit;
  bool active = false;
  int32_t gameCompleteKind = 0;
};

FlowState& Flow() {
  static FlowState state;
  return state;
}

}  // namespace

// Asks the message for its outro once the deadline has passed.
class FeSimpleMessage::Countdown : public Presentation::Task {
 public:
  explicit Countdown(int32_t timeOutMs) : time_out_(timeOutMs) {}
  bool Start() override {
    deadline_ = TimeManager::GetTimeMs() + time_out_;
    return true;
  }
  bool Update() override { return TimeManager::GetTimeMs() - deadline_ >= 0; }

 private:
  int32_t time_out_;
  int32_t deadline_ = 0;
};

FeSimpleMessage::FeSimpleMessage(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FeSimpleMessage::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeSimpleMessage::~FeSimpleMessage() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  if (mTask != nullptr) {
    // The handler ends the task at its next update, without its outro call.
    mTask->completion = {};
    mTask->finished = true;
    mTask = nullptr;
  }
}

Presentation::Task* FeSimpleMessage::TimeOutTask() const { return mTask; }

FeSimpleMessage* FeSimpleMessage::Make(const char* movie) {
  FeSimpleMessage* message = new (std::nothrow) FeSimpleMessage(LoadScreenMovie(movie));
  if (message == nullptr) return nullptr;
  ScaleformGFxManager::RequestInputFocus(1, message, __FILE__, __LINE__);
  message->mShown = true;
  return message;
}

void FeSimpleMessage::StartTimeOut(FeDelegate delegate, int32_t timeOutMs) {
  if (timeOutMs <= 0) return;
  mTimeOut = delegate;
  mHasTimeOut = true;
  mTask = Presentation::TaskHandler::Create<Countdown>("Presentation:TaskHandler::Task", timeOutMs);
  if (mTask != nullptr) mTask->completion = {&FeSimpleMessage::OnTimeOut, this};
}

void FeSimpleMessage::OnTimeOut(void* self) {
  auto* message = static_cast<FeSimpleMessage*>(self);
  message->mTask = nullptr;
  FeScreen::PlayOutro(message);
}

void FeSimpleMessage::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeSimpleMessage*>(screen);
  StringManager::RemoveDynamicString("$FeTitle");
  StringManager::RemoveDynamicString("$FeMessage");
  StringManager::RemoveDynamicString("$FeChainMessage");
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
  screen->mExit = exit;
  screen->Invoke("_level0.SetPosition", "%d %d", {Num(320), Num(180)});
  return screen;
}

FeSimpleMessage* FeSimpleMessage::CreateMsgBox(FeDelegate delegate, const char* title, const char* message,
                                               int32_t timeOutMs) {
  SetStrings(title, message);
  FeSimpleMessage* screen = Make("MsgBox.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, timeOutMs);
  screen->Invoke("_level0.SetPosition", "%d %d", {Num(320), Num(180)});
  return screen;
}

FeSimpleMessage* FePuzzleUnlockMsg::Create(FeDelegate delegate, const char* message, int32_t count) {
  SetStrings(nullptr, message);
  FeSimpleMessage* screen = FeSimpleMessage::Make("FePuzzleUnlockMsg.gfx");
  if (screen == nullptr) return nullptr;
  screen->StartTimeOut(delegate, kTimeOutMs);
  screen->Invoke("_level0.Display", "%d %d %d %d", {Num(320), Num(180), Num(0), Num(count)});
  PuzzleHost().StartCogSparkles(kSparklesX, kSparklesY);
  PuzzleHost().PlayGameAudioEvent(kAudioMessage);
  return screen;
}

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

void FeMessageFlow::Close() {
  if (!Flow().active) return;
  Finished(nullptr);
}

void FeMessageFlow::Destroy() {
  FlowState& flow = Flow();
  flow.exit = {};
  flow.active = false;
  ReleaseScreen(&MessageFlowScreenSlot().screen);
}

bool FeMessageFlow::Active() { return Flow().active; }
FeSimpleMessage* FeMessageFlow::Current() {
  return static_cast<FeSimpleMessage*>(MessageFlowScreenSlot().screen);
}
