#!/usr/bin/env bash
# Usage: coverflow_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of data/demo/input/coverflow.txt opens the HUD's
# coverflow with the mouse, chooses the demo kit's second item (the plank)
# and places it. The coverflow must offer the kit, the choice must reach the
# placement mode (each item drawn with its name in the player's language),
# the plank must be placed with the sounds of the coverflow
# and the placement reaching the sound engine, and a picture taken while the
# coverflow is open must show its item cells above the tool bar. Played
# again without the puzzle (free creation from the catalogue), the
# catalogue's locked springboard must be kept out of the coverflow and never
# placed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shot="$work/open.tga"
ZANVIL_INPUT_SCRIPT=coverflow.txt ZANVIL_QUIT_AFTER_MS=19460 ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$shot" \
  ZANVIL_SCREENSHOT_AT_MS=13460 ZANVIL_DRAWN_TEXTS="$work/texts" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
fail() { cat "$work/log"; echo "coverflow: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: the coverflow shows Ramp, Plank$" "$work/log" || fail "the coverflow did not show the kit"
grep -q "^zanvil: the player chose Plank in the coverflow$" "$work/log" || fail "the plank was not chosen"
grep -q "^zanvil: the player placed Plank_1 at " "$work/log" || fail "the plank was not placed"
# Each kit item carries its name in the player's language under it.
for name in "Wooden ramp" "Long plank"; do
  awk -F'\t' -v n="$name" '$1 == "text" && $2 == "HUDCoverflow.gfx" && $3 == n { f = 1 } END { exit !f }' \
    "$work/texts" || fail "the coverflow did not draw the item name \"$name\""
done
summary="$(grep "zanvil: summary: coverflow shown " "$work/log")" || fail "no coverflow summary"
[[ "$summary" == *"offering Ramp, Plank; the player chose Plank" ]] || fail "unexpected summary: $summary"
# Entering the placement mode, the coverflow showing, the choice, the
# coverflow hiding and the placement each post their bound sound event.
audio="$(grep "zanvil: summary: .* game audio events played" "$work/log")" || fail "no audio summary"
[[ "$audio" =~ :\ ([0-9]+)\ game\ audio ]] && (( BASH_REMATCH[1] >= 5 )) || fail "sounds did not reach the engine: $audio"
[[ -s "$shot" ]] || fail "no screenshot was written"
# The item cells (0x405878), four of about 140 x 137 pixels of the
# 1024 x 768 picture, end above the tool bar (from y = 723 down).
# (A stray pixel of the tool bar's text over the sky may take that colour.)
cells=($("$3" "$shot" 405878 4 0 0 1023 722)) || fail "the screenshot could not be read"
[[ ${cells[0]} -ge 30000 ]] || fail "the coverflow's cells are not in the picture (${cells[0]} pixels)"
bar=($("$3" "$shot" 405878 4 0 723 1023 767))
(( bar[0] < 16 )) || fail "the coverflow's cells reach into the tool bar (${bar[0]} pixels there)"
echo "coverflow: $summary; ${cells[0]} cell pixels"

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=coverflow.txt ZANVIL_QUIT_AFTER_MS=19460 ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "free creation: exit code $code, expected 1"
grep -q "^zanvil: Springboard is locked: it is not offered and cannot be placed$" "$work/log" ||
  fail "free creation: the locked springboard was not refused"
grep -q "^zanvil: the coverflow shows Ramp, Plank$" "$work/log" || fail "free creation: the coverflow offered more"
grep -q "^zanvil: the player placed Plank_1 at " "$work/log" || fail "free creation: the plank was not placed"
grep -q "placed Springboard" "$work/log" && fail "free creation: the locked springboard was placed"
grep "zanvil: summary: locked items kept from the player: \(Fan, \)\?Springboard$" "$work/log" ||
  fail "free creation: no summary of the locked item"
