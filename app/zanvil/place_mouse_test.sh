#!/usr/bin/env bash
# Usage: place_mouse_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of place_mouse.txt places the demo puzzle's ramp with
# the mouse alone. The pointer ends at (538, 271) of the 640 x 480 client
# area, (861, 434) of the 1024 x 768 picture, on the yard's right end. The
# ramp, held at its lower right corner, must have followed it there: in
# the picture taken while it is held, its lit shape reaches down and right
# to the pointer. A click then places it where it is drawn, which the last
# picture (the ramp in its own colour) and the save read back show.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$1" demo="$2" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f $work/log ]] && cat "$work/log"; echo "place by mouse: $1"; exit 1; }
run() {  # <name> <quit after ms> <extra script lines...>
  local name="$1" quit="$2"
  shift 2
  { cat "$demo/place_mouse.txt"; printf '%s\n' "$@"; } >"$work/$name.txt"
  ZANVIL_INPUT_SCRIPT="$work/$name.txt" ZANVIL_QUIT_AFTER_MS="$quit" ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_SCREENSHOT="$work/$name.tga" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "$name: exit code $code, expected 1"
  [[ -s $work/$name.tga ]] || fail "$name: no picture"
}
# The ramp's box in a picture: "<pixels> <x0> <y0> <x1> <y1>" right of the
# yard's middle (left of it the level's effect has the same tints).
ramp_box() { "$probe" "$work/$1.tga" "$2" 30 500 200 1023 500; }
pointer_x=861 pointer_y=434
under_pointer() {  # <what> <pixels> <x0> <y0> <x1> <y1>
  (($2 > 10000)) || fail "the picture shows no $1 ($2 pixels)"
  # The corner held is the front one of the ramp's block: drawn nearer the
  # eye, it stands a little right of and below the point on the plane.
  ((pointer_x - $3 > 150 && $5 - pointer_x >= 0 && $5 - pointer_x <= 40)) ||
    fail "the $1 spans x $3-$5, not up to the pointer at x $pointer_x"
  (($6 - pointer_y >= 0 && $6 - pointer_y <= 15)) || fail "the $1's foot is at y $6, not at the pointer's $pointer_y"
}

run held 12000
under_pointer "held ramp" $(ramp_box held ffb8a0)
run placed 14000 "4.0 mouse click 0"
log="$(cat "$work/log")"
grep -q "^zanvil: summary: the save holds 1 placed object: Ramp_1 at (-12.05, 0.00)$" <<<"$log" ||
  fail "the save does not hold the ramp where the mouse put it"
under_pointer "placed ramp" $(ramp_box placed 7f1a10)
echo "place by mouse: the ramp followed the pointer to x $pointer_x and was placed there"
