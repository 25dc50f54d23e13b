// Starting the game in a benchmark the way the entry starts it, on the built
// demo data and its demo level in play. Without a named level the front
// end's Home level comes in, and no play starts there; nobody is there to
// press start on the title, choose a profile or press the loading and
// puzzle screens' buttons, so a scripted player clicks start and the movie
// script presses the rest. The run's window lock file, settings and saves
// stay in one temporary folder of its own, which the caller removes (with
// RemovePrivateFolder) once the engine is down again. Main thread only.
#ifndef ZANVIL_BENCH_DEMO_PLAY_H_
#define ZANVIL_BENCH_DEMO_PLAY_H_

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "boot/game/game_assembly.h"
#include "gameplay/game/game.h"
#include "platform/win/window.h"

// Enters `demo_dir` and points the run's folders at a new temporary folder
// named after `purpose`. Answers that folder, or "" when either fails.
inline std::string PrepareDemoRun(const char* demo_dir, const char* purpose) {
  if (chdir(demo_dir) != 0) return "";
  std::string folder = platform::win::test::UsePrivateRuntimeFolder(purpose);
  if (folder.empty()) return "";
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder + "/machine").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/saves").c_str(), 1);
  setenv("PRINT_CHANNEL", "", 1);
  setenv("ZANVIL_LEVEL", "Theme_Park", 1);
  // The title waits for a start press (a click once its movie has enabled
  // its start button), the autosave reminder is clicked away, the level
  // begins once the loading screen's proceed button is pressed, and the
  // puzzle's start screen is left with OK.
  const std::string input = folder + "/title.txt";
  std::ofstream(input) << "0.3 wait title\n0.4 mouse click 0\n";
  setenv("ZANVIL_INPUT_SCRIPT", input.c_str(), 1);
  setenv("ZANVIL_MOVIE_SCRIPT",
         "0 FeTitleScreen.gfx EnableStartButton; 0.3 MsgBox.gfx Event_OnOutroEnd; "
         "0.1 FeLoading.gfx Event_mcButtonProceed; 0.3 FePuzzleStart.gfx Event_mOK",
         1);
  setenv("ZANVIL_SKIP_PROFILES_MENU", "1", 1);
  setenv("ZANVIL_SKIP_WELCOME", "1", 1);
  return folder;
}

// After StartEngine: runs `update` until the demo level is in and in play.
// Answers whether play started.
template <typename Update>
bool EnterDemoPlay(Update update) {
  // The start press comes in wall-clock time, so wait by the clock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (GetGameRunReport().level.empty() && std::chrono::steady_clock::now() < until) update();
  if (GetGameRunReport().level.empty()) return false;
  // The level's driver takes a few updates before it lets play start.
  Game& game = Game::Instance();
  for (int i = 0; i < 500 && game.IsEditMode(); ++i) {
    game.RequestPlayStop();
    update();
  }
  return !game.IsEditMode();
}

#endif  // ZANVIL_BENCH_DEMO_PLAY_H_
