// The online content as the game's own menus reach it: the hub's screen
// doors ("MyGallery", "MyGalleryDetailed", "MyCommunity") and the radial
// menu's online choices (MyGallery, MyCommunity, ReturnToMyGallery,
// ReturnToChallenges, SaveCreation, Remix) open the gallery flow, the
// challenges flow (whose View and Submit hand over to the gallery flow),
// the rating screen before the gallery or the challenges, the snapshot
// save flow, and the remix prompt before the creation is saved as the
// player's own. Each opens signed
// out as well: the flows sign the player in when the service is needed.
//
// The snapshot the gallery flow ends with (a download, or a local slot) is
// played as the game plays any snapshot: the profile is saved, its level
// loads again and the snapshot is applied to it (a container the game
// refuses leaves the level as it was and says why). Going back to the
// gallery from a shared item asks for its rating first (with the report
// behind the rating screen's button). Each step the player saw is one
// summary line, with where it was opened from.
//
// Threads: main thread only.
#ifndef ZANVIL_BOOT_GAME_GALLERY_LINK_H_
#define ZANVIL_BOOT_GAME_GALLERY_LINK_H_

#include <cstdint>

// The game's content store client (ZanvilLocker::sInstance) lives from
// InstallGalleryLink to RemoveGalleryLink: publishing, rating, reporting and
// the challenges go through it too.
void InstallGalleryLink();
void RemoveGalleryLink();
void PrintGallerySummary();
// A gallery flow holds input focus: the game's own actions wait.
bool GalleryHoldsInput();

// A hub screen door: true when the page opened (the names are compared
// whole; others open nothing).
bool GalleryLinkOpenPage(const char* page);
// The radial menu's online actions this link opens (23 SaveCreation, 24
// Remix, 26 MyCommunity, 27 MyGallery, 39 ReturnToMyGallery, 40
// ReturnToChallenges).
bool GalleryLinkHasScreen(int32_t action);
void GalleryLinkOpenScreen(int32_t action);

#endif  // ZANVIL_BOOT_GAME_GALLERY_LINK_H_
