#!/usr/bin/env bash
# Usage: no_moderator_tool_test.sh <path of the game program>
# The moderator's console (mass deletion, flood uploads) is compiled only
# into developer builds: a game built without ZANVIL_MODERATOR_TOOL, as CI's
# and the shipped one are, must carry none of its menus or its module name.
set -uo pipefail
text="$(strings "$1")" || { echo "no moderator tool: strings failed"; exit 1; }
# The check reads the program at all: a module it always has is there.
grep -q "OpinionLink" <<<"$text" || { echo "no moderator tool: the program's own strings were not read"; exit 1; }
found="$(grep -E "ZanvilLockerModeratorTool|Auto filling content|Delete All Search|Un-Feature QvPick" <<<"$text")"
if [[ -n $found ]]; then
  echo "no moderator tool: the program carries the moderator's console: $found"
  exit 1
fi
echo "no moderator tool: none of the console is in the program"
