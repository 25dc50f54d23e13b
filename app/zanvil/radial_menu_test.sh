#!/usr/bin/env bash
# Usage: radial_menu_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of radial.txt opens the radial menu with Escape and
# picks its "Objects" button, places the kit's ramp, opens the ramp's context
# menu, turns the ramp after "Rotate" and deletes it with "Delete", places it
# again and asks for a reset through the menu's prompt, whose "Yes" the
# mouse presses: each step must show in what the game says, and the reset
# must leave no placed ramp in the level's save. The puzzle-start screen
# started the puzzle, so the menu's reset is the puzzle's ("Reset puzzle").
# The context menu opens round the ramp: in the picture taken while it is
# up, the ring's middle shows the ramp and its buttons stand beside it. No
# pointer trail is drawn across the radial menu.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_INPUT_SCRIPT=radial.txt ZANVIL_QUIT_AFTER_MS=25460 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$work/menu.tga" ZANVIL_SCREENSHOT_AT_MS=13920,17360 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "radial menu: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: radial menu: open on its main page$" "$log" || fail "the radial menu did not open on its main page"
radial="$(grep "zanvil: summary: radial menu: " "$log")" || fail "no radial menu summary"
[[ "$radial" =~ opened\ [23]\ times\ \(pages:\ main,\ main ]] || fail "not opened twice on the main page: $radial"
[[ "$radial" == *'"Object" made ObjectPlacementStyle the current tool'* ]] || fail "no tool switch: $radial"
grep -q "zanvil: the player placed Ramp_1" "$log" || fail "the ramp was not placed"
grep -q "interface movies opened: .*HudDialog.gfx" "$log" || fail "the reset prompt did not come up"
# The pointer moves to the prompt's "Yes" while the prompt holds the input,
# and the press lands there.
grep -q "pointer presses: .*the last by HudDialog.gfx at" "$log" || fail "the prompt's yes press did not land on it"
[[ "$radial" == *'"Object" made ObjectPlacementStyle the current tool, the puzzle was reset'* ]] ||
  fail "the puzzle was not reset: $radial"
grep -q "^zanvil: the player placed Ramp_2" "$log" || fail "the ramp was not placed again before the reset"
grep -q "zanvil: summary: the save holds 0 placed objects" "$log" || fail "the ramp placed again outlived the reset"
context="$(grep "zanvil: summary: context menu: " "$log")" || fail "no context menu summary"
[[ "$context" == *"opened 1 time"* ]] || fail "the context menu did not open once: $context"
[[ "$context" =~ rotated\ Ramp_1\ by\ (-?[0-9]+)\ degrees ]] || fail "the ramp was not rotated: $context"
[[ "$context" == *"deleted Ramp_1"* ]] || fail "the ramp was not deleted: $context"
[[ "$context" =~ drawn\ in\ ([0-9]+)\ frame ]] && (( BASH_REMATCH[1] > 0 )) || fail "no menu was drawn: $context"
grep -q "zanvil: summary: the save holds .*Ramp_1" "$log" && fail "the deleted ramp is still in the save"
grep -q "interface movies opened: .*RadialMenu.gfx, ContextMenu.gfx" "$log" || fail "the menu movies were not opened"
# Where the ring went (800 x 450 stage), in the 1024 x 768 picture.
at="$(grep -m1 -o "context menu: at ([0-9]*, [0-9]*) of the stage" "$log")" || fail "the context menu was not placed"
[[ "$at" =~ \(([0-9]+),\ ([0-9]+)\) ]] || fail "unreadable place: $at"
ax=$(( BASH_REMATCH[1] * 1024 / 800 )) ay=$(( BASH_REMATCH[2] * 768 / 450 ))
[[ -s "$work/menu-17360.tga" ]] || fail "no picture of the open menu"
probe() { "$3" "$work/menu-17360.tga" "$1" 8 $2; }
# The ramp (ffbca0) and the menu's buttons (304880).
read -r ramp rx0 ry0 rx1 ry1 <<<"$(probe ffbca0 "" "$3")"
(( ramp > 5000 && ax > rx0 && ax < rx1 && ay > ry0 && ay < ry1 )) ||
  fail "the menu's place ($ax, $ay) is not on the ramp ($ramp pixels in $rx0 $ry0 $rx1 $ry1)"
middle="$(( ax - 15 )) $(( ay - 15 )) $(( ax + 15 )) $(( ay + 15 ))"
ramp_mid="$(probe ffbca0 "$middle" "$3" | cut -d' ' -f1)"
menu_mid="$(probe 304880 "$middle" "$3" | cut -d' ' -f1)"
(( ramp_mid > 800 && menu_mid == 0 )) || fail "the ring's middle does not show the ramp ($ramp_mid, $menu_mid)"
east="$(probe 304880 "$(( ax + 90 )) $(( ay - 20 )) $(( ax + 180 )) $(( ay + 20 ))" "$3" | cut -d' ' -f1)"
(( east > 2000 )) || fail "no menu button beside the ramp ($east)"
# The radial menu just after the mouse jumped from the yard onto its
# "Objects": the pointer's trail is not drawn across the menu, whose dark
# panel fills the gap between "Objects" and "Help" (stage 422,144-531,196,
# here 540,245-680,335) with no light line through it.
[[ -s "$work/menu-13920.tga" ]] || fail "no picture of the radial menu"
read -r panel _ <<<"$("$3" "$work/menu-13920.tga" 101830 12 540 245 680 335)"
read -r light _ <<<"$("$3" "$work/menu-13920.tga" ffffff 60 540 245 680 335)"
read -r objects _ <<<"$("$3" "$work/menu-13920.tga" 304880 24 700 171 754 237)"
((panel > 12500 && light == 0 && objects > 2000)) ||
  fail "a line is drawn across the radial menu ($panel panel and $light light pixels between its buttons, $objects of Objects)"
echo "$radial"
echo "$context"
echo "radial menu: the context menu at ($ax, $ay) of the picture, on the ramp, its buttons beside it"
