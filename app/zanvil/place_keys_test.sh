#!/usr/bin/env bash
# Usage: place_keys_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of place_keys.txt moves the demo puzzle's ramp with
# the keys: a click where it would overlap the yellow block is refused, and
# the HUD says why in the string table's words; D then moves it the way its
# arrow points on the screen. The ramp is shown held at its lower right
# corner in the middle of the view, whose right edge is x 512 of the
# 1024 x 768 picture; four units to the right the last picture shows that
# edge near x 640, and the save holds the ramp there.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_INPUT_SCRIPT=place_keys.txt ZANVIL_QUIT_AFTER_MS=13460 ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/placed.tga" \
  ZANVIL_DRAWN_TEXTS="$work/texts" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "place by keys: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q $'^text\tHUD.gfx\tCannot place it here: it would overlap another object.$' "$work/texts" ||
  fail "the refused place did not say why on the HUD"
[[ -s $work/placed.tga ]] || fail "no picture"
# The ramp's colour above the yard: its right edge is the box's right end.
read -r n x0 _ x1 _ <<<"$("$probe" "$work/placed.tga" 7f1a10 24 0 60 760 360)"
((n > 10000)) || fail "the picture shows no ramp ($n pixels)"
((x1 >= 620 && x1 <= 660)) || fail "the ramp's right edge is at x $x1, not four units right of the middle (about 640)"
grep -q "^zanvil: summary: the save holds 1 placed object: Ramp_1 at (-4.00, 5.05)$" "$log" ||
  fail "the save does not hold the ramp where the keys took it"
echo "place by keys: the refusal said why; D moved the ramp right on the screen (its edge at x $x1)"
