// The shader core's textures and render objects in the program's life: the
// texture manager starts with the device (before the shader table), the
// render-object pool after the shader table, released records go at each
// frame, and both let go of everything when the renderer shuts down.
//
// At start the demo texture "ZanvilDemo" is requested like any texture file;
// the run report says whether its engine image arrived and uploaded. Main
// thread only.
#ifndef ZANVIL_BOOT_STARTUP_TEXTURE_LINK_H_
#define ZANVIL_BOOT_STARTUP_TEXTURE_LINK_H_

#include <cstdint>
#include <string>

void StartTextureManager();
// Frees the textures and render objects released during the frame.
void FlushReleasedTexturesAndObjects();
void StopTexturesAndRenderObjects();

struct TextureRunReport {
  bool requested = false;
  // "loaded", "refused" or "not arrived".
  std::string state;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  int liveTextures = 0;
  int liveRenderObjects = 0;
};
// As at the renderer's shutdown, or now while it runs.
TextureRunReport GetTextureRunReport();

#endif  // ZANVIL_BOOT_STARTUP_TEXTURE_LINK_H_
