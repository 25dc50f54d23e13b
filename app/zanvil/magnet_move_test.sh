#!/usr/bin/env bash
# Usage: magnet_move_test.sh <path of the game program> <demo data folder> <tga_probe>
# Moving a placed prop in the magnet mode, on the magnet level (Free_Zanvil).
# The first run sticks one lamp on the shelf's top (the first steps of
# magnet_move.txt) and ends: its picture shows the lamp there, and its save
# holds the lamp as placed, unturned at its own size. The second run plays
# magnet_move.txt whole: the lamp, picked up with the right button held,
# follows the pointer two units along the shelf, turns and grows as the
# mouse moves with E held, and over the shelf's upright front, where it may
# not stand, only its ghost goes, red, while the lamp itself is hidden (the
# picture taken then); back on the top it is let go. A right click then
# opens its context menu, whose Rotate turns it further with the mouse. The
# save read back (read_save.py) holds the lamp moved, turned and bigger.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "magnet move: $1"; exit 1; }
# run <input script> <quit after ms> <picture at ms> <name>
run() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_SCREENSHOT="$work/$4.tga" \
    ZANVIL_SCREENSHOT_AT_MS="$3" ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves_$4" \
    "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "the $4 run: exit code $code, expected 1"
  [[ -s "$work/$4.tga" ]] || fail "the $4 run wrote no picture"
}
props() { python3 "$here/read_save.py" "$work/saves_$1/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil props; }
# Each prop: x, y, z, scale, degrees about its up axis.
read_prop() { [[ "$1" =~ ^props=(-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+),([0-9.]+),([0-9.]+)$ ]] || fail "not one prop: $1"; }

awk '/^#/ {next} $1 + 0 <= 17.5' "$demo/magnet_move.txt" >"$work/placed.txt"
run "$work/placed.txt" 25960 24740 placed
read_prop "$(props placed)"
x0=${BASH_REMATCH[1]} y0=${BASH_REMATCH[2]} s0=${BASH_REMATCH[4]} a0=${BASH_REMATCH[5]}
[[ $y0 == 2.00 ]] || fail "the lamp is not on the shelf's top: $(props placed)"
# The lamp (ffffd7, lit white) at its place on the shelf's top, in the
# 1024 x 768 picture; nothing is red.
lamp="$("$probe" "$work/placed.tga" ffffd7 8 480 270 540 325 | cut -d' ' -f1)"
red="$("$probe" "$work/placed.tga" ffa42a 24 | cut -d' ' -f1)"
(( lamp > 100 && red == 0 )) || fail "the placed lamp is not shown as it is ($lamp lamp, $red red pixels)"

run magnet_move.txt 34960 27260 moved
# Held over the shelf's front: the red ghost (ffa42a) there, the lamp gone
# from its place on the top.
read -r red rx0 ry0 rx1 ry1 <<<"$("$probe" "$work/moved.tga" ffa42a 24 400 280 600 400)"
lamp="$("$probe" "$work/moved.tga" ffffd7 8 480 270 540 325 | cut -d' ' -f1)"
(( red > 500 && ry1 > 330 && lamp == 0 )) ||
  fail "no red ghost over the shelf's front with the lamp hidden ($red red pixels down to $ry1, $lamp lamp)"
grep -q "^zanvil: summary: magnets: context menus opened on: Prop_[0-9]*$" "$work/log" ||
  fail "the lamp's context menu did not open"
grep -Eq "^zanvil: context menu: rotated Prop_[0-9]+ by -?[0-9]+ degrees$" "$work/log" ||
  fail "the context menu's Rotate did not turn the lamp"
line="$(props moved)"
read_prop "$line"
x1=${BASH_REMATCH[1]} y1=${BASH_REMATCH[2]} s1=${BASH_REMATCH[4]} a1=${BASH_REMATCH[5]}
python3 - "$x0" "$s0" "$a0" "$x1" "$y1" "$s1" "$a1" <<'PY' || fail "the lamp was not moved, turned and scaled: $line (placed: $(props placed))"
import sys
x0, s0, a0, x1, y1, s1, a1 = map(float, sys.argv[1:])
turned = abs((a1 - a0 + 180) % 360 - 180)
sys.exit(0 if abs(x1 - x0) > 1.5 and y1 == 2.0 and s1 > s0 * 1.2 and turned > 20 else 1)
PY
echo "magnet move: placed $(props placed), moved $line; the ghost: $red red pixels"
