// Joins the dynamic music to the beat of the level's music: the audio
// manager reports every beat of the playing music to the link, which moves
// the dynamic music's instruments on by one beat slot. The link also keeps
// the run summary's word on what the dynamic music did, and says each time
// notes reach the sound engine where in the sound sink they begin. Main thread only.
#ifndef ZANVIL_BOOT_GAME_MUSIC_LINK_H_
#define ZANVIL_BOOT_GAME_MUSIC_LINK_H_

#include <cstdint>

void InstallMusicLink();
void RemoveMusicLink();
// Beats of the music that reached the dynamic music since the install.
int64_t MusicLinkBeats();
// Starts a note on the dynamic-music instrument of that name (the paint
// tools do as they start) and says when the sound engine took it.
void PlayDynamicInstrument(const char* name);
// One summary line: beats followed, notes started, note sounds posted.
void PrintMusicSummary();

#endif  // ZANVIL_BOOT_GAME_MUSIC_LINK_H_
