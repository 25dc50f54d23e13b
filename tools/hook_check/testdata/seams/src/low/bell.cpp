/*
 * Stores the caller's hooks and clock, each install replacing the last.
 */
#include "low/bell.h"
Radio* Radio::sInstance = nullptr;
namespace {
BellHooks g_hooks;
ClockFn g_clock = nullptr;
}  // namespace
void SetBellHooks(const BellHooks& hooks) { g_hooks = hooks; }
void SetClockSource(ClockFn clock) { g_clock = clock; }
