#!/usr/bin/env bash
# Usage: radial_menu_test.sh <path of the game program> <demo data folder>
# The scripted player of radial.txt opens the radial menu with Escape and
# picks its "Objects" button, places the kit's ramp, opens the ramp's context
# menu, turns the ramp after "Rotate" and deletes it with "Delete", places it
# again, resets the world through the menu's prompt and opens the menu once
# more: each step must show in what the game says.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ZANVIL_INPUT_SCRIPT=radial.txt ZANVIL_QUIT_AFTER_MS=20500 ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "radial menu: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: radial menu: open on its main page$" "$log" || fail "the radial menu did not open on its main page"
radial="$(grep "zanvil: summary: radial menu: " "$log")" || fail "no radial menu summary"
[[ "$radial" == *"opened 3 times (pages: main, main, main)"* ]] || fail "not opened three times on the main page: $radial"
[[ "$radial" == *'"Object" made ObjectPlacementStyle the current tool'* ]] || fail "no tool switch: $radial"
grep -q "zanvil: the player placed Ramp_1" "$log" || fail "the ramp was not placed"
[[ "$radial" == *"the world was reset"* ]] || fail "the world was not reset after yes: $radial"
context="$(grep "zanvil: summary: context menu: " "$log")" || fail "no context menu summary"
[[ "$context" == *"opened 1 time"* ]] || fail "the context menu did not open once: $context"
[[ "$context" =~ rotated\ Ramp_1\ by\ (-?[0-9]+)\ degrees ]] || fail "the ramp was not rotated: $context"
[[ "$context" == *"deleted Ramp_1"* ]] || fail "the ramp was not deleted: $context"
[[ "$context" =~ drawn\ in\ ([0-9]+)\ frame ]] && (( BASH_REMATCH[1] > 0 )) || fail "no menu was drawn: $context"
grep -q "zanvil: summary: the save holds 0 placed objects" "$log" || fail "the deleted ramp is still in the save"
grep -q "interface movies opened: .*RadialMenu.gfx, ContextMenu.gfx" "$log" || fail "the menu movies were not opened"
echo "$radial"
echo "$context"
