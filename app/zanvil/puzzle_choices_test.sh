#!/usr/bin/env bash
# Usage: puzzle_choices_test.sh <path of the game program> <demo data folder> <tga_probe>
# The puzzle summary's third way on: the demo puzzle solved (solve.txt),
# its summary's Export snapshot opens the save flow, where the player
# chooses online, public and types the name "map": the stand-in service's
# database must then hold the item as a solution of the demo puzzle, its
# level and puzzle the name hashes of "Theme_Park" and "Theme_Park_Puzzle".
# Once it is saved the summary shows again, and its Back to puzzle takes
# the player back to building. A second run opens that item's details page from the gallery (gallery.txt
# to My Published): its level line names the puzzle by its number in the
# level's puzzle list (the demo puzzle is the first), as the movies drew it.
set -uo pipefail
# The players here make and try their own puzzles on Theme_Park without its
# puzzle, where a new player's first-visit tutorial would hold the menus:
# they have been through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { [[ -f "$work/$2.log" ]] && tail -40 "$work/$2.log"; echo "puzzle choices: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)" none
# The case-folding FNV-1 the game names levels and puzzles by.
fnv() { python3 -c 'import sys
h = 0x811c9dc5
for c in sys.argv[1].lower().encode():
    h = (h * 0x01000193) & 0xffffffff
    h ^= c
print(h)' "$1"; }

# The demo's player up to the results, whose summary it leaves by Export:
# the save flow's first choice (online), then the popup's, the name "map"
# typed on the keyboard, Done, and the dialog that says it was published
# closed. The solution saved, the summary shows again: the player leaves it
# by "Back to puzzle" and, back in building, plays the puzzle once more
# with the HUD's Play (each a click on the drawn button, which the script
# waits for: a button never drawn fails the run). The last picture is that
# play: the HUD's green Stop button, the summary's panel gone.
mkdir -p "$work/scripts"
{
  awk '$1 ~ /^[0-9.]+$/ && $1 <= 9.5' "$demo/solve.txt"
  printf '%s\n' "9.6 see export" "10.6 click export" "11 click select:0" "12 click select:0" "12.5 key tap m" \
    "12.6 key tap a" "12.7 key tap p" "13 click done" "13.5 click event_mcbuttonresponse0" \
    "14.5 click event_backtopuzzle" "16 click toggleplaystop"
} >"$work/scripts/export.txt"
shot="$work/export.tga"
ZANVIL_INPUT_SCRIPT="$work/scripts/export.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=34000 \
  ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$game" "$demo" >"$work/export.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "export: exit code $code, expected 1" export
stop="$("$3" "$shot" 208040 24 900 640 1020 720 | cut -d' ' -f1)"
((${stop:-0} > 3000)) || fail "export: the last picture is not the puzzle in play under the HUD (${stop:-0} pixels of its Stop button)" export
grep -q "^zanvil: summary: gallery: the save flow opened from the puzzle summary's Export snapshot$" "$work/export.log" ||
  fail "the summary's Export snapshot did not open the save flow" export
id="$(sqlite3 "$db" "SELECT id FROM items WHERE name = 'map';")"
[[ -n $id ]] || fail "the database holds no item \"map\"" export
attribute() { sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = '$1';"; }
[[ "$(attribute content_type)" == Solution ]] || fail "item $id is a \"$(attribute content_type)\", not a solution" export
[[ "$(attribute level_id)" == "$(fnv Theme_Park)" ]] || fail "item $id names level $(attribute level_id)" export
[[ "$(attribute puzzle_id)" == "$(fnv Theme_Park_Puzzle)" ]] || fail "item $id names puzzle $(attribute puzzle_id)" export

texts="$work/texts"
# This player only opens the details page: the gallery's player up to the
# gallery, then the next category's button and its first item.
{
  awk '$1 ~ /^[0-9.]+$/ && $1 < 9' "$demo/gallery_open.txt"
  printf '%s\n' "9 click event_categoryincrement" "10 click event_details:0"
} >"$work/gallery_details.txt"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/gallery_details.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=21000 \
  ZANVIL_DRAWN_TEXTS="$texts" "$here/play_demo.sh" "$game" "$demo" >"$work/details.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "details: exit code $code, expected 1" details
awk -F'\t' '$1 == "text" && $2 == "FeOnlineGalleryDetailed.gfx" && $3 == "Theme Park, puzzle 1" { f = 1 } END { exit !f }' \
  "$texts" || fail "the details page does not name the level's first puzzle: $(awk -F'\t' '$2 == "FeOnlineGalleryDetailed.gfx" { print $3 }' "$texts" | sort -u | tr '\n' '|')" details
echo "puzzle choices: the summary's Export snapshot published item $id as the demo puzzle's solution; its details page names it Theme Park's puzzle 1"
