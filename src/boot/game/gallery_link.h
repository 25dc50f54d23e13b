// The gallery as the game runs it: with ZANVIL_GALLERY=1, once the player
// is signed in and the level is in, the gallery flow opens on My Gallery and
// the player (the movie script) goes through it: categories, the search
// form, details pages, favourites, the manage flow for an own item. The
// snapshot the flow ends with (a download, or a local slot) is played as the
// game plays any snapshot: the profile is saved, its level loads again and
// the snapshot is applied to it (a container the game refuses leaves the
// level as it was and says why). It is played for a few seconds and saved
// through the snapshot save flow's screens; a local save is followed by a
// second one as a puzzle (framed, captured and flashed), which is then
// loaded back the same way. Each step the player saw is one summary line.
//
// Threads: main thread only.
#ifndef ZANVIL_BOOT_GAME_GALLERY_LINK_H_
#define ZANVIL_BOOT_GAME_GALLERY_LINK_H_

// The game's content store client (ZanvilLocker::sInstance) lives from
// InstallGalleryLink to RemoveGalleryLink, whether or not the gallery is
// asked for: publishing goes through it too.
void InstallGalleryLink();
void RemoveGalleryLink();
void PrintGallerySummary();
// A gallery flow holds input focus: the game's own actions wait.
bool GalleryHoldsInput();

#endif  // ZANVIL_BOOT_GAME_GALLERY_LINK_H_
