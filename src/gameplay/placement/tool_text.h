#ifndef ZANVIL_GAMEPLAY_PLACEMENT_TOOL_TEXT_H_
#define ZANVIL_GAMEPLAY_PLACEMENT_TOOL_TEXT_H_

#include <string>

// The HUD's tool line for an object the pointer carries, shared by every
// mode that places objects so that each says it in the player's words.
// `entryName` is the object's dictionary name, `shown` its tooltip or name
// for games without string tables. With `place` the line is the "A: place"
// sentence (flipped or not); without, the object's name alone.
std::string PlaceToolText(const char* entryName, const char* shown, bool place, bool flipped);

#endif  // ZANVIL_GAMEPLAY_PLACEMENT_TOOL_TEXT_H_
