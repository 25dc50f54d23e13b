// The rasteriser's helper threads: runs one function as a number of parts
// at once, the calling thread taking part 0 and parked workers the others,
// and returns when every part has finished. One part per core the process
// may run on, at most kMaxTileWorkers; the workers start on first use and
// stop when the program ends. Private to the rendering stand-in.
//
// Threads: one caller at a time (the stand-in's device thread); the parts
// run concurrently and must touch disjoint memory. The call is a full
// barrier: what the parts wrote is visible to the caller when it returns.
#ifndef PLATFORM_D3D9_TILE_WORKERS_H_
#define PLATFORM_D3D9_TILE_WORKERS_H_

namespace platform::d3d9::internal {

constexpr int kMaxTileWorkers = 8;

// How many parts RunParts runs at once on this machine (1 to kMaxTileWorkers).
int TileParts();

// Calls fn(context, part) for part 0 .. TileParts() - 1, concurrently.
void RunParts(void (*fn)(void* context, int part), void* context);

}  // namespace platform::d3d9::internal

#endif  // PLATFORM_D3D9_TILE_WORKERS_H_
