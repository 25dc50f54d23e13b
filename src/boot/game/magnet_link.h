// The magnet mode as the game program runs it: the mode is linked into the
// Game's mode list at construction (the radial menu's scene-props and
// creature items make it current). It shares the object placement mode's
// pointer on the building plane and casts its rays from the level camera.
// The link keeps the run summary's word on the props placed.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_MAGNET_LINK_H_
#define ZANVIL_BOOT_GAME_MAGNET_LINK_H_

void InstallMagnetLink();
void RemoveMagnetLink();
// "zanvil: summary: magnets: ..." once a prop was placed.
void PrintMagnetSummary();

#endif  // ZANVIL_BOOT_GAME_MAGNET_LINK_H_
