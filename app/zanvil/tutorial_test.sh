#!/usr/bin/env bash
# Usage: tutorial_test.sh <path of the game program> <demo data folder> <tga_probe>
# Two runs of the demo's intro puzzle with one saves folder. In the first,
# the puzzle tutorial starts on the new profile's first visit, shows each
# step's text and moves on as the scripted player (tutorial.txt) plays and
# stops, places the ramp, deletes it and solves the puzzle; it finishes and
# the profile is saved. The second run continues from that save: the
# tutorial is done in the profile and does not show again. The texts are
# shown in the side box's movie (FeTutorialSideBox.gfx).
# A third run on that profile plays a puzzle of the player's own (ugp.txt,
# as in ugp_test.sh): once the game clock has passed 10 s and the player's
# puzzle has played for 11 updates, the snapshot-state help prompt comes up
# on the HUD; a picture taken while it is up shows its box above the tool
# bar.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$3"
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

presses="0.1 FeLoading.gfx Event_mcButtonProceed; 0.5 FeUGPVerified.gfx Event_mTestUGP"
presses+="; 0.5 FeUGPStart.gfx Event_mOK; 1 HudDialog.gfx Event_mcButtonResponse1; 1 FeController.gfx Event_Back"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=ugp.txt ZANVIL_MOVIE_SCRIPT="$presses" ZANVIL_QUIT_AFTER_MS=36000 \
  ZANVIL_SCREENSHOT="$work/prompt.tga" ZANVIL_SCREENSHOT_AT_MS=32500 run "$work/third.log"
prompt="$(grep -m1 '^zanvil: help prompt: ".*" at [0-9.]* s of the game clock on the HUD$' "$work/third.log")" ||
  fail "no help prompt on the HUD" "$work/third.log"
grep -q '^zanvil: summary: help prompts: [1-9][0-9]* shown (the last ".*")$' "$work/third.log" ||
  fail "no summary of the help prompts" "$work/third.log"
# The prompt's box (0x2e4a6e), about 435 x 51 pixels of the 1024 x 768
# picture, lies above the tool bar (from y = 723 down).
box=($("$probe" "$work/prompt.tga" 2e4a6e 4)) || fail "the picture could not be read" "$work/third.log"
(( box[0] >= 15000 && box[4] < 723 )) || fail "the help prompt is not in the picture (${box[*]})" "$work/third.log"
echo "tutorial: shown and finished on the first visit, not repeated on the second; ${prompt#zanvil: }"
