// The player's opinion of a shared item, as the game asks for it after the
// item was played: with ZANVIL_RATE=1, once signed in and holding an item of
// the store (the one whose thumbnail the publish link fetched back, else
// the first the player's listing found), the rating prompt shows; the
// player's stars and favourite go to the store. With ZANVIL_REPORT=1 the
// report-reason selector follows and the chosen reason is filed as a
// petition against the item. With ZANVIL_CHALLENGE=1 the challenges flow
// follows (introduction, the challenges the service announced, and the
// item submitted to the chosen one). Without them nothing is asked.
//
// Threads: main thread only.
#ifndef ZANVIL_BOOT_GAME_OPINION_LINK_H_
#define ZANVIL_BOOT_GAME_OPINION_LINK_H_

void InstallOpinionLink();
void RemoveOpinionLink();
// Summary lines when a rating or a report was asked for.
void PrintOpinionSummary();

#endif  // ZANVIL_BOOT_GAME_OPINION_LINK_H_
