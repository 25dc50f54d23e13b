// The weather, flip book and music modes as the game program runs them:
// linked into the Game's mode list at construction (the radial menu's sky
// page makes them current), switching the level resources' weather, theme
// and music. An entry is offered as its unlock data says (the flip books
// also as the HUD's filter panel says); a music choice moves the helix bars;
// a choice marks the level changed, so it is saved with the level. The link
// keeps the run summary's word on the choices.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_
#define ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_

void InstallWorldModesLink();
void RemoveWorldModesLink();
// "zanvil: summary: world modes: ..." once something was chosen.
void PrintWorldModesSummary();

#endif  // ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_
