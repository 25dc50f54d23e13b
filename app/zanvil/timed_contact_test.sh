#!/usr/bin/env bash
# Usage: timed_contact_test.sh <path of the game program> <demo data folder> <tga_probe>
# The demo puzzle asks for the key ball to stay on the goal pad for a second.
# The scripted player of solve.txt places the ramp and starts play; the ball
# rolls down onto the pad and the puzzle is solved a second later. While the
# contact holds, the pad glows green beside the ball; while the ball is
# still rolling towards it, nothing green shows.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "timed_contact: $1"; exit 1; }
# shot <picture at ms>
shot() {
  ZANVIL_QUIT_AFTER_MS=$(($1 + 300)) ZANVIL_SCREENSHOT="$work/$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" \
    ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  [[ -s "$work/$1.tga" ]] || fail "no picture at $1 ms"
}

# Play starts at about 16 s (the player clicks through the boot's and the
# puzzle's screens as each shows); the ball lands on the pad some 2 s later.
shot 17000
rolling=($("$probe" "$work/17000.tga" 40e040 60 0 60 1024 700))
(( rolling[0] == 0 )) || fail "the pad glows before the ball is on it (${rolling[*]})"
shot 18000
grep -q "^zanvil: summary: puzzle Theme_Park_Puzzle not decided" "$work/log" ||
  fail "the contact was over before the picture"
ball=($("$probe" "$work/18000.tga" ff2020 60 0 60 1024 700))
(( ball[0] > 200 )) || fail "the ball is not in the picture (${ball[*]})"
# The glow rises from the pad's middle, within a few ball widths of the ball.
glow=($("$probe" "$work/18000.tga" 40e040 60 $((ball[1] - 150)) $((ball[2] - 120)) $((ball[3] + 150)) $((ball[4] + 20))))
(( glow[0] >= 100 )) || fail "no glow beside the ball while the contact holds (${glow[*]}; ball ${ball[*]})"
echo "timed_contact: glow of ${glow[0]} pixels at ${glow[*]:1} beside the ball at ${ball[*]:1}"
