// Shared set-up of the HUD screens' tests: the test contracts, the string
// manager, the task handler on a test clock and a host that records.
#ifndef ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREENS_TESTUTIL_H_
#define ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREENS_TESTUTIL_H_

#include <gtest/gtest.h>

#include <string>

#include "framework/time/time_manager.h"
#include "frontend/hudscreens/hud_screen_host.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "platform/moviekit/moviekit.h"

namespace hudtest {

inline uint32_t gNow = 0;
// Serves as the time source of TimeManager; time stands still unless a test changes gNow.
inline uint32_t Now() { return gNow; }
// Global because the delegates are plain functions; Owner and Cancel ignore their context and
// append here.
inline std::string gCalls;
inline void Owner(void*) { gCalls += "owner;"; }
inline void Cancel(void*) { gCalls += "cancel;"; }

// Calls that act on the game append a short entry ending in ";", so a test can compare a whole
// sequence as one string. Queries leave no entry and return fixed values or the fields that a test
// sets.
class RecordingHost : public HudScreenHost {
 public:
  void PlayGameAudioEvent(int32_t event) override { calls += "audio " + std::to_string(event) + ";"; }
  bool HudExists() override { return true; }
  void LeaveHud() override { calls += "leave hud;"; }
  void ShowHudAgain() override { calls += "hud again;"; }
  MovieSlot* HudMovie() override { return hud; }
  bool AcceptDown() override { return accept; }
  bool BackDown() override { return back; }
  int32_t ControlScheme() override { return scheme; }
  // Only records: `scheme` keeps the value the test gave it.
  void StoreControlScheme(int32_t s) override { calls += "store " + std::to_string(s) + ";"; }
  void MarkStorageChanged() override { calls += "changed;"; }
  std::u16string ProfileLabel() override { return u"Ada"; }
  // The uneven shares show the rounding of the bars: 0.259 becomes 25 and 0.141 becomes 14, as
  // fractions are cut off.
  std::array<float, 5> ActivityShares() override { return {0.5f, 0.259f, 0.1f, 0.141f, 0.0f}; }
  int32_t LevelSparkCount(const char*) override { return 7; }
  int32_t CompletedPuzzles(uint32_t) override { return 3; }
  int32_t ChainState(uint32_t) override { return chain; }
  std::string calls;
  MovieSlot* hud = nullptr;
  bool accept = false;
  bool back = false;
  int32_t scheme = 0, chain = 2;
};

class HudScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::moviekit::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    platform::moviekit::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    TimeManager::SetMsSource(&Now);
    gNow = 1000;
    gCalls.clear();
    strings.Start();
    tasks.Start();
    SetHudScreenHost(&host);
  }
  void TearDown() override {
    // The host is a member of the fixture, so it is uninstalled before it dies. The last task
    // update then sees released buttons, and it runs before the strings and the clock are taken
    // away.
    SetHudScreenHost(nullptr);
    tasks.UpdateTasks();
    strings.Stop();
    TimeManager::SetMsSource(nullptr);
  }
  static void Fire(FeScreen* screen, const char* event, std::vector<MovieValue> args = {}) {
    // Goes through the movie by event name, so a test also covers the binding made in the screen's
    // constructor.
    platform::moviekit::CallFunction(screen->GetMovieSlot()->slot, event, args);
  }
  // The last transcript line of a method, "" when none.
  static std::string LastCall(const std::string& method) {
    std::string found;
    // There is no early exit, so the last match wins. The ":" and "(" around the name keep "Show"
    // from matching "ShowPrompt".
    for (const std::string& line : platform::moviekit::Transcript())
      if (line.find(":" + method + "(") != std::string::npos) found = line;
    return found;
  }
  StringManager::Manager strings;
  Presentation::TaskHandler tasks;
  RecordingHost host;
};

}  // namespace hudtest

#endif  // ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREENS_TESTUTIL_H_
