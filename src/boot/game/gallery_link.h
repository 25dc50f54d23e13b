// The online content as the game's own menus reach it: the hub's screen
// doors ("MyGallery", "MyGalleryDetailed", "MyCommunity") and the radial
// menu's online choices (MyGallery, MyCommunity, ReturnToMyGallery,
// ReturnToChallenges, SaveCreation, Remix, TermsPrivacy) open the gallery
// flow, the challenges flow (whose View and Submit hand over to the
// gallery flow), the rating screen before the gallery or the challenges,
// the snapshot save flow, the remix prompt before the creation is saved
// as the player's own, and the service's terms of service and privacy
// policy; the puzzle screens' export, gallery and save choices open the
// save flow and the gallery. Each opens signed out as well: the flows sign
// the player in when the service is needed.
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
#include <functional>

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
// ReturnToChallenges, 42 TermsPrivacy).
bool GalleryLinkHasScreen(int32_t action);
void GalleryLinkOpenScreen(int32_t action);
// The save flow for the snapshot in the level, opened from a puzzle
// screen: location 0 a creation, 1 a solution, 2 a puzzle. False (nothing
// opens) while a save or a load runs. `saved` runs once the snapshot is
// saved, in the HUD's place (the HUD comes back when the player leaves the
// flow without saving).
bool GalleryLinkSaveSnapshot(int32_t location, const char* from, std::function<void()> saved = nullptr);
// Leaving a shared item (a downloaded creation, solution or player-made
// puzzle) for Home: its rating screen shows, and Home follows once it is
// rated. False (nothing shows) when no shared item is in play.
bool GalleryLinkRateBeforeHome(const char* from);
// Back to the page the content came from, the gallery or the challenges
// (the rating first for a shared item).
bool GalleryLinkReturnToGallery(const char* from);

#endif  // ZANVIL_BOOT_GAME_GALLERY_LINK_H_
