// Short notices as simple message screens (a movie with a title and a
// message read from the dynamic strings "$FeTitle", "$FeMessage" and
// "$FeChainMessage"), closed by the movie's outro, some of them after a
// fixed time, and `FeMessageFlow`, the one owner of such a message on the
// game side: one screen slot (level 1, mode 2), one message at a time, the
// caller's delegate called once the message is done.
//
// A message with a time-out keeps a presentation task whose deadline (the
// front end's millisecond clock plus the time-out) asks the movie for its
// outro. A message released before then (a new show, `Close`) ends that
// task first and cuts its link, so nothing reaches the released screen and
// no delegate runs.
//
// Main thread only. A message whose movie does not load never plays its
// outro and so never calls back; `FeMessageFlow::Close` ends it.
#ifndef ZANVIL_FRONTEND_PUZZLE_MESSAGE_SCREENS_H_
#define ZANVIL_FRONTEND_PUZZLE_MESSAGE_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

class FeSimpleMessage : public FeScreen {
 public:
  // "MsgBox.gfx" without a time-out.
  static FeSimpleMessage* Create(FeDelegate exit, const char* title, const char* message);
  // "MsgBox.gfx"; 0 ms: no time-out (and the delegate is not kept).
  static FeSimpleMessage* CreateMsgBox(FeDelegate delegate, const char* title, const char* message,
                                       int32_t timeOutMs);
  ~FeSimpleMessage() override;

  Presentation::Task* TimeOutTask() const;
  // A timed message is counting down: it closes by itself and answers no
  // click, so the player's input is held until it has gone.
  static bool TimeOutRunning();

  // The message kinds below build on these: a message on `movie` with the
  // focus at level 1, and its time-out task, whose outro end then calls
  // `delegate` instead of the exit delegate.
  static FeSimpleMessage* Make(const char* movie);
  void StartTimeOut(FeDelegate delegate, int32_t timeOutMs);

 private:
  class Countdown;
  explicit FeSimpleMessage(MovieSlot* slot);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnTimeOut(void* message);

  FeDelegate mTimeOut;
  Countdown* mTask = nullptr;
  bool mHasTimeOut = false;
  bool mShown = false;
};

// The count goes under the message in the words its key gives ("%1" the
// count), in the dynamic string "$FeMessageCount".
struct FePuzzleUnlockMsg {
  static constexpr int32_t kTimeOutMs = 3000;
  static FeSimpleMessage* Create(FeDelegate delegate, const char* message, int32_t count, const char* countKey);
};
struct FeLevelUnlock {
  static constexpr int32_t kTimeOutMs = 3000;
  static FeSimpleMessage* Create(FeDelegate delegate, const char* ignored, const char* message);
};
struct FeGeniusMsg {
  static constexpr int32_t kTimeOutMs = 2000;
  static FeSimpleMessage* Create(const char* message, FeDelegate delegate);
};
struct FeWelcomeMsg {
  static constexpr int32_t kTimeOutMs = 4000;
  static FeSimpleMessage* Create(FeDelegate delegate);
};
struct CreativeChainMsg {
  static FeSimpleMessage* Create(FeDelegate exit, const char* message);
};

// What the message flow shows of the online layer, installed by the game:
// the scrolled safety text, and the registration sequence's connection
// state (above 8: connected), login flow (connect only), terms request and
// the terms and privacy screens. Unset hooks leave that step out: no
// scrolled text is shown, and the registration ends as a failed connection.
struct FeMessageOnlineHooks {
  FeScreen* (*showScrolled)(FeDelegate accept) = nullptr;
  uint32_t (*connectionState)() = nullptr;
  void (*startLogin)(FeDelegate done) = nullptr;
  // False when the request could not be made; otherwise `done` gets 1 once
  // both texts arrived, 0 when they did not.
  bool (*requestTerms)(FeResultDelegate done) = nullptr;
  FeScreen* (*showTerms)(FeDelegate decline, FeDelegate accept) = nullptr;
  FeScreen* (*showPrivacy)(FeDelegate next) = nullptr;
};

class FeMessageFlow {
 public:
  static constexpr int32_t kTimedMessageMs = 5000;

  static void ShowMessage(FeDelegate delegate, const char* title, const char* message);
  static void ShowTimedMessage(FeDelegate delegate, const char* title, const char* message);
  static void ShowLevelUnlock(FeDelegate delegate, const char* ignored, const char* message);
  // -1: all puzzles solved; anything else: all sparks collected.
  static void ShowGameComplete(FeDelegate delegate, int32_t kind);
  static void ShowWelcome(FeDelegate delegate);
  static void ShowChainMessage(FeDelegate delegate, const char* message);
  // The controller picture of the help page.
  static void ShowController(FeDelegate delegate);
  // The online safety text on the scrolling movie; its accept ends it.
  static void ShowOnlineScrolled(FeDelegate delegate);
  // The terms of service and the privacy policy, connecting first when the
  // game is not connected; `delegate` runs once the sequence is over,
  // whatever its outcome.
  static void ShowRegistrationWaiting(FeDelegate delegate);
  // The modal tutorial box with `text` (cut to 63 characters); it holds
  // input focus level 1 until it ends.
  static void ShowTutorialBox(FeDelegate delegate, const char* text);
  static void SetOnlineHooks(const FeMessageOnlineHooks& hooks);
  // Releases the message and calls its caller; nothing when none is active.
  static void Close();
  // Program exit: the message goes without calling anybody.
  static void Destroy();

  static bool Active();
  static FeSimpleMessage* Current();

 private:
  static void Begin(FeDelegate delegate);
  static void Finished(void*);
  static void TutorialBoxFinished(void*);
  static void RegistrationConnected(void*);
  static void RegistrationTerms(void*, int32_t succeeded);
  static void RegistrationPrivacy(void*);
  static void RegistrationEnd(void*);
  static void GameCompleteSecond(void*);
};

#endif  // ZANVIL_FRONTEND_PUZZLE_MESSAGE_SCREENS_H_
