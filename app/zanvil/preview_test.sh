#!/usr/bin/env bash
# Usage: preview_test.sh <path of the game program> <demo data folder> <tga_probe>
# The Transport puzzle opens with a fly-through of two shots: close on the
# cart for two seconds, then out over the yard, where building starts. The
# player waits. The fly-through starts once the player has clicked the
# loading screen's Proceed (8.7 s in, after the boot's screens), not behind
# it. A picture in the first shot shows the cart's green body large (over
# 5,000 pixels, wider than 200); one after the fly-through shows it small,
# and building goes on from the yard's shot. The picture is taken just after
# the puzzle start's OK: that click also ends the first shot early (its
# accept reaches the camera under the screen), which is still to be fixed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '0 mouse move 320 250\n' >"$work/wait.txt"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "preview: $1"; exit 1; }
shot() {
  ZANVIL_LEVEL=Transport ZANVIL_PUZZLE=Transport_Puzzle ZANVIL_INPUT_SCRIPT="$work/wait.txt" \
    ZANVIL_QUIT_AFTER_MS=$(($1 + 500)) ZANVIL_SCREENSHOT="$work/$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" \
    ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  [[ -s "$work/$1.tga" ]] || fail "no picture at $1 ms"
}
shot 9240
close=($("$probe" "$work/9240.tga" 40ff80 50 0 60 1024 700))
(( close[0] > 5000 && close[3] - close[1] > 200 )) || fail "the first shot is not close on the cart (${close[*]})"
shot 15960
far=($("$probe" "$work/15960.tga" 40ff80 50 0 60 1024 700))
(( far[0] > 100 && far[0] < 2000 && far[3] - far[1] < 150 )) || fail "the fly-through did not end over the yard (${far[*]})"
grep -q "^zanvil: summary: the camera's focus went from .* the view 28.0 units from it$" "$work/log" ||
  fail "building did not go on at the middle distance"
echo "preview: the cart ${close[0]} pixels in the first shot, ${far[0]} after the fly-through"
