// Starting the game in a benchmark the way the entry starts it, on the built
// demo data and its demo level in play. Without a named level the front
// end's Home level comes in, and no play starts there; nobody is there to
// press start on the title, choose a profile or press the loading and
// puzzle screens' buttons, so a scripted player clicks start and the movie
// script presses the rest. The run's window lock file, settings and saves
// stay in one temporary folder of its own, which a watching parent process
// removes however the run ends (KeepRunFolderTidy). Main thread only.
#ifndef ZANVIL_BENCH_DEMO_PLAY_H_
#define ZANVIL_BENCH_DEMO_PLAY_H_

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "boot/game/game_assembly.h"
#include "boot/startup/framework_init.h"
#include "gameplay/game/game.h"
#include "platform/win/window.h"
#include "shadercore/device/device.h"

// Points the run's folders at a new temporary folder named after `purpose`
// (the caller enters the demo data's folder when it starts the game). Answers
// that folder, or "" when it could not be made.
inline std::string PrepareDemoRun(const char* purpose) {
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
  std::ofstream(input) << "0.3 see $gui_press_start\n0.4 mouse click 0\n";
  setenv("ZANVIL_INPUT_SCRIPT", input.c_str(), 1);
  setenv("ZANVIL_MOVIE_SCRIPT",
         "0 FeTitleScreen.gfx EnableStartButton; 0.3 MsgBox.gfx Event_OnOutroEnd; "
         "0.1 FeLoading.gfx Event_mcButtonProceed; 0.3 FePuzzleStart.gfx Event_mOK",
         1);
  setenv("ZANVIL_SKIP_PROFILES_MENU", "1", 1);
  setenv("ZANVIL_SKIP_WELCOME", "1", 1);
  return folder;
}

// Call first in main, after PrepareDemoRun and before anything starts a
// thread. Forks: the child returns and runs the benchmarks; the parent waits
// for it, removes `folder` with everything in it, and exits as the child
// did (128 + the signal when one ended it). A benchmark that fails part way,
// aborts at exit or is killed still leaves nothing behind; the child dies
// with its parent, so a test time-out that kills the parent ends both.
inline void KeepRunFolderTidy(const std::string& folder) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    return;
  }
  int status = 0;
  bool waited = false;
  if (child > 0) {
    pid_t ended;
    while ((ended = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    waited = ended == child;
  }
  platform::win::test::RemovePrivateFolder(folder);
  if (!waited) _exit(1);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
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

// Switches the started game's display to the mode of that size in its list;
// `update` advances the game one step. The switch resets the device, and a
// few frames settle it. False when the list has no such mode or the switch
// did not take.
inline bool UseDisplayMode(int width, int height, void (*update)()) {
  if (ShaderCore::ScreenWidth() == width && ShaderCore::ScreenHeight() == height) return true;
  ShaderCore::DisplayModeSize modes[ShaderCore::kMaxDisplayModes];
  const int count = ShaderCore::GetDisplayModes(modes);
  for (int i = 0; i < count; ++i) {
    if (static_cast<int>(modes[i].width) != width || static_cast<int>(modes[i].height) != height) continue;
    if (ShaderCore::SetDisplayMode(i) < 0) return false;
    for (int frame = 0; frame < 3; ++frame) {
      update();
      FrameworkRender();
    }
    return ShaderCore::ScreenWidth() == width && ShaderCore::ScreenHeight() == height;
  }
  return false;
}

#endif  // ZANVIL_BENCH_DEMO_PLAY_H_
