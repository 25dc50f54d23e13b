#!/usr/bin/env bash
# Usage: fog_test.sh <path of the game program> <demo data folder> <tga_probe>
# The Gothic level has a fog map: a purple fog through a texture that is
# clear for the first third of its range and thickens beyond. On the picture
# of the level the yard's floor turns purple where the fog lies, while its
# clear end keeps the floor's own grey.
# The level's data also brings two visibility zones split at x = -2: the
# camera's does not see the other, which holds the whole ramp (the right of
# the picture), so the ramp is not drawn, while the floor, reaching into
# both zones, is.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "fog: $1"; exit 1; }
ZANVIL_LEVEL=Gothic ZANVIL_INPUT_SCRIPT=look.txt ZANVIL_QUIT_AFTER_MS=13960 ZANVIL_SCREENSHOT="$work/fog.tga" \
  ZANVIL_SCREENSHOT_AT_MS=12960 ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
fogged=($("$probe" "$work/fog.tga" b444f0 40 0 410 1024 490)) || fail "the picture could not be read"
(( fogged[0] >= 5000 )) || fail "no purple fog over the yard's floor (${fogged[*]})"
clear=($("$probe" "$work/fog.tga" 767676 12 0 410 200 450)) || fail "the picture could not be read"
(( clear[0] >= 3000 )) || fail "the fog covers the floor where it should be clear (${clear[*]})"
grep -q "^zanvil: the level's data brings 2 visibility zones$" "$work/log" || fail "the level's zones were not taken"
# The ramp's brown side, some 17000 pixels where it stands without zones.
ramp=($("$probe" "$work/fog.tga" 75482c 30 580 270 900 445)) || fail "the picture could not be read"
(( ramp[0] == 0 )) || fail "the ramp, in a zone the camera's does not see, is drawn (${ramp[*]})"
echo "fog: ${fogged[0]} pixels of the floor in the fog, ${clear[0]} clear; the ramp out of the camera's zones culled"
