#!/usr/bin/env bash
# Usage: teleport_beam_test.sh <path of the game program> <demo data folder> <tga_probe>
# Future_World_II without a puzzle: the scripted player of score.txt starts
# play, and the launcher fires its first bolt into the teleporter's entry
# (on the floor, right of the picture's middle). While the bolt is inside,
# the teleporter's cyan beam carries it across towards the exit (high up to
# the left): a picture early in play shows no beam; two pictures while the
# bolt is inside show it between the two ends, the later one nearer the
# exit. A bolt glows green above itself as it flies (a picture of the first
# bolt on its way); the glow fades with the bolt as the teleporter shrinks it,
# so while the bolt is inside nothing of it glows over the entry.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "teleport_beam: $1"; exit 1; }
# One run, a picture at each of the four moments (shot-<ms>.tga).
ZANVIL_LEVEL=Future_World_II ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=score.txt \
  ZANVIL_QUIT_AFTER_MS=13860 ZANVIL_SCREENSHOT="$work/shot.tga" ZANVIL_SCREENSHOT_AT_MS=11960,12660,13260,13560 \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
for ms in 11960 12660 13260 13560; do
  [[ -s "$work/shot-$ms.tga" ]] || fail "no picture at $ms ms"
done
# The two ends, in the portals' pink: the entry right of x 560, the exit
# left of it and higher up. The beam is looked for in the box they span
# (the launcher's bolts in flight lie outside it, to the right).
entry=($("$probe" "$work/shot-11960.tga" ffb0ff 40 560 60 1023 700))
exit_=($("$probe" "$work/shot-11960.tga" ffb0ff 40 380 60 559 330))
(( entry[0] > 1000 && exit_[0] > 1000 )) || fail "the teleporter's ends are not in the picture (${entry[*]}; ${exit_[*]})"
span=("${exit_[1]}" "${exit_[2]}" "${entry[3]}" "${entry[4]}")
none=($("$probe" "$work/shot-11960.tga" 40ffff 15 "${span[@]}"))
(( none[0] == 0 )) || fail "a beam before any bolt reached the teleporter (${none[*]})"
declare -a at
for ms in 13260 13560; do
  beam=($("$probe" "$work/shot-$ms.tga" 40ffff 15 "${span[@]}"))
  (( beam[0] >= 100 )) || fail "no beam at $ms ms (${beam[*]})"
  # Its middle between the exit's middle and the entry's.
  x=$(((beam[1] + beam[3]) / 2)) y=$(((beam[2] + beam[4]) / 2))
  (( x > (exit_[1] + exit_[3]) / 2 && x < (entry[1] + entry[3]) / 2 &&
     y > (exit_[2] + exit_[4]) / 2 && y < (entry[2] + entry[4]) / 2 )) ||
    fail "the beam at $ms ms is not between the ends (beam ${beam[*]}; entry ${entry[*]}; exit ${exit_[*]})"
  at+=("$x")
done
(( at[1] < at[0] )) || fail "the beam did not move towards the exit (${at[*]})"
# The bolt's glow: whole on its way (right of the exit, above the floor),
# none over the entry while the bolt is inside.
glow=($("$probe" "$work/shot-12660.tga" 40ff40 90 "${exit_[3]}" 60 1023 "${entry[4]}"))
(( glow[0] >= 50 )) || fail "no glow over the bolt on its way (${glow[*]})"
for ms in 13260 13560; do
  glow=($("$probe" "$work/shot-$ms.tga" 40ff40 90 "${exit_[3]}" 60 1023 "${entry[4]}"))
  (( glow[0] == 0 )) || fail "the bolt inside the teleporter still glows at $ms ms (${glow[*]})"
done
echo "teleport_beam: beam at x ${at[*]} between the entry ${entry[*]:1} and the exit ${exit_[*]:1}"
