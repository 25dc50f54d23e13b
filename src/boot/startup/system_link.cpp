#include "boot/startup/system_link.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

#include "boot/services/string_tables.h"
#include "boot/startup/entry.h"
#include "framework/input/controller/controller_devices.h"
#include "frontend/presentation/game_flow.h"
#include "services/thread/thread.h"

namespace {

using qn::core::ThreadHandle;
using qn::core::ThreadHooks;

// The scheduler shows a thread's name (what a debugger or the process's
// task list shows) in at most 15 bytes.
void NameThread(ThreadHandle thread, const char* name) {
  const int64_t id = qn::core::ThreadSystemId(thread);
  if (id == 0 || name == nullptr) return;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%lld/comm", static_cast<long long>(id));
  std::FILE* comm = std::fopen(path, "w");
  if (comm == nullptr) return;
  char shown[16] = {};
  std::strncpy(shown, name, sizeof(shown) - 1);
  std::fputs(shown, comm);
  std::fclose(comm);
}

// The thread priorities run from -15 (idle) to 15 (time critical), 0 normal;
// the scheduler's niceness runs the other way, from 19 to -20. A raise the
// process may not make is refused, and the caller steps on.
bool PrioritiseThread(ThreadHandle thread, int32_t priority) {
  const int64_t id = qn::core::ThreadSystemId(thread);
  if (id == 0) return false;
  const int nice = std::clamp(-priority * 4 / 3, -20, 19);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) == 0;
}

platform::input::WindowHandle MainWindowHandle() {
  return reinterpret_cast<platform::input::WindowHandle>(static_cast<std::uintptr_t>(GetMainWindow()));
}
bool FullScreen() { return GetFullScreenFlag() != 0; }
void InstallKeyRemap(const char* (*remap)(const char* key)) { SetKeyRemapHook(remap); }

}  // namespace

void InstallSystemLink() {
  ThreadHooks threads;
  threads.setName = &NameThread;
  threads.setPriority = &PrioritiseThread;
  qn::core::SetThreadHooks(threads);
  ControllerHost controller;
  controller.main_window = &MainWindowHandle;
  controller.is_full_screen = &FullScreen;
  controller.is_game_paused = &IsGamePaused;
  controller.install_key_remap_hook = &InstallKeyRemap;
  SetControllerHost(controller);
}

void RemoveSystemLink() {
  SetControllerHost(ControllerHost{});
  qn::core::SetThreadHooks(ThreadHooks{});
}
