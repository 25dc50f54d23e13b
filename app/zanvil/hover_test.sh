#!/usr/bin/env bash
# Usage: hover_test.sh <path of the game program> <demo data folder> <tga_probe>
# Hovering on the demo level (Theme_Park): the scripted player of hover.txt
# takes the placement pointer down onto the goal pad, which the pointer's
# ray then meets, and the pad takes the hover tint; a player who leaves the
# pointer where it starts (over nothing) sees the pad as it is. The two
# pictures, 10.5 s in, must differ there and only there: the pad's yellow turns
# pale (more blue) under the pointer, and the floor beside it does not.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log"; echo "hover: $1"; exit 1; }
printf '0 mouse move 320 250\n' >"$work/still.txt"
for run in still hover; do
  script=hover.txt
  [[ $run == still ]] && script="$work/still.txt"
  ZANVIL_INPUT_SCRIPT="$script" ZANVIL_QUIT_AFTER_MS=15960 ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_SCREENSHOT="$work/$run.tga" ZANVIL_SCREENSHOT_AT_MS=15460 "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
  code=$?
  [[ $code -eq 1 ]] || fail "the $run run: exit code $code, expected 1"
  [[ -s "$work/$run.tga" ]] || fail "the $run run wrote no screenshot"
done
grep -q "^zanvil: summary: placement: the pointer was over goal$" "$work/log" || fail "the pointer was not over the goal pad"
# The goal pad lies in (380, 380) to (600, 445) of the 1024 x 768 picture:
# its own yellow (ffff43) in the still run, tinted (ffff79) under the pointer.
probe() { "$3" "$work/$1.tga" "$2" 16 380 380 600 445 | cut -d' ' -f1; }
plain_still="$(probe still ffff43 "$3")" tinted_still="$(probe still ffff79 "$3")"
plain_hover="$(probe hover ffff43 "$3")" tinted_hover="$(probe hover ffff79 "$3")"
(( plain_still >= 3000 && tinted_still == 0 )) || fail "the pad is not plain yellow without the pointer ($plain_still, $tinted_still)"
(( tinted_hover >= plain_still * 9 / 10 && plain_hover * 5 <= plain_still )) ||
  fail "the pad does not take the hover tint under the pointer ($plain_hover, $tinted_hover)"
floor_still="$("$3" "$work/still.tga" e8ecff 2 0 420 370 450 | cut -d' ' -f1)"
floor_hover="$("$3" "$work/hover.tga" e8ecff 2 0 420 370 450 | cut -d' ' -f1)"
# (Within 2 %: the fountain's particles to the left come and go.)
(( floor_still >= 5000 && (floor_hover - floor_still) * 50 <= floor_still && (floor_still - floor_hover) * 50 <= floor_still )) ||
  fail "the floor changed too ($floor_still, $floor_hover)"
echo "hover: the goal pad under the pointer: $tinted_hover tinted pixels (plain: $plain_still)"
