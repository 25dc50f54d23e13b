#!/usr/bin/env bash
# Usage: tutorial_test.sh <path of the game program> <demo data folder>
# Two runs of the demo's intro puzzle with one saves folder. In the first,
# the puzzle tutorial starts on the new profile's first visit, shows each
# step's text and moves on as the scripted player (tutorial.txt) plays and
# stops, places the ramp, deletes it and solves the puzzle; it finishes and
# the profile is saved. The second run continues from that save: the
# tutorial is done in the profile and does not show again. The texts are
# shown in the side box's movie (FeTutorialSideBox.gfx).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZANVIL_DEMO_OFFLINE=1 ZANVIL_PUZZLE=IntroPuzzle ZANVIL_INPUT_SCRIPT=tutorial.txt
export ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_QUIT_AFTER_MS="${ZANVIL_QUIT_AFTER_MS:-26000}"
fail() { cat "$2"; echo "tutorial: $1"; exit 1; }
run() {
  "$here/play_demo.sh" "$game" "$demo" >"$1" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1" "$1"
}

run "$work/first.log"
texts=(PRESS_PLAY_AND_STOP SELECT_RAMP PLACE_RAMP PRESS_DELETE TRY_PUZZLE)
shown="$(sed -n 's/^zanvil: tutorial: side box FeTutorialSideBox\.gfx shows "\$GUI_TUTORIAL_\(.*\)_MESSAGE"$/\1/p' "$work/first.log" |
  tr '\n' ' ')"
[[ "$shown" == "${texts[*]} " ]] || fail "the steps' texts came as: $shown" "$work/first.log"
grep -q "^zanvil: summary: tutorial Puzzle shown: 5 texts (the last \$GUI_TUTORIAL_TRY_PUZZLE_MESSAGE); steps reached 1 2 3 4 5 6 7; finished$" \
  "$work/first.log" || fail "no summary of a finished tutorial" "$work/first.log"
grep -q "zanvil: summary: storage: [1-9][0-9]* saves\? written, 0 failed" "$work/first.log" ||
  fail "the first run did not save" "$work/first.log"

run "$work/second.log"
grep -q "zanvil: summary: storage: boot check done: continued from the save" "$work/second.log" ||
  fail "the second run did not continue from the save" "$work/second.log"
grep -q "zanvil: tutorial: side box shows" "$work/second.log" && fail "the tutorial showed again" "$work/second.log"
grep -q "^zanvil: summary: tutorial Puzzle: done in this profile, not repeated$" "$work/second.log" ||
  fail "no word of the tutorial left out" "$work/second.log"
echo "tutorial: shown and finished on the first visit, not repeated on the second"
