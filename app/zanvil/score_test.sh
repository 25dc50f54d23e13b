#!/usr/bin/env bash
# Usage: score_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of score.txt starts play in Landscape's puzzle, which
# has no kit and is won by score: the key ball rolls down the ramp into the
# building blocks. As it reaches them the puzzle is solved with a bonus:
# the picture taken then must show the score box (its yellow points) just
# above the ball and the burst's magenta sparks over it; a picture before
# play shows neither. The run's sound (a WAV) holds the score's count
# starting and stopping and the success chord, each at a pitch of its own
# that no other demo sound has, after play starts and none before.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "score: $1"; exit 1; }
# shot <picture at ms>
shot() {
  ZANVIL_LEVEL=Landscape ZANVIL_PUZZLE=Landscape_Puzzle ZANVIL_INPUT_SCRIPT=score.txt \
    ZANVIL_QUIT_AFTER_MS=$(($1 + 500)) ZANVIL_SCREENSHOT="$work/$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" \
    ZANVIL_AUDIO_WAV="$work/$1.wav" ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  [[ -s "$work/$1.tga" ]] || fail "no picture at $1 ms"
}

shot 13760
before=($("$probe" "$work/13760.tga" e040c0 60 0 60 1024 700))
(( before[0] == 0 )) || fail "magenta sparks before play (${before[*]})"
shot 15960
grep -q "^zanvil: puzzle Landscape_Puzzle solved after " "$work/log" || fail "the puzzle was not solved"
line="$(grep "^zanvil: summary: score: " "$work/log")" || fail "no word on the score's bursts"
[[ "$line" =~ score:\ ([0-9]+)\ burst.*up\ to\ ([0-9]+)\ score ]] && (( BASH_REMATCH[1] >= 1 && BASH_REMATCH[2] >= 1 )) ||
  fail "no burst or box: $line"
ball=($("$probe" "$work/15960.tga" ff2020 60 0 60 1024 700))
(( ball[0] > 200 )) || fail "the ball is not in the picture (${ball[*]})"
# The box stands 1.5 units above the ball: its points within a band just
# above the ball's top.
box=($("$probe" "$work/15960.tga" ffe070 40 $((ball[1] - 60)) $((ball[2] - 110)) $((ball[3] + 90)) "${ball[2]}"))
(( box[0] >= 100 )) || fail "no score box beside the ball (${box[*]}; ball ${ball[*]})"
# The objective's white letters end before the score's figure in the top
# bar (from x 717), which shows there in its yellow alone.
figure=($("$probe" "$work/15960.tga" ffe070 40 706 0 1023 38))
letters=($("$probe" "$work/15960.tga" ffffff 16 706 0 1023 38))
(( figure[0] >= 50 && letters[0] == 0 )) ||
  fail "the objective runs under the score (figure ${figure[*]}; letters ${letters[*]})"
burst=($("$probe" "$work/15960.tga" e040c0 60 $((ball[1] - 400)) 60 $((ball[3] + 400)) "${ball[4]}"))
(( burst[0] >= 1000 )) || fail "no burst over the ball (${burst[*]})"
# band <low Hz> <high Hz> <from s> <seconds>: the loudest sample of the
# sound between those pitches there, 0 to 1.
band() {
  sox "$work/15960.wav" -n trim "$3" "$4" sinc "$1-$2" stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'
}
# Play starts at 9.96 s (the player's Space, after the boot's screens); the ball is on the blocks by 16 s.
heard=""
while IFS='|' read -r what low high; do
  before="$(band "$low" "$high" 0 9.96)" after="$(band "$low" "$high" 9.96 6.5)"
  awk -v b="${before:-1}" -v a="${after:-0}" 'BEGIN { exit !(b < 0.01 && a > 0.05) }' ||
    fail "the score's $what is not heard after play starts (peak ${before:-none} before, ${after:-none} after)"
  heard+="$what $after; "
done <<'EOF'
count starting|2200|2300
count stopping|2400|2500
success chord|2800|3100
EOF
echo "score: ball at ${ball[*]}, box ${box[*]}, burst ${burst[0]} sparks; $line; heard: $heard"
