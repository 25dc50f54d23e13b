// The creative chains as the game program runs them: started with each
// level's layout and stopped when it goes, updated once per game update
// before the creation mode, their HUD panel drawn by the HUD movie's chain
// methods and the movie's reports ("ZanvilChain" calls) handed on. The
// pointer's proximity to a link comes from the ray from the level camera
// through the placement pointer. The chain messages are noted in the log
// and the run summary; no message screen is shown for them.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_CHAIN_LINK_H_
#define ZANVIL_BOOT_GAME_CHAIN_LINK_H_

#include <cstdint>

void InstallChainLink();
void RemoveChainLink();
// A saved place (chain, link, fill) of the level's chains: taken once they
// have started for the level.
void RestoreChainLink(int32_t chain, int32_t link, float fill);
// Once per game update, before the creation mode runs.
void UpdateChainLink();
// "zanvil: summary: creative chains: ..." in a level with chains.
void PrintChainSummary();

#endif  // ZANVIL_BOOT_GAME_CHAIN_LINK_H_
