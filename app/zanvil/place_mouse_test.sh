#!/usr/bin/env bash
# Usage: place_mouse_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of place_mouse.txt places the demo puzzle's ramp with
# the mouse: the ramp's ghost follows the pointer, and a click above the
# yard places the ramp where the pointer is. The last picture shows the ramp
# with its lower right corner (where the ramp is held) at the pointer's tip,
# at (600, 250) of the 1024 x 768 picture, and the save holds it there. The
# player of place_refused.txt clicks where the ramp would overlap the yellow
# block: nothing is placed, and the HUD says why in the string table's words.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap '[[ -n ${ZANVIL_KEEP_FAILED:-} ]] && cp -r "$work" "$ZANVIL_KEEP_FAILED"; rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_INPUT_SCRIPT=place_refused.txt ZANVIL_QUIT_AFTER_MS=6000 ZANVIL_DEMO_OFFLINE=1 ZANVIL_DRAWN_TEXTS="$work/texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "place by mouse: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "refused: exit code $code, expected 1"
grep -q $'^text\tHUD.gfx\tCannot place it here: it would overlap another object.$' "$work/texts" ||
  fail "the refused place did not say why on the HUD"
grep -q "^zanvil: summary: the save holds 0 placed objects" "$log" || fail "the refused place placed something"

ZANVIL_INPUT_SCRIPT=place_mouse.txt ZANVIL_QUIT_AFTER_MS=6000 ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/placed.tga" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
[[ -s $work/placed.tga ]] || fail "no picture"
probe="$3"
ramp() { "$probe" "$work/placed.tga" 7f1a10 24 $1 | cut -d' ' -f1; }
# The ramp rises to the left of the point it is held at: its body fills the
# box up and left of the pointer, and nothing of it lies right of or below it.
body="$(ramp "480 170 596 246")"
beyond="$(ramp "616 60 760 330")"
below="$(ramp "300 256 620 330")"
(( body > 5000 && beyond == 0 && below == 0 )) ||
  fail "the ramp is not held at the pointer (body $body, right of it $beyond, below it $below pixels)"
saved="$(grep "^zanvil: summary: the save holds 1 placed object: Ramp_1 at " "$log")" || fail "the save holds no ramp"
[[ $saved =~ at\ \((-?[0-9.]+),\ (-?[0-9.]+)\) ]] || fail "unreadable place: $saved"
# The middle of the view is (0.00, 6.05); the pointer went up and to the
# right of it on the screen, which is to the building plane's -x.
awk -v x="${BASH_REMATCH[1]}" -v y="${BASH_REMATCH[2]}" 'BEGIN { exit !(x < -2 && x > -4 && y > 6.05 && y < 7) }' ||
  fail "the ramp was saved at (${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}), not where the pointer was"
echo "place by mouse: the ramp placed under the pointer ($body pixels) at (${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}); the refusal said why"
