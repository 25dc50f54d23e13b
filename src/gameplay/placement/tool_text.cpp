#include "gameplay/placement/tool_text.h"

#include <cstdio>

#include "framework/text/wide_text.h"

std::string PlaceToolText(const char* entryName, const char* shown, bool place, bool flipped) {
  // With the game's tables the line goes in the player's words: the key and
  // the object's name (its table's text when it has one) as a list the HUD's
  // translator expands. Without them, the words as they stand.
  const std::string named = std::string("$OBJECT_NAME_") + entryName;
  // The look-up takes keys without their "$".
  const std::string object = LookupText(named.c_str() + 1) != nullptr ? named : std::string(shown);
  if (!place) return object;
  const char* key = flipped ? "$GUI_TOOL_PLACE_FLIPPED" : "$GUI_TOOL_PLACE";
  if (LookupText(key + 1) != nullptr) return std::string(key) + kListSeparatorUtf8 + object;
  char text[160];
  std::snprintf(text, sizeof(text), "A: place %s%s", shown, flipped ? " (flipped)" : "");
  return text;
}
