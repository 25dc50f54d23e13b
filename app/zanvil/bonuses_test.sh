#!/usr/bin/env bash
# Usage: bonuses_test.sh <path of the game program> <demo data folder> <tga_probe>
# Landscape's bonuses puzzle, won by score, in one run: the scripted player of
# score.txt starts play. A balloon hooked onto a key crate rises into a pin
# and bursts (the "Burster" bonus: its score box comes up, at the stage's
# corner as bonuses without an object do, while nothing else has scored yet,
# and the HUD draws its name and its 100 points); later the key ball rolls
# down the ramp through a gold multiplier star, which is collected and gone
# from the picture for the rest of play. The player then clicks the results
# away "back to the level", which stops play: the star is back on the ramp.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "bonuses: $1"; exit 1; }
{
  grep -v '^#' "$demo/score.txt"
  printf '16 click next\n16.5 click back to level\n'
} >"$work/script.txt"
texts="$work/texts"
ZANVIL_LEVEL=Landscape ZANVIL_PUZZLE=Landscape_Bonuses ZANVIL_INPUT_SCRIPT="$work/script.txt" \
  ZANVIL_QUIT_AFTER_MS=24760 ZANVIL_SCREENSHOT="$work/shot.tga" ZANVIL_SCREENSHOT_AT_MS=11960,12960,15460,24460 \
  ZANVIL_DRAWN_TEXTS="$texts" ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
for ms in 11960 12960 15460 24460; do
  [[ -s "$work/shot-$ms.tga" ]] || fail "no picture at $ms ms"
done
# star <picture>: the gold star's pixels on the ramp (the ramp's box).
star() {
  local ramp
  ramp=($("$probe" "$1" eb9059 40 0 60 1023 700))
  (( ramp[0] > 5000 )) || fail "the ramp is not in $1 (${ramp[*]})"
  "$probe" "$1" ffff00 40 "${ramp[@]:1}"
}

# Early in play: the balloon holds the crate up, the star waits on the ramp
# and nothing has scored.
balloon=($("$probe" "$work/shot-11960.tga" ff20ff 60 0 60 1023 700))
(( balloon[0] >= 200 )) || fail "no balloon early in play (${balloon[*]})"
box=($("$probe" "$work/shot-11960.tga" ffffff 30 0 0 140 12))
(( box[0] == 0 )) || fail "a score box before anything scored (${box[*]})"
gold=($(star "$work/shot-11960.tga"))
(( gold[0] >= 100 )) || fail "no star on the ramp early in play (${gold[*]})"
# The balloon has burst in the pin: the burster's box is up, the star is
# still there.
balloon=($("$probe" "$work/shot-12960.tga" ff20ff 60 0 60 1023 700))
(( balloon[0] == 0 )) || fail "the balloon did not burst (${balloon[*]})"
box=($("$probe" "$work/shot-12960.tga" ffffff 30 0 0 140 12))
(( box[0] >= 100 )) || fail "no score box for the burst balloon (${box[*]})"
gold=($(star "$work/shot-12960.tga"))
(( gold[0] >= 100 )) || fail "the star went before the ball reached it (${gold[*]})"
# The box says what scored and how much: the bonus's name with its 100
# points, the first bonus of the play (the multiplier's name comes later).
drawn() { awk -F'\t' -v t="$1" '$1 == "text" && $2 == "HUD.gfx" && $3 == t { print NR; exit }' "$texts"; }
at_name="$(drawn Burster)" at_points="$(drawn 100)" at_multiplier="$(drawn Multiplier)"
[[ -n $at_name ]] || fail "the HUD never drew the bonus's name \"Burster\""
[[ -n $at_points ]] && (( at_points < at_name + 3 && at_name < at_points + 3 )) ||
  fail "the HUD did not draw the burster's 100 points with its name"
[[ -n $at_multiplier ]] && (( at_multiplier > at_name )) || fail "the burster was not the play's first bonus"
# The ball has rolled through the star: it is gone.
ball=($("$probe" "$work/shot-15460.tga" ff2020 60 0 60 1023 700))
(( ball[0] > 200 )) || fail "the ball is not in the picture (${ball[*]})"
gold=($(star "$work/shot-15460.tga"))
(( gold[0] < 10 )) || fail "the collected star is still drawn (${gold[*]})"
# Back to the level from the results: play has stopped, the star is back.
grep -q "zanvil: stop after" "$work/log" || fail "play did not stop when the results were left"
gold=($(star "$work/shot-24460.tga"))
(( gold[0] >= 100 )) || fail "the star is not back on the ramp after Stop (${gold[*]})"
echo "bonuses: burster's box of ${box[0]} pixels and its name and points drawn; the star gone once the ball passed and back after Stop"
