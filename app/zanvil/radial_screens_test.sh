#!/usr/bin/env bash
# Usage: radial_screens_test.sh <path of the game program> <demo data folder>
# The scripted player of radial_screens.txt opens the radial menu's own
# screens one after another on the demo puzzle: the hints (the loading
# screen with its proceed button), the puzzle brief (the puzzle's
# information popup, closed by a press), the online safety text, the terms
# and privacy sequence (offline: it ends at once) and "Back to the level".
# Each screen must have come up with its movie, and the menu must have come
# back on the page its action names.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ZANVIL_INPUT_SCRIPT=radial_screens.txt ZANVIL_QUIT_AFTER_MS=32960 \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "radial screens: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "RadialMenu: no front-end screen" "$log" && fail "a choice of the menu opened nothing"
summary() { grep -q "^zanvil: summary: radial screens: $1$" "$log" || fail "no \"$1\" in the summary"; }
summary "hints screen shown (FeLoading.gfx)"
summary "hints screen closed, back to the radial menu"
summary "safety tips screen shown (FeOnlineScrolled.gfx)"
summary "safety tips screen closed, back to the radial menu"
summary "terms and privacy sequence started"
summary "terms and privacy: not connected (the service could not be reached)"
summary "terms and privacy sequence closed, back to the radial menu"
summary "puzzle brief closed, back to building"
grep -q "^zanvil: summary: puzzle screens: puzzle brief shown (FePuzzleInfoPopup.gfx) for Theme_Park_Puzzle, closed$" \
  "$log" || fail "the puzzle brief was not shown and closed"
# The menu came back where each action says: the help page after the hints
# and the terms, the options page after the safety text.
radial="$(grep "zanvil: summary: radial menu: " "$log")" || fail "no radial menu summary"
[[ "$radial" == *"pages: main, help, help, main, pause, options, options, main, help, help, main"* ]] ||
  fail "the menu did not come back on its pages: $radial"
[[ "$radial" == *'"BackToLevel" returned to building (no level-select hub)'* ]] ||
  fail "\"Back to the level\" did nothing: $radial"
grep -q "interface movies opened: .*FeOnlineScrolled.gfx" "$log" || fail "the safety text's movie was not opened"
grep "zanvil: summary: radial screens: " "$log"
