/*
 * Drives `FeMessageFlow` from outside the game: a settable millisecond clock, the movie kit's
 * transcript and a fake online layer stand in for the real surroundings. Time passes only when a
 * test calls `RunUntil`, which moves the clock and updates the task handler, so time-outs fall at
 * known values. Each test shows a message, moves time or plays a delegate by hand, then checks the
 * screen slot, the focus requests, the dynamic strings and how often the caller's delegate ran.
 * The clock, call count and online state are globals, so the fixtures reset them before each test.
 */
#include "frontend/puzzle/message_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

// The clock is read through a plain function pointer, which cannot carry state, so the current
// time has to be a global.
uint32_t gNow = 0;
uint32_t Now() { return gNow; }
int gCalls = 0;
void Count(void*) { ++gCalls; }

// Counts the transcript lines that contain `needle`, not its occurrences: a line holding it twice
// adds one.
int CountLines(const std::string& needle) {
  int n = 0;
  for (const std::string& line : mk::Transcript()) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

class MessageFlowTest : public ::testing::Test {
 protected:
  // The clock starts at 1000, so the deadlines in the tests are 1000 plus the time-out: a 5000 ms
  // message is due at 6000.
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    TimeManager::SetMsSource(&Now);
    gNow = 1000;
    gCalls = 0;
    strings.Start();
    tasks.Start();
  }
  // The message goes first, while strings and tasks still run. Destroying it only finishes its
  // time-out task; the update after it lets the handler drop that task.
  void TearDown() override {
    FeMessageFlow::Destroy();
    tasks.UpdateTasks();
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  // Updates the tasks every 100 ms from the current time, then once at exactly `t`. From 1000,
  // `RunUntil(5999)` updates at 1000, 1100 up to 5900; the loop leaves the clock at 6000, but it
  // is set back to 5999 before the last update, so a deadline of 6000 is not met early.
  void RunUntil(uint32_t t) {
    for (; gNow < t; gNow += 100) tasks.UpdateTasks();
    gNow = t;
    tasks.UpdateTasks();
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

TEST_F(MessageFlowTest, TimedMessageClosesByItselfAfterFiveSecondsAndCallsBackOnce) {
  FeMessageFlow::ShowTimedMessage({&Count, nullptr}, "$T", "$M");
  EXPECT_TRUE(FeMessageFlow::Active());
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
  RunUntil(5999);
  EXPECT_EQ(gCalls, 0);
  EXPECT_NE(MessageFlowScreenSlot().screen, nullptr);
  EXPECT_TRUE(FeSimpleMessage::TimeOutRunning());  // the level's input is held
  // Going on from 5999, the next updates come at 5999 and 6099; the second is the first past the
  // deadline of 6000. The rest of the second leaves room for the outro to end.
  RunUntil(7000);
  EXPECT_EQ(gCalls, 1);
  EXPECT_FALSE(FeSimpleMessage::TimeOutRunning());
  EXPECT_FALSE(FeMessageFlow::Active());
  EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
  EXPECT_EQ(tasks.TaskCount(), 0);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  EXPECT_EQ(StringManager::FindDynamicString("FeMessage"), nullptr);
  FeMessageFlow::Close();  // nothing is active: nobody is called again
  EXPECT_EQ(gCalls, 1);
}

// A timed message released early (replaced, or the flow torn down) must not
// leave its time-out task behind to reach the freed screen later.
TEST_F(MessageFlowTest, TimedMessageTornDownEarlyLeavesNothingBehind) {
  for (int teardown = 0; teardown < 2; ++teardown) {
    SCOPED_TRACE(teardown == 0 ? "replaced by another message" : "flow destroyed");
    gCalls = 0;
    // The transcript is emptied each round, so the `PlayOutro` count below covers this round
    // alone.
    mk::ClearTranscript();
    FeMessageFlow::ShowTimedMessage({&Count, nullptr}, "$T", "$M");
    Presentation::Task* task = FeMessageFlow::Current()->TimeOutTask();
    ASSERT_NE(task, nullptr);
    RunUntil(gNow + 2000);
    if (teardown == 0) {
      FeMessageFlow::ShowMessage({}, "$T2", "$M2");  // no time-out of its own
    } else {
      FeMessageFlow::Destroy();
    }
    // Checked before the next update, because the handler drops finished tasks then. The message
    // itself is already gone at this point.
    EXPECT_TRUE(task->finished);
    RunUntil(gNow + 10000);
    // A message that waits for its button (the one that replaced it) holds
    // nothing: the player's click must reach it.
    EXPECT_FALSE(FeSimpleMessage::TimeOutRunning());
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(tasks.TaskCount(), 0);
    EXPECT_EQ(CountLines("PlayOutro"), 0);
    // The replacing message still waits for its button and so keeps its one focus request; after
    // `Destroy` none is left.
    EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), teardown == 0 ? 1 : 0);
    FeMessageFlow::Destroy();
  }
}

// The caller must hear nothing between the two messages, only after the second. The checks sit 200
// ms before and 300 ms after the nominal end, because the 100 ms steps and the outros shift the
// second message's start.
TEST_F(MessageFlowTest, GameCompleteShowsTwoTimedMessagesThenCallsBackOnce) {
  struct Case {
    int32_t kind;
    uint32_t first, second;
    const char* secondBody;
  } cases[] = {{-1, 10000, 10000, "$FE_GAME_COMPLETE_ALLPUZZLES_BODY2"},
               {-2, 10000, 8000, "$FE_GAME_COMPLETE_ALLSPARKS_BODY3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    gCalls = 0;
    const uint32_t start = gNow;
    FeMessageFlow::ShowGameComplete({&Count, nullptr}, c.kind);
    RunUntil(start + c.first - 100);
    EXPECT_NE(std::u16string(StringManager::FindDynamicString("FeMessage")).find(u"BODY1"),
              std::u16string::npos);
    RunUntil(start + c.first + 100);
    EXPECT_EQ(gCalls, 0);
    const char16_t* body = StringManager::FindDynamicString("FeMessage");
    ASSERT_NE(body, nullptr);
    // The expected key is plain ASCII, so copying it char by char into a UTF-16 string gives the
    // text to compare.
    EXPECT_EQ(std::u16string(body),
              std::u16string(c.secondBody, c.secondBody + std::string(c.secondBody).size()));
    RunUntil(start + c.first + c.second - 200);
    EXPECT_EQ(gCalls, 0);
    RunUntil(start + c.first + c.second + 300);
    EXPECT_EQ(gCalls, 1);
    EXPECT_FALSE(FeMessageFlow::Active());
  }
}

TEST_F(MessageFlowTest, MessageWithoutMovieNeverCallsBackUntilClosed) {
  // No contract for the welcome movie: its outro can never come.
  FeMessageFlow::ShowWelcome({&Count, nullptr});
  // Five times the welcome message's 4000 ms time-out, so a countdown would long have fired.
  RunUntil(gNow + 20000);
  EXPECT_EQ(gCalls, 0);
  EXPECT_EQ(tasks.TaskCount(), 0);
  FeMessageFlow::Close();
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
}

// The online layer as the registration sequence sees it: a connection
// state, a login that may connect, a terms request and the two screens,
// whose delegates the test presses.
struct FakeOnline {
  uint32_t state = 0;
  uint32_t stateAfterLogin = 0;
  int logins = 0;
  bool requestAccepted = true;
  FeResultDelegate termsDone;
  FeDelegate termsDecline, termsAccept, privacyNext;
  std::vector<std::string> shown;
};
// The hooks are plain function pointers, so their lambdas cannot capture anything and must reach
// the fake through a global.
FakeOnline gOnline;

FeMessageOnlineHooks FakeHooks() {
  FeMessageOnlineHooks h;
  h.connectionState = [] { return gOnline.state; };
  // The new state is set before `done` runs, since the sequence reads the connection again from
  // inside that call. The login ends at once, without a task update.
  h.startLogin = [](FeDelegate done) {
    ++gOnline.logins;
    gOnline.state = gOnline.stateAfterLogin;
    done();
  };
  h.requestTerms = [](FeResultDelegate done) {
    gOnline.termsDone = done;
    return gOnline.requestAccepted;
  };
  // The return type is spelled out because a lambda returning only `nullptr` would not convert to
  // the hook's pointer type.
  h.showTerms = [](FeDelegate decline, FeDelegate accept) -> FeScreen* {
    gOnline.termsDecline = decline;
    gOnline.termsAccept = accept;
    gOnline.shown.push_back("terms");
    return nullptr;
  };
  h.showPrivacy = [](FeDelegate next) -> FeScreen* {
    gOnline.privacyNext = next;
    gOnline.shown.push_back("privacy");
    return nullptr;
  };
  return h;
}

class RegistrationTest : public MessageFlowTest {
 protected:
  void SetUp() override {
    MessageFlowTest::SetUp();
    gOnline = FakeOnline();
    FeMessageFlow::SetOnlineHooks(FakeHooks());
  }
  // The error dialog has a slot of its own, apart from the message's, and is released while the
  // string manager is still running.
  void TearDown() override {
    ReleaseScreen(&DialogScreenSlot().screen);
    FeMessageFlow::SetOnlineHooks({});
    MessageFlowTest::TearDown();
  }
};

// The state is 0 before and after the login, below the connected range, so the sequence ends
// inside the call itself: no `RunUntil` is needed for the delegate to have run.
TEST_F(RegistrationTest, WithoutAConnectionEndsAtOnceShowingNothing) {
  FeMessageFlow::ShowRegistrationWaiting({&Count, nullptr});
  EXPECT_EQ(gOnline.logins, 1);
  EXPECT_EQ(gCalls, 1);
  EXPECT_TRUE(gOnline.shown.empty());
  EXPECT_FALSE(gOnline.termsDone.function != nullptr);
  EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
  EXPECT_EQ(DialogScreenSlot().screen, nullptr);
}

TEST_F(RegistrationTest, ConnectedShowsWaitingThenTermsThenPrivacyAndEndsOnce) {
  for (const bool loginFirst : {false, true}) {
    SCOPED_TRACE(loginFirst ? "connects first" : "already connected");
    gOnline = FakeOnline();
    // 3 is not above 8, so the first step is a login, which then raises the state to 9; starting
    // at 9 skips it.
    gOnline.state = loginFirst ? 3 : 9;
    gOnline.stateAfterLogin = 9;
    gCalls = 0;
    FeMessageFlow::ShowRegistrationWaiting({&Count, nullptr});
    EXPECT_EQ(gOnline.logins, loginFirst ? 1 : 0);
    ASSERT_NE(gOnline.termsDone.function, nullptr);
    const char16_t* waiting = StringManager::FindDynamicString("FeMessage");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(std::u16string(waiting), u"$GUI_ONLINE_REGISTRATION_WAITING_FOR_SERVER");
    EXPECT_NE(MessageFlowScreenSlot().screen, nullptr);
    gOnline.termsDone(1);
    EXPECT_EQ(gOnline.shown, std::vector<std::string>{"terms"});
    EXPECT_EQ(gCalls, 0);
    gOnline.termsAccept();
    EXPECT_EQ(gOnline.shown, (std::vector<std::string>{"terms", "privacy"}));
    EXPECT_EQ(gCalls, 0);
    gOnline.privacyNext();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(MessageFlowScreenSlot().screen, nullptr);
  }
}

// Both ways out call the caller once: declining the terms, which leaves the privacy screen
// unshown, and a failed request, which waits for the dialog's answer first.
TEST_F(RegistrationTest, DeclinedOrMissingTermsEndTheSequence) {
  gOnline.state = 9;
  FeMessageFlow::ShowRegistrationWaiting({&Count, nullptr});
  gOnline.termsDone(1);
  gOnline.termsDecline();
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gOnline.shown, std::vector<std::string>{"terms"});

  // The texts did not arrive: the error dialog, whose answer ends it.
  gCalls = 0;
  gOnline.shown.clear();
  FeMessageFlow::ShowRegistrationWaiting({&Count, nullptr});
  gOnline.termsDone(0);
  EXPECT_TRUE(gOnline.shown.empty());
  ASSERT_NE(DialogScreenSlot().screen, nullptr);
  EXPECT_EQ(gCalls, 0);
  const char16_t* body = StringManager::FindDynamicString("DialogMessage");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::u16string(body), u"$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT");
  const int32_t dialog = DialogScreenSlot().screen->GetMovieSlot()->slot;
  // The test plays the movie's part: the button's answer, then the end of the outro.
  mk::CallFunction(dialog, "Event_mcButtonResponse0", {});
  mk::CallFunction(dialog, "Event_OnOutroEnd", {});
  EXPECT_EQ(gCalls, 1);
}

// 70 characters go in and 63 come out. Nothing ends the box by itself here; `Close` does, and
// calls the caller.
TEST_F(MessageFlowTest, TutorialBoxHoldsFocusAndCutsItsText) {
  const std::string text(70, 'x');
  FeMessageFlow::ShowTutorialBox({&Count, nullptr}, text.c_str());
  EXPECT_TRUE(FeMessageFlow::Active());
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);
  const char16_t* shown = StringManager::FindDynamicString("FeMessage");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(std::u16string(shown), std::u16string(63, u'x'));
  FeMessageFlow::Close();
  EXPECT_EQ(gCalls, 1);
}

}  // namespace
