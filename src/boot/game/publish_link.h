// Publishing the player's creation to the online service, as the game does
// it today without the gallery screens: with ZANVIL_PUBLISH=1, once a puzzle
// is solved and the player is signed in, the level's creation is packed into
// a content container and published (createContent, the container and its
// thumbnail over HTTP, confirmUpload) as a "Snapshot" with the creation's
// metadata; then the player's content is listed and the newest item's
// thumbnail is fetched back through the online file cache. ZANVIL_PUBLISH=list
// only lists (and fetches back) once the player is signed in. The online indicator shows the
// upload while it runs. Without ZANVIL_PUBLISH nothing is sent.
//
// Threads: main thread only.
#ifndef ZANVIL_BOOT_GAME_PUBLISH_LINK_H_
#define ZANVIL_BOOT_GAME_PUBLISH_LINK_H_

#include <cstdint>
#include <string>
#include <vector>

void InstallPublishLink();
void RemovePublishLink();
// A puzzle was decided; a solved one is published when publishing is asked for.
void PublishPuzzleDecided(bool solved, const std::string& level, const std::string& puzzle, int32_t score);
// The content the player's listing found (empty before it ends), and the
// item whose thumbnail came back from the store (0 for none): the item the
// player then has in hand.
std::vector<int32_t> ListedContentIds();
int32_t FetchedBackContentId();
// One summary line when publishing or listing was asked for.
void PrintPublishSummary();

#endif  // ZANVIL_BOOT_GAME_PUBLISH_LINK_H_
