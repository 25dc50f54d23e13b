/*
 * Ends the program through a task that moves one step per update: save if a level is running,
 * fade, unload, post the quit message. Show fills the quit slot, takes focus and creates the task;
 * where no task can run, it posts the message itself. The task reaches the game only through
 * g_hooks, which SetHooks must fill before Show for the steps to do anything. Close takes the
 * screen down but does not stop a running task.
 */
#include "frontend/quit/quit_application.h"

#include "frontend/gfx/gfx_manager.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"
#include "platform/win/window.h"
#include "services/core/print.h"

FeQuitApplication* FeQuitApplication::sQuitScreen = nullptr;

namespace {

// The one instance; sQuitScreen is either null or points here.
FeQuitApplication g_quit;
QuitHooks g_hooks;

void PostQuit(int32_t code) {
  if (g_hooks.postQuit != nullptr) {
    g_hooks.postQuit(code);
  } else {
    platform::win::PostQuit(code);
  }
}

class QuitTask;
// Lets TaskStep see the running task. The constructor sets it, and the destructor clears it only
// if no newer task has taken its place.
QuitTask* g_task = nullptr;

class QuitTask final : public Presentation::Task {
 public:
  QuitTask() { g_task = this; }
  ~QuitTask() override {
    if (g_task == this) g_task = nullptr;
  }
  bool Start() override {
    step = 0;
    return true;
  }
  // False asks for another update and true ends the task. A step that moves on also returns false,
  // so from a menu with the fade already finished the steps run 0, 2, 3, 4 in four updates.
  bool Update() override {
    switch (step) {
      case 0:
        // Progress made in a level is saved before the game goes; from a
        // menu there is nothing to save.
        if (g_hooks.gameRunning != nullptr && g_hooks.gameRunning()) {
          if (g_hooks.stopPlay != nullptr) g_hooks.stopPlay();
          // A save already under way is not started twice; step 1 waits for it just the same.
          if (g_hooks.saveNowRunning == nullptr || !g_hooks.saveNowRunning()) {
            if (g_hooks.startSaveNow != nullptr) g_hooks.startSaveNow();
          }
          step = 1;
        } else {
          step = 2;
        }
        return false;
      case 1:
        // A missing hook counts as no save running, so the sequence cannot hang here.
        if (g_hooks.saveNowRunning != nullptr && g_hooks.saveNowRunning()) return false;
        step = 2;
        return false;
      case 2:
        if (g_hooks.startFadeOut != nullptr) g_hooks.startFadeOut(FeQuitApplication::kFadeSeconds);
        step = 3;
        return false;
      case 3:
        if (g_hooks.fadeFinished != nullptr && !g_hooks.fadeFinished()) return false;
        step = 4;
        return false;
      // Step 4. The level is unloaded before the quit message is posted.
      default:
        if (g_hooks.unloadLevel != nullptr) g_hooks.unloadLevel();
        Plim::PrintChannel(Plim::kPrintChStd,
                           "zanvil: quit: the quit sequence has faded out; the game quits\n");
        PostQuit(0);
        return true;
    }
  }
  int32_t step = 0;
};

}  // namespace

void FeQuitApplication::SetHooks(const QuitHooks& hooks) { g_hooks = hooks; }

void FeQuitApplication::Show(const Delegate& owner) {
  g_quit.owner = owner;
  ReleaseScreen(&QuitScreenSlot().screen);
  g_quit.screen = nullptr;
  // Set before the early return below, so it is also set when the program quits at once.
  sQuitScreen = &g_quit;
  if (Presentation::TaskHandler::sInstance == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: quit: no task handler runs the quit sequence; quitting at once\n");
    PostQuit(0);
    return;
  }
  // The quit screen has no movie: it only holds focus level 5 while the
  // sequence runs.
  FeScreen* screen = new FeScreen(nullptr, nullptr, nullptr);
  ScaleformGFxManager::RequestInputFocus(5, screen, __FILE__, __LINE__);
  g_quit.screen = FeScreenSlot::Show(&QuitScreenSlot(), screen);
  if (Presentation::TaskHandler::Create<QuitTask>("Presentation:TaskHandler::Task_Quit") == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: quit: the quit task could not be started; quitting at once\n");
    PostQuit(0);
  }
}

void FeQuitApplication::Close() {
  // The slot may hold another screen by now; only the one Show put there is released.
  if (g_quit.screen != nullptr && QuitScreenSlot().screen == g_quit.screen) {
    ScaleformGFxManager::ReleaseInputFocus(g_quit.screen);
    ReleaseScreen(&QuitScreenSlot().screen);
  }
  g_quit.screen = nullptr;
  sQuitScreen = nullptr;
}

int32_t FeQuitApplication::TaskStep() { return g_task != nullptr ? g_task->step : -1; }
