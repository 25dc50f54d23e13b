#include "frontend/tutorials/tutorial_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace mk = platform::moviekit;

namespace {

int gOwnerCalls = 0;
void Owner(void*) { ++gOwnerCalls; }

int CountLines(const std::string& needle) {
  int n = 0;
  for (const std::string& line : mk::Transcript()) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

std::u16string Message() {
  const char16_t* text = StringManager::Lookup("$FeMessage");
  return text != nullptr ? text : u"";
}

class TutorialBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    gOwnerCalls = 0;
    strings.Start();
    tasks.Start();
    SetTutorialBoxHost(&host);
  }
  void TearDown() override {
    DestroyTutorialBox();
    TutorialMessageQueue::Destroy();
    SetTutorialBoxHost(nullptr);
    tasks.UpdateTasks();
    strings.Stop();
  }
  static void Fire(const char* event) {
    mk::CallFunction(TutorialMessageQueue::Screen()->GetMovieSlot()->slot, event, {});
  }
  struct Host : TutorialBoxHost {
    bool accept = false;
    int32_t sounds = 0;
    bool AcceptDown() override { return accept; }
    void PlayGameAudioEvent(int32_t event) override { sounds += event == FeTutorialBox::kCloseSound ? 1 : 0; }
  } host;
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
};

TEST_F(TutorialBoxesTest, SideBoxPlacementAndItsCalls) {
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_ONE", true);
  ASSERT_NE(TutorialBoxScreen(), nullptr);
  EXPECT_TRUE(TutorialBoxScreen()->HasMovie());
  EXPECT_EQ(TutorialBoxScreen()->GetMovieSlot()->file, "FeTutorialSideBox.gfx");
  EXPECT_EQ(CountLines("_root.SetPosition(115, 180)"), 1);
  EXPECT_EQ(CountLines("_root.ShowPrompt(1)"), 1);
  EXPECT_EQ(CountLines("_root.SetOpaque(0)"), 1);
  EXPECT_EQ(CountLines("SetBoxWidth"), 0);

  ShowSubtitleBoxMessage({&Owner, nullptr}, "$STEP_TWO", 310, false);
  EXPECT_EQ(TutorialBoxScreen()->GetMovieSlot()->file, "FeSubtitleBox.gfx");
  EXPECT_EQ(CountLines("_root.SetPosition(320, 310)"), 1);
  EXPECT_EQ(CountLines("_root.SetBoxWidth(-1)"), 1);
}

TEST_F(TutorialBoxesTest, ReplacingSkipsTheOutroAndClosingEndsThroughIt) {
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_ONE", false);
  mk::ClearTranscript();
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_TWO", false);
  EXPECT_EQ(CountLines("PlayOutro"), 0);
  EXPECT_EQ(gOwnerCalls, 0);  // the replaced box ends without its owner's call
  EXPECT_TRUE(TutorialBoxShown());

  CloseTutorialBox();  // the outro answers at once; the box goes
  EXPECT_EQ(CountLines("PlayOutro"), 1);
  EXPECT_EQ(gOwnerCalls, 1);
  EXPECT_FALSE(TutorialBoxShown());
  EXPECT_EQ(TutorialBoxScreen(), nullptr);
  CloseTutorialBox();  // nothing up: nothing happens
  EXPECT_EQ(gOwnerCalls, 1);
}

TEST_F(TutorialBoxesTest, LongTextsAreCutTo63Characters) {
  const std::string text(80, 'x');
  ShowTutorialSideBoxMessage({}, text.c_str(), false);
  EXPECT_EQ(Message(), std::u16string(63, u'x'));
}

// A step offers its text every update: the modal box comes up once, in
// place of the side box, at the set height, and stays through a held accept
// until a fresh press; the step hears "finished" only on the offer after.
TEST_F(TutorialBoxesTest, ModalMessageWaitsForAFreshPressAndFinishesOnTheNextOffer) {
  ShowTutorialSideBoxMessage({&Owner, nullptr}, "$STEP_ONE", false);
  SetModalMessagePosition(190);
  host.accept = true;  // still held from before the message
  mk::ClearTranscript();
  EXPECT_TRUE(TutorialMessageQueue::Offer("$MODAL"));
  EXPECT_FALSE(TutorialBoxShown()) << "the side box closes for the message";
  ASSERT_NE(TutorialMessageQueue::Screen(), nullptr);
  EXPECT_EQ(TutorialMessageQueue::Screen()->GetMovieSlot()->file, "FeTutorialBox.gfx");
  EXPECT_EQ(CountLines("_root.SetPosition(320, 190)"), 1);
  EXPECT_EQ(CountLines("_root.ShowPrompt(1)"), 1);
  EXPECT_EQ(Message(), u"$MODAL");
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 1);

  mk::ClearTranscript();
  for (int i = 0; i < 3; ++i) {
    tasks.UpdateTasks();
    EXPECT_TRUE(TutorialMessageQueue::Offer("$MODAL"));
  }
  EXPECT_EQ(CountLines("SetPosition"), 0) << "offered again, not shown again";
  EXPECT_EQ(host.sounds, 0);
  host.accept = false;
  tasks.UpdateTasks();
  host.accept = true;
  tasks.UpdateTasks();  // the press: sound, outro, the box goes
  tasks.UpdateTasks();
  EXPECT_EQ(host.sounds, 1);
  EXPECT_EQ(TutorialMessageQueue::Screen(), nullptr);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  EXPECT_FALSE(TutorialMessageQueue::Offer("$MODAL"));
  EXPECT_TRUE(TutorialMessageQueue::Offer("$MODAL")) << "a later offer is a new message";
}

// Routed elsewhere (the game's message flow), the queue hands each text
// over with its completion and waits for it; dropping the queue drops the
// routed box without calling anybody.
struct RoutedBoxes {
  std::vector<std::string> texts;
  FeDelegate done;
  int drops = 0;
};
RoutedBoxes gRouted;

TEST_F(TutorialBoxesTest, RoutedMessagesGoThroughTheRouteOneAtATime) {
  gRouted = RoutedBoxes();
  ModalBoxRoute route;
  route.show = [](FeDelegate done, const char* text) {
    gRouted.texts.emplace_back(text);
    gRouted.done = done;
  };
  route.drop = [] { ++gRouted.drops; };
  SetModalBoxRoute(route);
  EXPECT_TRUE(TutorialMessageQueue::Offer("$A", "$B"));
  EXPECT_EQ(gRouted.texts, std::vector<std::string>{"$A"});
  EXPECT_TRUE(TutorialMessageQueue::Offer("$A", "$B")) << "still showing";
  gRouted.done();
  EXPECT_EQ(gRouted.texts, std::vector<std::string>{"$A"}) << "the next waits for the task update";
  tasks.UpdateTasks();
  EXPECT_EQ(gRouted.texts, (std::vector<std::string>{"$A", "$B"}));
  gRouted.done();
  tasks.UpdateTasks();
  EXPECT_EQ(tasks.TaskCount(), 0) << "nothing left to walk";
  EXPECT_FALSE(TutorialMessageQueue::Showing());
  EXPECT_FALSE(TutorialMessageQueue::Offer("$A", "$B")) << "finished once both have gone";
  EXPECT_TRUE(TutorialMessageQueue::Offer("$C"));
  TutorialMessageQueue::Destroy();
  EXPECT_EQ(gRouted.drops, 1);
  SetModalBoxRoute({});
}

// Texts queued together come one at a time; a new tutorial forgets a
// message closed before it; only empty texts show nothing and never wait.
TEST_F(TutorialBoxesTest, QueuedTextsComeOneAtATime) {
  EXPECT_TRUE(TutorialMessageQueue::Offer("$A", "", "$C"));
  EXPECT_EQ(Message(), u"$A");
  Fire("Event_OnOutroEnd");
  tasks.UpdateTasks();
  ASSERT_NE(TutorialMessageQueue::Screen(), nullptr);
  EXPECT_EQ(Message(), u"$C");
  EXPECT_TRUE(TutorialMessageQueue::Offer("$A"));
  Fire("Event_OnOutroEnd");
  EXPECT_FALSE(TutorialMessageQueue::Showing());
  TutorialMessageQueue::ClearClosed();
  EXPECT_FALSE(TutorialMessageQueue::Offer(""));
  EXPECT_EQ(TutorialMessageQueue::Screen(), nullptr);
  EXPECT_TRUE(TutorialMessageQueue::Offer("$NEXT"));
}

}  // namespace
