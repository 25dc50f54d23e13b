// Putting the engine together between the entry and the main loop, the two
// TimeManager callbacks that make one frame, and taking it apart again.
//
// Order: FrameworkInitRenderer (pre-initialisation hooks, device, render
// heaps, module Init), FrameworkInit (RuntimeInit: graph and input systems,
// controllers, the container heap, the locale; FrameworkStart: TimeManager,
// two warm-up frames, module Start, movie jobs, archives, game services; the
// "Game.cfg" check), LoadStartupTexts (string tables; the product variant and
// the language follow as the streams arrive), the boot flow, the main loop, FrameworkShutdown (services,
// module Stop, archives), RuntimeShutdown (module Shutdown, input, heaps). Each step prints one line of trace
// on the standard print channel.
//
// A failed device is not fatal: the cursor is shown and start-up goes on
// without drawing. A missing "Game.cfg", or one of another size than 259
// bytes, fails FrameworkInit with a message on the alert channel; the
// message names a refused data.big, which holds Game.cfg, as the cause. A refused
// allocation leaves that runtime system absent. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_FRAMEWORK_INIT_H_
#define ZANVIL_BOOT_STARTUP_FRAMEWORK_INIT_H_

#include <cstdint>

// Functions run first by FrameworkInitRenderer, head first; nodes are added
// at the head during static construction.
struct PreInitCallbackNode {
  void (*function)() = nullptr;
  PreInitCallbackNode* next = nullptr;
};
void AddPreInitCallback(PreInitCallbackNode* node);
// Empties the list (tests).
void ClearPreInitCallbacks();

constexpr std::uint64_t kGameConfigBytes = 259;

int FrameworkInitRenderer(int clientWidth, int clientHeight);
bool FrameworkInit();
void RuntimeInit();
void RuntimeShutdown();
void FrameworkStart();
void FrameworkShutdown();
// Asks for the global string table; once it is in (with the product
// variant), chooses the language from the user's default and the variant and
// asks for the localised table.
// When the global table will not arrive, a line on the alert channel and a
// quit message with kExitStartFailed end the run; the entry should then
// return that code, which StartupTextsFailed confirms.
void LoadStartupTexts();
bool StartupTextsFailed();

void FrameworkUpdate(const std::int32_t* time);
void FrameworkRenderCallback(const std::int32_t* renderTime);
// False when nothing was drawn.
bool FrameworkRender();

struct FrameworkRunStats {
  std::uint64_t updates = 0;
  std::uint64_t framesDrawn = 0;
};
const FrameworkRunStats& GetFrameworkRunStats();

// The start-up steps as they ran ("renderer", "runtime", "frame", ...), for
// tests and the run summary.
const char* const* GetStartupTrace(int* count);
// Adds a step to the trace and prints it.
void TraceStartupStep(const char* step, const char* detail = "");
void ClearStartupTrace();

#endif  // ZANVIL_BOOT_STARTUP_FRAMEWORK_INIT_H_
