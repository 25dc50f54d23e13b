#!/usr/bin/env bash
# Usage: bonuses_test.sh <path of the game program> <demo data folder> <tga_probe>
# Landscape's bonuses puzzle, won by score: the scripted player of score.txt
# starts play. A balloon hooked onto a key crate rises into a pin and bursts
# (the "Burster" bonus: its score box comes up, at the stage's corner as
# bonuses without an object do, while nothing else has scored yet); later
# the key ball rolls down the ramp through a gold multiplier star, which is
# collected and gone from the picture for the rest of play.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "bonuses: $1"; exit 1; }
# shot <picture at ms>
shot() {
  ZANVIL_LEVEL=Landscape ZANVIL_PUZZLE=Landscape_Bonuses ZANVIL_INPUT_SCRIPT=score.txt \
    ZANVIL_QUIT_AFTER_MS=$(($1 + 300)) ZANVIL_SCREENSHOT="$work/$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" \
    ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  [[ -s "$work/$1.tga" ]] || fail "no picture at $1 ms"
}
# star <picture>: the gold star's pixels on the ramp (the ramp's box).
star() {
  local ramp
  ramp=($("$probe" "$1" eb9059 40 0 60 1023 700))
  (( ramp[0] > 5000 )) || fail "the ramp is not in $1 (${ramp[*]})"
  "$probe" "$1" ffff00 40 "${ramp[@]:1}"
}

# Early in play: the balloon holds the crate up, the star waits on the ramp
# and nothing has scored.
shot 11960
balloon=($("$probe" "$work/11960.tga" ff20ff 60 0 60 1023 700))
(( balloon[0] >= 200 )) || fail "no balloon early in play (${balloon[*]})"
box=($("$probe" "$work/11960.tga" ffffff 30 0 0 140 12))
(( box[0] == 0 )) || fail "a score box before anything scored (${box[*]})"
gold=($(star "$work/11960.tga"))
(( gold[0] >= 100 )) || fail "no star on the ramp early in play (${gold[*]})"
# The balloon has burst in the pin: the burster's box is up, the star is
# still there.
shot 12960
balloon=($("$probe" "$work/12960.tga" ff20ff 60 0 60 1023 700))
(( balloon[0] == 0 )) || fail "the balloon did not burst (${balloon[*]})"
box=($("$probe" "$work/12960.tga" ffffff 30 0 0 140 12))
(( box[0] >= 100 )) || fail "no score box for the burst balloon (${box[*]})"
gold=($(star "$work/12960.tga"))
(( gold[0] >= 100 )) || fail "the star went before the ball reached it (${gold[*]})"
# The ball has rolled through the star: it is gone.
shot 15460
ball=($("$probe" "$work/15460.tga" ff2020 60 0 60 1023 700))
(( ball[0] > 200 )) || fail "the ball is not in the picture (${ball[*]})"
gold=($(star "$work/15460.tga"))
(( gold[0] < 10 )) || fail "the collected star is still drawn (${gold[*]})"
echo "bonuses: burster's box of ${box[0]} pixels; the star gone once the ball passed"
