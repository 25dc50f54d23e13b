#!/usr/bin/env bash
# Usage: hud_button_test.sh <path of the game program> <demo data folder>
# The scripted player moves the mouse onto the HUD's Play button and clicks
# it: the press must reach the movie that shows the button at the place the
# button is drawn on the back buffer, and the button must start play.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
script="$(mktemp)"
trap 'rm -f "$log" "$script"' EXIT
# The demo's player up to its click on Play: the results' buttons that
# follow would take the last press.
awk '$1 ~ /^[0-9.]+$/ && $1 <= 7.5' "$2/solve.txt" >"$script"
ZANVIL_INPUT_SCRIPT="$script" ZANVIL_QUIT_AFTER_MS="${ZANVIL_QUIT_AFTER_MS:-20000}" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "HUD button: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
presses="$(grep "zanvil: summary: pointer moves sent to the interface movies: " "$log")" ||
  fail "no pointer summary"
[[ "$presses" =~ movies:\ ([0-9]+)\; ]] && (( BASH_REMATCH[1] >= 1 )) || fail "no pointer move reached the movies"
# The button covers 712..788 x 382..416 of the 800 x 450 stage, which the
# 1024 x 768 back buffer shows at 911..1008 x 652..710.
[[ "$presses" =~ claimed\ by\ a\ movie:\ ([0-9]+),\ the\ last\ by\ HUDInteractable\.gfx\ at\ \(([0-9]+),\ ([0-9]+)\)\ px ]] ||
  fail "no press was claimed by the HUD's clickable movie: $presses"
x="${BASH_REMATCH[2]}" y="${BASH_REMATCH[3]}"
(( x >= 911 && x < 1008 && y >= 652 && y < 710 )) || fail "the press landed at ($x, $y), off the button"
grep -q "^zanvil: play$" "$log" || fail "the button did not start play"
grep -q "zanvil: summary: play started 1 time" "$log" || fail "play did not start exactly once"
echo "HUD button: $presses"
