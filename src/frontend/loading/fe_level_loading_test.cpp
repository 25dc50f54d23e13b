/*
 * Drives the hint cursor, the loading screen and its holder against a fake string table and the
 * movie kit's transcript. The fixture installs hooks that record sounds and supply a fixed random
 * state, then resets the cursor, since hooks and cursor are static and would carry over between
 * tests. Tests press buttons by calling the movie's event functions, then check the cursor, the
 * dynamic hint string, the transcript and the focus requests. Screens made directly with `Create`
 * are released by the test; those made through the holder are released by closing it.
 */
#include "frontend/loading/fe_level_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frontend/loading/level_load_screen.h"
#include "frontend/strings/string_manager.h"

namespace mk = platform::moviekit;

namespace {

std::set<std::string> g_keys;  // hint keys the fake tables hold, without "$"
// Counts every table lookup, so a test can tell a bounded search from one that never ran.
int g_lookups = 0;
bool g_tableLoaded = true;
std::vector<std::string> g_sounds;

const char16_t* FakeTables(const char* key) {
  ++g_lookups;
  return g_keys.count(key) != 0 ? u"a hint" : nullptr;
}

// Fills the fake table with all 52 hint keys but the listed ones, dropping what an earlier call
// left.
void HoldHints(std::initializer_list<int> except = {}) {
  g_keys.clear();
  for (int i = 0; i < FeLevelLoading::kHintSlots; ++i) {
    if (std::find(except.begin(), except.end(), i) == except.end()) g_keys.insert("GAME_HINTS_" + std::to_string(i));
  }
}

class LevelLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings.Start();
    StringManager::SetTableLookup(&FakeTables);
    HoldHints();
    g_lookups = 0;
    g_tableLoaded = true;
    g_sounds.clear();
    LevelLoadingHooks hooks;
    hooks.interfaceTableLoaded = [] { return g_tableLoaded; };
    hooks.playSound = [](const char* name) { g_sounds.emplace_back(name); };
    // Each test gets a new fixture with the same seed, so the stride and skip draws repeat from
    // run to run.
    hooks.randomState = &random;
    FeLevelLoading::SetHooks(hooks);
    FeLevelLoading::ResetHintCursor();
  }
  void TearDown() override {
    // The hooks point at this fixture's random state, so they must be cleared before the fixture
    // is destroyed.
    FeLevelLoading::SetHooks({});
    StringManager::SetTableLookup(nullptr);
    strings.Stop();
  }
  // Counts the transcript lines containing the text since the reset in `SetUp`; the count adds up
  // over all screens of a test.
  static int Sent(const std::string& method) {
    const auto& t = mk::Transcript();
    return static_cast<int>(std::count_if(
        t.begin(), t.end(), [&](const std::string& line) { return line.find(method) != std::string::npos; }));
  }
  static std::u16string Hint() {
    const char16_t* t = StringManager::FindDynamicString("LOADING_HINT");
    return t != nullptr ? t : u"<none>";
  }
  StringManager::Manager strings;
  uint32_t random = 0x12345678u;
};

TEST_F(LevelLoadingTest, CursorWrapsBothWaysAndSkipsMissingHints) {
  struct Case {
    std::initializer_list<int> missing;
    int from, step;
    std::vector<int> expected;
  } cases[] = {
      {{}, 50, 5, {3, 8, 13}},
      {{}, 3, -5, {50, 45}},
      {{3}, 50, 5, {8, 13}},
      {{50}, 8, -5, {3, 45}},
  };
  for (const Case& c : cases) {
    HoldHints(c.missing);
    int at = c.from;
    for (int want : c.expected) {
      at = FeLevelLoading::FindHint(at, c.step);
      EXPECT_EQ(at, want) << "from " << c.from << " step " << c.step;
    }
  }
}

TEST_F(LevelLoadingTest, SearchWithoutAnyHintStopsAfterOneRound) {
  g_keys.clear();
  EXPECT_EQ(FeLevelLoading::FindHint(7, 11), -1);
  // Exactly 52 lookups: the search neither stops short of a full round nor starts a second one.
  EXPECT_EQ(g_lookups, FeLevelLoading::kHintSlots);
  // A screen over such tables shows nothing and leaves the cursor alone.
  FeLevelLoading::ResetHintCursor(7, 11);
  FeLevelLoading* screen = FeLevelLoading::Create({}, false);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->HasMovie());
  EXPECT_TRUE(screen->HintKey().empty());
  EXPECT_EQ(Hint(), u"<none>");
  EXPECT_EQ(Sent("ASUpdateHint"), 0);
  // The cursor was not -1, so no stride was drawn, and the failed search did not write its -1 into
  // it.
  EXPECT_EQ(FeLevelLoading::HintIndex(), 7);
  ReleaseScreenObject(screen);
}

TEST_F(LevelLoadingTest, FirstScreenPicksAPrimeStrideAndLaterScreensGoOn) {
  FeLevelLoading* first = FeLevelLoading::Create({}, false);
  ASSERT_NE(first, nullptr);
  const int stride = FeLevelLoading::HintStride();
  // The trailing space ends the number, so a stride such as 2 does not match the start of 23.
  EXPECT_NE(std::string("5 7 11 19 23 29 31 37 41 ").find(std::to_string(stride) + " "), std::string::npos);
  const int shown = FeLevelLoading::HintIndex();
  ASSERT_GE(shown, 0);
  EXPECT_EQ(first->HintKey(), HintKeyOf(shown));
  const std::string key = HintKeyOf(shown);
  EXPECT_EQ(Hint(), std::u16string(key.begin(), key.end()));
  EXPECT_GE(Sent("_root.ASUpdateHint"), 1);
  EXPECT_EQ(Sent("_root.ASHideProceedButton"), 1);
  EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 2);
  ReleaseScreenObject(first);
  // The screen's hint goes with it, and so does its hold on the input.
  EXPECT_EQ(Hint(), u"<none>");
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);

  FeLevelLoading* second = FeLevelLoading::Create({}, false);
  EXPECT_EQ(FeLevelLoading::HintStride(), stride);
  // The second screen takes a single step with the same stride: no new draw and no skips, since
  // the cursor is no longer -1.
  EXPECT_EQ(FeLevelLoading::HintIndex(), (shown + stride) % FeLevelLoading::kHintSlots);
  ReleaseScreenObject(second);
}

TEST_F(LevelLoadingTest, WithoutTheInterfaceTableNoHintIsShown) {
  g_tableLoaded = false;
  FeLevelLoading* screen = FeLevelLoading::Create({}, false);
  EXPECT_FALSE(screen->HintsAvailable());
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_mcButtonNextHint", {});
  EXPECT_EQ(Sent("ASUpdateHint"), 0);
  EXPECT_EQ(Hint(), u"<none>");
  // Neither creation nor the button press searched the table: both stop at the missing interface
  // table first.
  EXPECT_EQ(g_lookups, 0);
  EXPECT_FALSE(screen->RefreshHints());
  // The table arrives while the screen is up: the first hint shows then, once.
  g_tableLoaded = true;
  EXPECT_TRUE(screen->RefreshHints());
  EXPECT_FALSE(screen->RefreshHints());
  // One update only, although setup may have skipped many slots: skipped hints move the cursor
  // without reaching the movie.
  EXPECT_EQ(Sent("ASUpdateHint"), 1);
  EXPECT_EQ(screen->HintKey(), HintKeyOf(FeLevelLoading::HintIndex()));
  ReleaseScreenObject(screen);
}

TEST_F(LevelLoadingTest, ButtonsPageTheHintsWithASoundAndProceedExitsOnlyWhenAsked) {
  FeLevelLoading::ResetHintCursor(50, 5);
  int exits = 0;
  FeLevelLoading* screen = FeLevelLoading::Create({[](void* c) { ++*static_cast<int*>(c); }, &exits}, false);
  // Creating the screen already takes one step, 50 to 3; the next press goes to 8, and two presses
  // back pass 3 and return to 50.
  EXPECT_EQ(FeLevelLoading::HintIndex(), 3);
  const int32_t view = screen->GetMovieSlot()->slot;
  mk::CallFunction(view, "Event_mcButtonNextHint", {});
  EXPECT_EQ(FeLevelLoading::HintIndex(), 8);
  EXPECT_EQ(Hint(), u"$GAME_HINTS_8");
  mk::CallFunction(view, "Event_mcButtonPrevHint", {});
  mk::CallFunction(view, "Event_mcButtonPrevHint", {});
  EXPECT_EQ(FeLevelLoading::HintIndex(), 50);
  // One sound for each of the three presses; the hint shown at creation is silent.
  EXPECT_EQ(g_sounds, std::vector<std::string>(3, "GUI_hint_info_select"));
  // Calls with arguments are not the buttons'.
  mk::CallFunction(view, "Event_mcButtonProceed", {mk::Value::Number(1)});
  EXPECT_FALSE(screen->ProceedPressed());
  mk::CallFunction(view, "Event_mcButtonProceed", {});
  EXPECT_TRUE(screen->ProceedPressed());
  // The press is recorded, but the exit delegate stays uncalled because the screen was created
  // with `proceedExits` false.
  EXPECT_EQ(exits, 0);
  mk::CallFunction(view, "Event_mcOnIdle", {});
  EXPECT_TRUE(screen->Idle());
  ReleaseScreenObject(screen);

  screen = FeLevelLoading::Create({[](void* c) { ++*static_cast<int*>(c); }, &exits}, true);
  mk::CallFunction(screen->GetMovieSlot()->slot, "Event_mcButtonProceed", {});
  EXPECT_EQ(exits, 1);
  // This delegate only counts, so the screen is still alive after the exit and has to be released
  // here.
  ReleaseScreenObject(screen);
}

TEST_F(LevelLoadingTest, HolderClosesOnceCallsItsCompletionAndPostsItsSounds) {
  LevelLoadScreen holder;
  int done = 0;
  const FeDelegate completion{[](void* c) { ++*static_cast<int*>(c); }, &done};
  LevelLoadScreen::Show(&holder, completion, true, false);
  ASSERT_NE(holder.Screen(), nullptr);
  EXPECT_TRUE(g_sounds.empty());
  // The movie's start button turns the sounds on; the proceed button closes.
  const int32_t view = holder.Screen()->GetMovieSlot()->slot;
  // Reaches the holder through the record of the shown screen, which `Show` sets; the start sound
  // is not posted afterwards, but the stop sound now will be.
  mk::CallFunction(view, "EnableStartButton", {});
  EXPECT_EQ(holder.withSound, 1);
  mk::CallFunction(view, "Event_mcButtonProceed", {});
  EXPECT_EQ(holder.Screen(), nullptr);
  EXPECT_FALSE(mk::IsLoaded(view));
  EXPECT_EQ(done, 1);
  // A second close finds no screen in the slot and returns early, so neither the completion nor
  // the stop sound is repeated.
  LevelLoadScreen::Close(&holder);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(std::count(g_sounds.begin(), g_sounds.end(), "level_load_screen_stop"), 1);

  g_sounds.clear();
  LevelLoadScreen::Show(&holder, completion, false, true);
  LevelLoadScreen::Show(&holder, completion, false, true);  // replaces the first
  // The replaced screen's request went with it, and the two requests of the new one, at level 2
  // and at the slot's level, count as one.
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 1);
  LevelLoadScreen::Close(&holder, false);
  // Only the close adds to the count, from 1 to 2: replacing a screen does not call the
  // completion.
  EXPECT_EQ(done, 2);
  // Two starts and no stop: replacing posts no stop sound, and the close was told not to post one.
  EXPECT_EQ(g_sounds, std::vector<std::string>(2, "level_load_screen_start"));
}

}  // namespace
