// The weather, flip book and music modes as the game program runs them:
// linked into the Game's mode list at construction (the radial menu's sky
// page makes them current), switching the level resources' weather, theme
// and music. An entry is offered once the player's sparks reach its unlock
// threshold. The link keeps the run summary's word on the choices.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_
#define ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_

void InstallWorldModesLink();
void RemoveWorldModesLink();
// "zanvil: summary: world modes: ..." once something was chosen.
void PrintWorldModesSummary();

#endif  // ZANVIL_BOOT_GAME_WORLD_MODES_LINK_H_
