// Animated materials in the game program: the module "WiskelModule" joins
// the render modules (it takes the "WKR" materials and "WKB" bind groups
// that arrive with the level streams), and, since no model drawing asks for
// materials yet, a small view module draws one screen quad with an instance
// of the demo texture's material "ZanvilDemo" in every main view, so its
// evaluated passes become shader-core commands. The run summary says what
// was loaded and drawn.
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
  std::uint64_t views = 0;      // main views the demo quad was drawn in
  std::uint64_t passes = 0;     // commands queued by the material draws
};
WiskelRunReport GetWiskelRunReport();
void PrintWiskelSummary();

#endif  // ZANVIL_BOOT_GAME_WISKEL_LINK_H_
