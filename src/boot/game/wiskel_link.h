// Animated materials in the game program: the module "WiskelModule" joins
// the render modules (it takes the "WKR" materials and "WKB" bind groups
// that arrive with the level streams); the models' materials are its
// instances, so a model over a bound texture draws the animated passes. The
// run summary says what was loaded and drawn.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_WISKEL_LINK_H_
#define ZANVIL_BOOT_GAME_WISKEL_LINK_H_

#include <cstdint>

// Static construction's step (beside the other render modules) and its reverse.
void ConstructWiskelLink();
void DestroyWiskelLink();

struct WiskelRunReport {
  std::uint32_t materials = 0;  // material blocks that arrived and registered
  std::uint32_t groups = 0;     // bind groups that arrived and bound
  std::uint64_t passes = 0;     // commands queued by the material draws
};
WiskelRunReport GetWiskelRunReport();
void PrintWiskelSummary();

#endif  // ZANVIL_BOOT_GAME_WISKEL_LINK_H_
