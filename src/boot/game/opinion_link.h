// The community challenges as the game hears of them: the challenges
// component is registered with the online core at every start, so that the
// list the service announces at each sign-in is there whenever the player
// opens the challenges flow (gallery_link.h opens it from the menus).
//
// Threads: main thread only.
#ifndef ZANVIL_BOOT_GAME_OPINION_LINK_H_
#define ZANVIL_BOOT_GAME_OPINION_LINK_H_

void InstallOpinionLink();
void RemoveOpinionLink();
// The challenges the service announced, once it announced any.
void PrintOpinionSummary();

#endif  // ZANVIL_BOOT_GAME_OPINION_LINK_H_
