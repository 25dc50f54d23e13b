#!/usr/bin/env bash
# Usage: reskin_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of reskin.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu's paint page it makes the material
# mode current and clicks the front of the shelf behind the yard, which
# takes the level's material (red and white squares): the picture taken
# after the click shows the shelf in red squares (none before the click).
# What the player gets is read back from the save file as the game ends
# (read_save.py): the shelf's first material slot holds the material. A
# second run on the same saves, where the player does nothing, puts the
# material back on the shelf as the level loads (its picture shows the
# squares) and ends with the same save.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
saves="$work/saves"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "reskin: $1"; exit 1; }
# run <input script> <quit after ms> <log> <picture>: the picture half a second before the quit.
run() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_SCREENSHOT="$4" ZANVIL_SCREENSHOT_AT_MS=$(($2 - 500)) ZANVIL_DEMO_SAVES="$saves" \
    "$here/play_demo.sh" "$game" "$demo" >"$3" 2>&1
  local code=$?
  cp "$3" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
skins() { python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil skins; }
kept="skins=shelf:0=reskin_checker"

# The shelf's front and top in the 1024 x 768 picture: its squares' red.
red() { local r; r=($("$probe" "$1" e62008 40 150 250 850 450)) || fail "the picture could not be read"; echo "${r[0]}"; }
run reskin.txt 14000 "$work/before.log" "$work/before.tga"
(( $(red "$work/before.tga") < 200 )) || fail "red squares on the shelf before the click"
rm -rf "$saves"
run reskin.txt 18000 "$work/first.log" "$work/first.tga"
(( $(red "$work/first.tga") > 10000 )) || fail "the shelf does not show the material ($(red "$work/first.tga") red pixels)"
# The tool's text ("Reskin: Checker") ends left of the coverflow's tab in
# the bottom middle (from x 342): none of its white there.
tab=($("$probe" "$work/first.tga" ffffff 16 336 726 700 767))
(( tab[0] == 0 )) || fail "the tool's text runs under the coverflow's tab (${tab[*]})"
grep -q "^zanvil: the player gave shelf (mesh 0) the material reskin_checker$" "$work/first.log" ||
  fail "the shelf did not take the material"
[[ "$(skins)" == "$kept" ]] || fail "the save holds $(skins), expected $kept"

# The returning player: the shelf gets its material back from the save.
run world_return.txt 9880 "$work/second.log" "$work/second.tga"
(( $(red "$work/second.tga") > 10000 )) || fail "the loaded shelf does not show the material"
grep -Eq "^zanvil: summary: material mode: 0 meshes given a new material \(the last: none\); [1-9][0-9]* saved material" \
  "$work/second.log" || fail "the saved material was not put back on the shelf"
[[ "$(skins)" == "$kept" ]] || fail "the second run's save holds $(skins), expected $kept"
echo "reskin: $(red "$work/first.tga") red pixels on the shelf, $(red "$work/second.tga") after the load; the save holds $(skins)"
