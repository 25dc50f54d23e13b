// The gallery as the game runs it today, before its screens: with
// ZANVIL_GALLERY=1, once the player is signed in and the level is in, the
// content store client lists the service's public gallery (the "overall"
// leaderboard, one page of six), opens the newest creation (or the one
// ZANVIL_GALLERY_CONTENT names) with its thumbnail, downloads it, applies
// it to the running level, plays it for a few seconds and saves it as a
// local snapshot in the first free user slot. A download the game refuses
// leaves the level as it was and says why. Each step is one summary line.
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

#endif  // ZANVIL_BOOT_GAME_GALLERY_LINK_H_
