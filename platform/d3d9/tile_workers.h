// The rasteriser's helper threads. RunParts calls a function on the calling
// thread (part 0) and on each parked helper (parts 1 and up) that wakes
// before the caller's own call returns, and returns when every call that
// began has finished. The function shares the work out itself (the parts
// take pieces from a common counter): a helper the system is slow to run
// is simply left out, instead of holding the caller up. One part per core
// the process may run on, at most kMaxTileWorkers; the helpers start on
// first use and stop when the program ends. Private to the rendering stand-in.
//
// Threads: one caller at a time (the stand-in's device thread); the parts
// run concurrently and must touch disjoint memory. The call is a full
// barrier: what the parts wrote is visible to the caller when it returns.
#ifndef ZANVIL_PLATFORM_D3D9_TILE_WORKERS_H_
#define ZANVIL_PLATFORM_D3D9_TILE_WORKERS_H_

namespace platform::d3d9::internal {

constexpr int kMaxTileWorkers = 8;

// How many parts RunParts may run at once on this machine (1 to kMaxTileWorkers).
int TileParts();

// Calls fn(context, part) as above.
void RunParts(void (*fn)(void* context, int part), void* context);

}  // namespace platform::d3d9::internal

#endif  // ZANVIL_PLATFORM_D3D9_TILE_WORKERS_H_
