#!/usr/bin/env bash
# Usage: camera_input_test.sh <path of the game program> <demo data folder>
# The scripted player (camera.txt) steers the building camera with the keys
# and the pointer the controls map: the held pan button pans, two taps of it
# zoom (in one level, then from the nearest level out to the farthest), the
# pointer on the window's edge scrolls and the held turn button turns. The
# summary must say so, and the view's focus must have moved.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ZANVIL_INPUT_SCRIPT=camera.txt ZANVIL_QUIT_AFTER_MS=16960 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "camera input: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
line="$(grep "zanvil: summary: the player moved the camera: " "$log")" || fail "no camera summary"
re='panned for ([0-9]+) updates, zoomed ([0-9]+) times? \(zoom level ([-0-9> ]+)\), turned for ([0-9]+) updates, edge-scrolled for ([0-9]+) updates'
[[ "$line" =~ $re ]] || fail "unreadable camera summary: $line"
pans="${BASH_REMATCH[1]}" zooms="${BASH_REMATCH[2]}" levels="${BASH_REMATCH[3]}"
turns="${BASH_REMATCH[4]}" edges="${BASH_REMATCH[5]}"
(( pans >= 10 )) || fail "the held pan button panned for $pans updates"
[[ $zooms -eq 2 && "$levels" == "1 -> 0 -> 2" ]] || fail "the two taps zoomed $zooms times ($levels)"
(( turns >= 5 )) || fail "the held turn button turned for $turns updates"
(( edges >= 10 )) || fail "the pointer on the edge scrolled for $edges updates"
line2="$(grep "zanvil: summary: the camera's focus went from " "$log")" || fail "no focus summary"
re='focus went from \((-?[0-9.]+), (-?[0-9.]+)\) to \((-?[0-9.]+), (-?[0-9.]+)\)'
[[ "$line2" =~ $re ]] || fail "no focus in: $line2"
moved="$(awk -v a="${BASH_REMATCH[1]}" -v b="${BASH_REMATCH[2]}" -v c="${BASH_REMATCH[3]}" \
  -v d="${BASH_REMATCH[4]}" 'BEGIN { print ((c - a) ^ 2 + (d - b) ^ 2 > 1) ? 1 : 0 }')"
[[ $moved -eq 1 ]] || fail "the view's focus did not move: $line2"
echo "camera input: $line"
echo "camera input: $line2"
