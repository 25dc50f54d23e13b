#!/usr/bin/env bash
# Usage: reskin_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of reskin.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu's paint page it makes the material
# mode current (the list's first material, red and white squares, selected),
# picks the second material (blue and yellow stripes) in the coverflow and
# clicks the front of the shelf behind the yard: the picture taken after
# the click shows the shelf in the stripes (none before the click), and not
# in the squares the mode selected on entry. What the player gets is read
# back from the save file as the game ends (read_save.py): the shelf's
# first material slot holds the stripes. A second run on the same saves,
# where the player does nothing, puts the stripes back on the shelf as the
# level loads (its picture shows them) and ends with the same save.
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
kept="skins=shelf:0=reskin_stripes"

# The shelf's front and top in the 1024 x 768 picture: the pixels of a
# colour there (the stripes' blue, the squares' red; the shelf's own
# colour is yellow, so the stripes are told by their blue).
on_shelf() { local r; r=($("$probe" "$1" "$2" 40 150 250 850 450)) || fail "the picture could not be read"; echo "${r[0]}"; }
blue() { on_shelf "$1" 1e446d; }
run reskin.txt 18960 "$work/before.log" "$work/before.tga"
(( $(blue "$work/before.tga") < 200 )) || fail "stripes on the shelf before the click"
rm -rf "$saves"
run reskin.txt 25960 "$work/first.log" "$work/first.tga"
(( $(blue "$work/first.tga") > 5000 )) || fail "the shelf does not show the stripes ($(blue "$work/first.tga") blue pixels)"
(( $(on_shelf "$work/first.tga" e62008) < 200 )) || fail "the shelf took the first material, not the one picked"
# The tool's text ("Reskin: Stripes") ends left of the coverflow's tab in
# the bottom middle (from x 342): none of its white there.
tab=($("$probe" "$work/first.tga" ffffff 16 336 726 700 767))
(( tab[0] == 0 )) || fail "the tool's text runs under the coverflow's tab (${tab[*]})"
[[ "$(skins)" == "$kept" ]] || fail "the save holds $(skins), expected $kept"

# The returning player: the shelf gets its material back from the save.
run world_return.txt 14840 "$work/second.log" "$work/second.tga"
(( $(blue "$work/second.tga") > 5000 )) || fail "the loaded shelf does not show the stripes"
[[ "$(skins)" == "$kept" ]] || fail "the second run's save holds $(skins), expected $kept"
echo "reskin: $(blue "$work/first.tga") blue pixels on the shelf, $(blue "$work/second.tga") after the load;" \
  "the save holds $(skins)"
