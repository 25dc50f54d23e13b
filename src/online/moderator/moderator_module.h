// The moderator's console as a module of the game in developer builds:
// built with the other static objects at program start, inactive. Its store
// is the online layer's: ratings, bookmarks and reports go through the
// player's opinions of the content store; "Copy to QvPick" and "Upload
// QvPick" through the content store client; the listings and the other
// moderator-only operations have no client in this game and are refused
// (the console shows its error page). ZANVIL_MODERATOR switches it on for
// a scripted moderator. Main thread only.
#ifndef ZANVIL_ONLINE_MODERATOR_MODERATOR_MODULE_H_
#define ZANVIL_ONLINE_MODERATOR_MODERATOR_MODULE_H_

#include "online/moderator/moderator_tool.h"

// Called by the static construction of developer builds (declared there,
// since release builds have no such component).
void ConstructModeratorTool();
void DestroyModeratorTool();
// Null before the construction.
ZanvilLockerModeratorTool* ModeratorTool();

#endif  // ZANVIL_ONLINE_MODERATOR_MODERATOR_MODULE_H_
