#!/usr/bin/env bash
# Usage: coverflow_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of data/demo/input/coverflow.txt opens the HUD's
# coverflow with the mouse, chooses the demo kit's second item (the plank)
# and places it. The coverflow must offer the kit, the choice must reach the
# placement mode (each item drawn with its name in the player's language),
# the plank must be placed with the sounds of the coverflow
# and the placement reaching the sound engine, and a picture taken while the
# coverflow is open must show its item cells above the tool bar, each with
# its object's thumbnail and its name once, below the picture. Played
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
# The item cells (0x405878; two items, each cell about 140 x 137 pixels of the
# 1024 x 768 picture less its thumbnail), end above the tool bar (from y = 723 down).
# (A stray pixel of the tool bar's text over the sky may take that colour.)
cells=($("$3" "$shot" 405878 4 0 0 1023 722)) || fail "the screenshot could not be read"
[[ ${cells[0]} -ge 20000 ]] || fail "the coverflow's cells are not in the picture (${cells[0]} pixels)"
bar=($("$3" "$shot" 405878 4 0 723 1023 767))
(( bar[0] < 16 )) || fail "the coverflow's cells reach into the tool bar (${bar[0]} pixels there)"
# Each item shows its object's thumbnail above one line of words: in the
# ramp's cell (stage 183,334-247,374 is 234,570-316,638 of the picture) the
# brown wedge fills the lower left and leaves the upper right pale; the
# plank's cell shows a thin brown bar; no letters are drawn over either
# picture, and the names stand below them.
brown() { "$3" "$shot" 774a2c 24 $1; }
read -r ramp _ <<<"$(brown "234 570 316 638" "" "$3")"
read -r ramp_low _ <<<"$(brown "238 610 260 630" "" "$3")"
read -r ramp_high _ <<<"$(brown "290 570 316 600" "" "$3")"
read -r pale_high _ <<<"$("$3" "$shot" e8eef4 12 290 570 316 600)"
((ramp > 1200 && ramp_low > 300 && ramp_high == 0 && pale_high > 500)) ||
  fail "the ramp's cell shows no ramp thumbnail ($ramp brown pixels, $ramp_low low left, $ramp_high and $pale_high pale upper right)"
read -r plank _ py0 _ py1 <<<"$(brown "388 570 470 638" "" "$3")"
((plank > 200 && plank < 900 && py1 - py0 < 12)) ||
  fail "the plank's cell shows no plank thumbnail ($plank brown pixels, rows $py0-$py1)"
for box in "234 570 316 638" "388 570 470 638"; do
  read -r letters _ <<<"$("$3" "$shot" ffffff 8 $box)"
  ((letters == 0)) || fail "words are drawn over a thumbnail ($letters white pixels in $box)"
done
read -r names _ <<<"$("$3" "$shot" ffffff 8 210 645 500 695)"
((names > 300)) || fail "the items' names are not drawn below their thumbnails ($names pixels)"
echo "coverflow: $summary; ${cells[0]} cell pixels; thumbnails of $ramp and $plank pixels"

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
