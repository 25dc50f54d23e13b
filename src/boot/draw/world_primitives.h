// The physics render services as the game program draws them: the world
// primitives of the physics plug-in (strings, axle pegs, teleport
// silhouettes) and of the placement mode (its hook icons) become draws of
// the shader core in the main view, seen through its camera like the models
// and drawn over them (no depth test), with their vertex colours (0x80 full)
// modulating their texture.
//
// Textures and render objects are records here until first drawn: the
// shader core's objects are made at the first draw (so the services may be
// installed before the shader core is up) and let go by
// `ReleaseWorldPrimitiveObjects`, to be made again at the next draw. A
// render object without a texture draws with plain white. Handles are never
// reused; 0 is never given out. Primitives for other views, with an unknown
// render object or without vertices draw nothing; a primitive larger than
// one batch is drawn in several. Main thread only.
#ifndef ZANVIL_BOOT_DRAW_WORLD_PRIMITIVES_H_
#define ZANVIL_BOOT_DRAW_WORLD_PRIMITIVES_H_

#include <cstdint>

void InstallWorldPrimitives();
void RemoveWorldPrimitives();
void ReleaseWorldPrimitiveObjects();

// What one render object drew since the services were installed: frames
// with at least one quad, and quads (a triangle counts as one).
struct WorldPrimitiveCounts {
  uint64_t frames = 0;
  uint64_t quads = 0;
};
WorldPrimitiveCounts GetWorldPrimitiveCounts(uint16_t renderObject);

#endif  // ZANVIL_BOOT_DRAW_WORLD_PRIMITIVES_H_
