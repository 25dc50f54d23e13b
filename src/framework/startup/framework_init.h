// Putting the engine together between the entry and the main loop, the two
// TimeManager callbacks that make one frame, and taking it apart again.
//
// Order: FrameworkInitRenderer (device, render framework, module Init),
// FrameworkInit (runtime, TimeManager, two warm-up frames, module Start),
// the main loop, FrameworkShutdown (module Stop), RuntimeShutdown (module
// Shutdown). A failed device is not fatal: the cursor is shown and start-up
// goes on without drawing. Main thread only.
#pragma once

#include <cstdint>

// Functions run first by FrameworkInitRenderer, head first; nodes are added
// at the head during static construction.
struct PreInitCallbackNode {
  void (*function)() = nullptr;
  PreInitCallbackNode* next = nullptr;
};
void AddPreInitCallback(PreInitCallbackNode* node);

int FrameworkInitRenderer(int clientWidth, int clientHeight);
bool FrameworkInit();
void RuntimeInit();
void RuntimeShutdown();
void FrameworkStart();
void FrameworkShutdown();

void FrameworkUpdate(const std::int32_t* time);
void FrameworkRenderCallback(const std::int32_t* renderTime);
// False when nothing was drawn.
bool FrameworkRender();

struct FrameworkRunStats {
  std::uint64_t updates = 0;
  std::uint64_t framesDrawn = 0;
};
const FrameworkRunStats& GetFrameworkRunStats();
