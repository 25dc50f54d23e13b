#!/usr/bin/env bash
# Usage: object_fade_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of hub_paint.txt goes from Home's hub into the demo
# puzzle's level (Theme_Park), whose hub shows the puzzle's cog, and makes
# the paint mode current, which fades every object of the level out and
# hides it, and fades the hub's view: the cog goes with them. The waving
# flag at the yard's end (the left of the picture) is an animated object.
# In the paint mode the flag and the cog are gone; once the player has
# left it for the magnet mode, both are back on the picture.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "object fade: $1"; exit 1; }
# shot <at ms>: the picture of that moment (the run quits half a second on).
shot() {
  env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_INPUT_SCRIPT=hub_paint.txt \
    ZANVIL_QUIT_AFTER_MS=$(($1 + 500)) ZANVIL_SCREENSHOT="$work/at$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" \
    "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  grep -q "^zanvil: hub: the icon of Puzzle_Theme_Park_Puzzle shows at " "$work/log" ||
    fail "the player did not reach the demo level's hub"
}
# The flag cloth's pink, and the cog's grey over the yard's left (above the
# hub's tooltip).
flag() { "$probe" "$work/at$1.tga" ff80f0 50 10 330 90 440 || fail "the picture at $1 ms could not be read"; }
cog() { "$probe" "$work/at$1.tga" 83838c 16 230 130 360 255 || fail "the picture at $1 ms could not be read"; }
shot 21000
painting=($(flag 21000)) painting_cog=($(cog 21000))
(( painting[0] == 0 )) || fail "the flag stays on the picture in the paint mode (${painting[*]})"
(( painting_cog[0] == 0 )) || fail "the hub's cog stays on the picture in the paint mode (${painting_cog[*]})"
shot 26000
after=($(flag 26000)) after_cog=($(cog 26000))
(( after[0] >= 600 )) || fail "the flag is not back on the picture after the paint mode (${after[*]})"
(( after_cog[0] >= 5000 )) || fail "the hub's cog is not back on the picture after the paint mode (${after_cog[*]})"
echo "object fade: the flag (${after[0]} pixels) and the hub's cog (${after_cog[0]}) hide in the paint mode and come back after it"
