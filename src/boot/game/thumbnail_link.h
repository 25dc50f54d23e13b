// The level's thumbnail as the game program takes it: when play starts,
// level storage asks for a screen capture; the next frame is drawn with its
// pixels (the headless device otherwise leaves them out), and once it is
// presented its back buffer goes row by row into level storage, which
// shrinks it to 512 x 288 and compresses it a slice per update. Before the
// level is saved the thumbnail is written with the level as a creation in
// the save's first creation slot; after the save was read back, the stored
// thumbnail is decoded again. The summary names its size; with
// ZANVIL_THUMBNAIL=<path> the stored JPEG is also written to that file.
//
// Threading: main thread only. A capture that cannot be made (no device, no
// frame) leaves level storage waiting with no rows and is reported; a stored
// thumbnail that does not decode is reported, never written out.
#ifndef ZANVIL_BOOT_GAME_THUMBNAIL_LINK_H_
#define ZANVIL_BOOT_GAME_THUMBNAIL_LINK_H_

#include <cstdint>

class ScreenRowSink;

// Level storage's screen capture: true when one will be made.
bool RequestThumbnailCapture(ScreenRowSink* sink);
// The Game starts play: a thumbnail starts unless one runs already.
bool StartLevelThumbnail();
// After every presented frame.
void ThumbnailFramePresented();
// Before the level's save: the finished thumbnail goes into creation slot 0.
void StoreLevelThumbnail();
// After the save was read back: decodes the stored thumbnail.
void CheckStoredThumbnail();
void ResetThumbnailLink();
void PrintThumbnailSummary();

#endif  // ZANVIL_BOOT_GAME_THUMBNAIL_LINK_H_
