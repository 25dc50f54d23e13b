/*
 * Tests screens on movies from the test data folder: event calls filtered by argument count, the
 * outro and the exit command reaching the exit delegate, and slots setting level and flags.
 * Handlers write to a global list that SetUp empties, while exits are counted in the fixture. Make
 * returns a heap object, so each test releases its own screens.
 */
#include "frontend/screens/fe_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gameplay/script/external_calls.h"

namespace mk = platform::moviekit;

namespace {

std::vector<std::string> gCalls;

void OnNone(FeScreen*, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) gCalls.push_back("none");
}
void OnOne(FeScreen*, MovieValue*, const MovieValue* args, int32_t count) {
  if (count == 1) gCalls.push_back("one " + args[0].ToText());
}
void OnOutro(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) screen->mExit();
}
const FeScreenEvent kEvents[] = {{"Event_None", OnNone}, {"Event_One", OnOne}, {"Event_OnOutroEnd", OnOutro}};

void CountExit(void* context) { ++*static_cast<int*>(context); }

// Construction alone makes the callback known to Dispatch under its name; the test does no other
// registration.
class CountingCallback : public ExternalInterfaceCallback {
 public:
  CountingCallback() : ExternalInterfaceCallback("TogglePlayStop") {}
  bool Invoke(const MovieValue*, int32_t) override {
    ++runs;
    return true;
  }
  int runs = 0;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    ConnectMovieCallsToScreens();
    gCalls.clear();
  }
  void TearDown() override { SetExternalCallEntry(nullptr); }

  FeScreen* Make(const char* file, const char* path = "_root") {
    FeScreen* screen = new FeScreen(LoadScreenMovie(file), std::begin(kEvents), std::end(kEvents), path);
    screen->mExit = {&CountExit, &exits};
    return screen;
  }
  int exits = 0;
};

TEST_F(ScreenTest, HandlersActOnlyOnTheirArgumentCountAndOutroCallsTheExitDelegate) {
  FeScreen* screen = Make("TestScreen.gfx");
  const int32_t view = screen->GetMovieSlot()->slot;
  // Carries one argument too many, so OnNone ignores it and only the next call adds an entry.
  mk::CallFunction(view, "Event_None", {MovieValue::Number(1)});
  mk::CallFunction(view, "Event_None", {});
  mk::CallFunction(view, "Event_One", {});
  mk::CallFunction(view, "Event_One", {MovieValue::String("a")});
  EXPECT_EQ(gCalls, (std::vector<std::string>{"none", "one \"a\""}));
  // The movie sends its outro-end event within this call, so the exit count can be checked at
  // once.
  EXPECT_TRUE(screen->Invoke("_level0.PlayOutro"));
  EXPECT_EQ(exits, 1);
  ReleaseScreen(&screen);
  EXPECT_EQ(screen, nullptr);
  EXPECT_FALSE(mk::IsLoaded(view));
  ReleaseScreen(&screen);  // an empty holder stays empty
}

TEST_F(ScreenTest, ExitCommandIsMatchedWholeAndNamedCallbacksStillRun) {
  CountingCallback toggle;
  FeScreen* screen = Make("TestScreen.gfx");
  screen->SetCommandHandler(std::make_unique<FeExitCommandHandler>(screen));
  const int32_t view = screen->GetMovieSlot()->slot;
  // A longer name, a shorter one and one in another case, to catch a prefix or caseless match.
  for (const char* near : {"OnExitScreenNow", "OnExit", "onexitscreen"}) mk::FireExternalCall(view, near, {});
  EXPECT_EQ(exits, 0);
  mk::FireExternalCall(view, "OnExitScreen", {});
  EXPECT_EQ(exits, 1);
  // A handler that consumes a call does not keep it from the named callbacks.
  screen->SetCommandHandler(nullptr);
  // Named callbacks match without regard to case, unlike the exit command, so this still reaches
  // the callback.
  mk::FireExternalCall(view, "togglePLAYstop", {});
  EXPECT_EQ(toggle.runs, 1);
  ReleaseScreen(&screen);
}

TEST_F(ScreenTest, ShowSetsLevelAndModeFlagsAndSkipsScreensWithoutMovie) {
  FeScreen* a = Make("TestScreen.gfx");
  FeScreen* b = Make("OtherScreen.gfx", "_root.screen");
  EXPECT_EQ(b->RootPath(), "_root.screen");
  FeScreenSlot keyStop{nullptr, 4, 3};
  FeScreenSlot plain{nullptr, 7, 0};
  MovieSlot* movie = a->GetMovieSlot();
  // Baseline from before the first Show; comparing whole flag words below also proves that the
  // previous mode's bit was cleared.
  const uint32_t visible = movie->flags;
  FeScreenSlot::Show(&keyStop, a);
  EXPECT_EQ(movie->flags, visible | kMovieKeyStop);
  EXPECT_EQ(movie->drawLevel, 4);
  FeScreenSlot::Show(&SplashScreenSlot(), a);
  EXPECT_EQ(movie->flags, visible | kMovieHitReports1);
  FeScreenSlot::Show(&plain, a);
  EXPECT_EQ(movie->flags, visible);
  // Here a is at level 7 and b still at its load level 0, so the highest level comes first.
  EXPECT_EQ(ScaleformGFxManager::DrawOrder()[0], movie);

  FeScreen* empty = Make("Missing.gfx");
  // A copy, so the shared quit slot does not keep a pointer to the screen released below.
  FeScreenSlot quit = QuitScreenSlot();
  EXPECT_EQ(FeScreenSlot::Show(&quit, empty), empty);
  EXPECT_EQ(quit.screen, empty);
  EXPECT_FALSE(empty->Invoke("_level0.PlayOutro"));
  ReleaseScreen(&empty);
  ReleaseScreen(&a);
  ReleaseScreen(&b);
}

}  // namespace
