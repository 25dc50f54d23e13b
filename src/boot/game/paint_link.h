// The paint mode as the game program runs it: linked into the Game's mode
// list at construction (the radial menu's paint buttons make it current),
// painting through the running paint manager with the player's pointer.
// The link keeps the run summary's word on the strokes painted and on the
// painting's dabs.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_PAINT_LINK_H_
#define ZANVIL_BOOT_GAME_PAINT_LINK_H_

void InstallPaintLink();
void RemovePaintLink();
// "zanvil: summary: painting: ..." once something was painted.
void PrintPaintSummary();

#endif  // ZANVIL_BOOT_GAME_PAINT_LINK_H_
