/*
 * Runs the boot walk with plain screens in place of the real ones and checks the order, the boot
 * flag, the language choice, skipped steps and the single exit of the wait screens. The fake
 * factories record each creation and keep the exit delegate, so a test plays the player by calling
 * that exit and then updating the flow. No string-table loader is set, so the language selection
 * exits while it is being created. The wait tests run their own task handler and steer it through
 * a global, as the polled function is a plain pointer and cannot capture.
 */
#include "frontend/storage/boot_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/locale/locale.h"

namespace {

struct Shown {
  std::string name;
  int flag;
};
std::vector<Shown> g_shown;
FeScreen* g_current = nullptr;
std::vector<std::string> g_storageTasks;
bool g_waitingAtCompletion = false;
bool g_waitDone = false;
uint16_t g_langId = 0x0409;

template <int N>
FeScreen* Make(FeDelegate exit) {
  static const char* const kNames[] = {"storage", "movie", "title", "notice", "profiles"};
  // The flag is read at creation, so the tests also prove that a step changes it before calling
  // its factory.
  g_shown.push_back({kNames[N], BootSequenceActive()});
  g_current = new FeScreen(nullptr, nullptr, nullptr);
  g_current->mExit = exit;
  return g_current;
}

class BootSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
    g_storageTasks.clear();
    g_waitingAtCompletion = false;
    g_current = nullptr;
    BootSequenceActive() = 0;
    StorageMenuScreen() = nullptr;
    BootScreenFactories f;
    f.storageCheck = &Make<0>;
    f.introMovie = &Make<1>;
    f.title = &Make<2>;
    f.autosaveNotice = &Make<3>;
    f.profilesMenu = &Make<4>;
    SetBootScreenFactories(f);
    LanguageSelectHooks hooks;
    hooks.createStorageTask = [] {
      // Records the language in force at this moment, which shows that it was set before the
      // storage task was asked for.
      g_storageTasks.push_back(Locale::sInstance != nullptr ? Locale::sInstance->GetLanguageCode() : "");
      return true;
    };
    SetLanguageSelectHooks(hooks);
    LocaleHost host;
    host.user_default_lang_id = [] { return g_langId; };
    SetLocaleHost(host);
  }
  void TearDown() override {
    // Needed when a test stops early or leaves a screen up; the flow's slot would otherwise still
    // hold it.
    ReleaseScreen(&flow_.slot.screen);
    SetBootScreenFactories({});
    SetLanguageSelectHooks({});
    SetLocaleHost(LocaleHost());
  }
  void Sku(const std::vector<std::string>& languages) {
    std::string text;
    // Each entry ends in a zero byte, so EN-GB takes 15 bytes. The text has zeros inside, hence
    // the explicit size in the call below.
    for (const std::string& l : languages) text += "LANGUAGE:" + l + '\0';
    locale_.ParseSkuText(text.data(), text.size());
  }
  // The shown screen exits; the flow moves at its next update.
  void ExitCurrent() {
    ASSERT_NE(flow_.slot.screen, nullptr);
    flow_.slot.screen->mExit();
    // The exit alone shows nothing new, as it only stores the next step.
    BootSequence::Update(&flow_);
  }

  Locale locale_;
  BootFlow flow_;
};

// Samples the waiting flag during the completion, since after Finish it is false whichever order
// was used.
void AtCompletion(void* flow) { g_waitingAtCompletion = static_cast<BootFlow*>(flow)->waiting; }

TEST_F(BootSequenceTest, WalksTheScreensInOrderWithTheFlagDownOnlyForTitleAndProfiles) {
  Sku({"EN-GB", "EN-US"});
  ShowLanguageSelect(&flow_, {&AtCompletion, &flow_});
  EXPECT_EQ(BootSequenceActive(), 1);
  EXPECT_TRUE(flow_.waiting);
  // The language selection has no movie and exits once its texts are in.
  ASSERT_EQ(g_storageTasks.size(), 1u);
  EXPECT_EQ(g_storageTasks[0], "EN-US");
  EXPECT_STREQ(flow_.language, "EN-US");
  // Runs the step queued while the language selection was being created, which brings up the
  // storage check.
  BootSequence::Update(&flow_);
  // Four exits lead from the storage check through movie, title and notice to the profiles menu;
  // the fifth, below, runs the hand-back.
  for (int i = 0; i < 4; ++i) ExitCurrent();
  EXPECT_EQ(StorageMenuScreen(), g_current);
  EXPECT_EQ(BootSequenceActive(), 0);
  ExitCurrent();

  const std::vector<std::pair<std::string, int>> expected = {
      {"storage", 1}, {"movie", 1}, {"title", 0}, {"notice", 1}, {"profiles", 0}};
  ASSERT_EQ(g_shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g_shown[i].name, expected[i].first);
    EXPECT_EQ(g_shown[i].flag, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(flow_.slot.screen, nullptr);
  EXPECT_EQ(StorageMenuScreen(), nullptr);
  EXPECT_EQ(BootSequenceActive(), 1);
  EXPECT_TRUE(g_waitingAtCompletion) << "the completion ran after the waiting flag was cleared";
  EXPECT_FALSE(flow_.waiting);
  EXPECT_EQ(flow_.stepsRun, BootFlow::kSteps);
}

TEST_F(BootSequenceTest, LanguageIsTheUsersWhenCarriedElseTheFirstOfTheProduct) {
  struct Case {
    uint16_t user;
    std::vector<std::string> sku;
    const char* chosen;
  } cases[] = {
      {0x040C, {"EN-GB", "DE-DE", "FR-FR"}, "FR-FR"},  // carried, third in the list
      {0x0407, {"EN-GB", "FR-FR"}, "EN-GB"},           // German not carried
  };
  for (const Case& c : cases) {
    g_langId = c.user;
    // Empties the list so that no language of the previous case can be matched.
    locale_.ClearSkuLanguages();
    Sku(c.sku);
    FeLanguageSelect* screen = FeLanguageSelect::Create({});
    EXPECT_STREQ(screen->Chosen(), c.chosen);
    EXPECT_STREQ(locale_.GetLanguageCode(), c.chosen);
    ReleaseScreen(&screen);
  }
  // SetUp does not set this global, so the US English default is put back for the tests that
  // follow.
  g_langId = 0x0409;
}

TEST_F(BootSequenceTest, StepWithoutItsScreenGoesStraightOn) {
  BootScreenFactories f;
  f.title = &Make<2>;
  SetBootScreenFactories(f);
  Sku({"EN-US"});
  ShowLanguageSelect(&flow_, {});
  // The first update skips the storage check, the second skips the movie and the third shows the
  // title.
  for (int i = 0; i < 3; ++i) BootSequence::Update(&flow_);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].name, "title");
  EXPECT_EQ(flow_.slot.screen, g_current);
  ExitCurrent();
  // ExitCurrent's own update already passed the missing notice; these two pass the missing menu
  // and run the hand-back.
  for (int i = 0; i < 2; ++i) BootSequence::Update(&flow_);  // no notice, no menu
  EXPECT_FALSE(flow_.waiting);
  EXPECT_TRUE(flow_.shown[3]);
  EXPECT_FALSE(flow_.shown[1]);
  EXPECT_FALSE(flow_.shown[5]);
}

TEST_F(BootSequenceTest, WaitScreenExitsWhenItsWaitIsOverAndNotAfterRelease) {
  Presentation::TaskHandler handler;
  handler.Start();
  int exits = 0;
  FeDelegate count{[](void* n) { ++*static_cast<int*>(n); }, &exits};
  g_waitDone = false;
  FeWaitScreen* screen = FeWaitScreen::Create(count, [] { return g_waitDone; });
  handler.UpdateTasks();
  EXPECT_EQ(exits, 0);
  g_waitDone = true;
  handler.UpdateTasks();
  EXPECT_EQ(exits, 1);
  ReleaseScreen(&screen);

  g_waitDone = false;
  screen = FeWaitScreen::Create(count, [] { return g_waitDone; });
  // Released while still waiting: the count has to stay at 1 even though the condition turns true
  // before the next update.
  ReleaseScreen(&screen);
  g_waitDone = true;
  handler.UpdateTasks();
  EXPECT_EQ(exits, 1);
  handler.Stop();
}

// The storage check ends once, whether its movie says "OnExitScreen" first
// or the check is over first.
TEST_F(BootSequenceTest, StorageCheckEndsOnceWhicheverWayItEnds) {
  Presentation::TaskHandler handler;
  handler.Start();
  for (const bool movieFirst : {true, false}) {
    SCOPED_TRACE(movieFirst ? "the movie's exit first" : "the check's end first");
    int exits = 0;
    FeDelegate count{[](void* n) { ++*static_cast<int*>(n); }, &exits};
    g_waitDone = false;
    FeMemcardBootupCheck* screen = FeMemcardBootupCheck::Create(count, [] { return g_waitDone; });
    handler.UpdateTasks();
    EXPECT_EQ(exits, 0);
    if (movieFirst) {
      // This stops the wait and exits at once, so the condition turning true below must not add a
      // second exit.
      EXPECT_TRUE(screen->CommandHandler()->HandleCommand("OnExitScreen", nullptr, 0));
    }
    g_waitDone = true;
    handler.UpdateTasks();
    if (!movieFirst) {
      // The command is still accepted after the check's own end, but there is no wait left to stop
      // and so no further exit.
      EXPECT_TRUE(screen->CommandHandler()->HandleCommand("OnExitScreen", nullptr, 0));
    }
    handler.UpdateTasks();
    EXPECT_EQ(exits, 1);
    ReleaseScreen(&screen);
  }
  handler.Stop();
}

}  // namespace
