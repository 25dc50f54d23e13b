#!/usr/bin/env bash
# Usage: puzzle_screens_test.sh <path of the game program> <demo data folder> <tga_probe>
# The demo puzzle through its screens: the start screen comes up and the
# scripted player's OK starts the puzzle; once solved, the results screen
# shows the tier, the score figure and the sparks earned, and what they
# unlocked: the yard theme's walking flag (a creature, captioned by its
# creature mark), sheet (an acetate) and material, in that order, each its
# picture (the flag orange on lilac, the sheet's light disc on grass green,
# the material's blue and yellow stripes) in its slot, with its kind and
# name beside it; the player leaves the results through the summary's "Back to puzzle", which takes the game
# back to building. The first solve of the level opens its next challenge,
# whose message comes before the summary; while it is up the cog sparkles
# twinkle gold at the upper right of the picture (a little in front of the
# camera, up and to the right of its middle).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
work="$(mktemp -d)"
shot="$work/shot.tga" results="$work/shot-23500.tga" unlock="$work/shot-25000.tga"
texts="$(mktemp)"
trap 'rm -rf "$log" "$work" "$texts"' EXIT
ZANVIL_QUIT_AFTER_MS=31000 ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=23500,25000 \
  ZANVIL_DRAWN_TEXTS="$texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "puzzle screens: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: puzzle start screen shown (FePuzzleStart.gfx)" "$log" || fail "the start screen did not come up"
grep -q "zanvil: summary: puzzle screens: start screen shown, OK pressed, play on" "$log" ||
  fail "the start screen was not left with OK"
line="$(grep "zanvil: summary: puzzle screens: results screen " "$log")" || fail "no results screen"
[[ "$line" =~ results\ screen\ FePuzzleResultsPO\.gfx\ shown\ for\ tier\ ([0-9]+):\ score\ figure\ (-?[0-9]+),\ ([0-9]+)\ sparks?\ earned ]] ||
  fail "the results screen line is not as expected: $line"
tier="${BASH_REMATCH[1]}" earned="${BASH_REMATCH[3]}"
(( tier >= 1 && tier <= 3 )) || fail "tier $tier"
(( earned >= 1 )) || fail "no spark earned on a first solve"
for item in Walker "[CREATURE_ICON]" "Yard sheet" Stripes "New sheet" "New material"; do
  grep -qxF $'text\tFePuzzleResultsPO.gfx\t'"$item" "$texts" || fail "the results do not show the unlocked $item"
done
# The unlocked items' pictures in their slots of the 1024 x 768 picture
# (stage units times 1.28 across, 1.71 down): the creature's first, then
# the sheet's, then the material's, each of its own colours and none of the
# others'.
count() { local r; r=($("$3" "$results" "$1" 40 $2)) || fail "the results picture could not be read"; echo "${r[0]}"; }
creature_slot="243 375 325 457" sheet_slot="243 474 325 556" material_slot="243 573 325 655"
lilac=$(count 965ac8 "$creature_slot" "$3") flag=$(count e65a1e "$creature_slot" "$3")
green=$(count 28963c "$sheet_slot" "$3") disc=$(count e6e6e6 "$sheet_slot" "$3")
blue=$(count 1e3ce6 "$material_slot" "$3") yellow=$(count f0dc1e "$material_slot" "$3")
(( green > 3000 && disc > 800 )) || fail "the sheet's picture is not in its slot ($green green, $disc light pixels)"
(( blue > 2000 && yellow > 2000 )) || fail "the stripes' picture is not in its slot ($blue blue, $yellow yellow pixels)"
(( lilac > 3000 && flag > 600 )) || fail "the walker's picture is not in its slot ($lilac lilac, $flag orange pixels)"
(( $(count 28963c "$material_slot" "$3") == 0 && $(count 1e3ce6 "$sheet_slot" "$3") == 0 &&
   $(count 965ac8 "$sheet_slot" "$3") == 0 && $(count 28963c "$creature_slot" "$3") == 0 )) ||
  fail "the unlocked items' pictures are not each in their own slot"
grep -q "zanvil: summary: puzzle screens: unlock messages: .*; results left: back to the puzzle (building again)" "$log" ||
  fail "the results were not left back to building"
grep -q "zanvil: stop after" "$log" || fail "play did not stop after the results"
grep -q "zanvil: summary: interface movies opened: .*FeGeniusMsg.gfx, FePuzzleResultsPO.gfx, FePuzzleUnlockMsg.gfx, FePuzzleResultsSummary.gfx" "$log" ||
  fail "the genius notice, results, challenge unlocked and summary movies were not opened in that order"
sparkles=($("$3" "$unlock" ffe040 48 660 80 800 220)) || fail "the picture could not be read"
(( sparkles[0] > 100 )) || fail "no cog sparkles beside the unlock message (${sparkles[0]} gold pixels)"
echo "puzzle screens: $line; unlocked pictures: walker $lilac lilac and $flag orange, sheet $green green, stripes $blue blue and $yellow yellow pixels"
