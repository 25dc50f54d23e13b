#!/usr/bin/env bash
# Usage: tutorial_test.sh <path of the game program> <demo data folder> <tga_probe>
# Two runs of the demo's intro puzzle with one saves folder. In the first,
# the puzzle tutorial starts on the new profile's first visit, shows each
# step's text and moves on as the scripted player (tutorial.txt) plays and
# stops, places the ramp, deletes it and solves the puzzle; it finishes and
# the profile is saved. The second run continues from that save: the
# tutorial is done in the profile and does not show again. The texts are
# shown in the side box's movie (FeTutorialSideBox.gfx).
# A third run on that profile (past the theme park's first-visit tutorial)
# plays a puzzle of the player's own (ugp_tested.txt): once the game clock
# has passed 10 s and the player's puzzle has played for 11 updates, the
# snapshot-state help prompt comes up
# on the HUD; a picture taken while it is up (before the solved test's
# prompt takes the HUD down) shows its box above the tool bar.
# A fourth run, on a new profile, plays the demo level's go-kart puzzle
# (tutorial_modal.txt): its tutorial's three message boxes come one after
# another, each closed by a fresh Enter press, and a picture taken while the
# second is up shows the box across the middle. After the solve the player
# picks "Redo tutorial" on the radial menu's help page and says yes: the
# tutorial starts again and its first box shows and closes once more.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZANVIL_DEMO_OFFLINE=1 ZANVIL_PUZZLE=IntroPuzzle ZANVIL_INPUT_SCRIPT=tutorial.txt
export ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_QUIT_AFTER_MS="${ZANVIL_QUIT_AFTER_MS:-32840}"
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

# A tutorial shown again would show its first text in the run's first 10 s
# of the game clock, as it does on a new profile: the second run ends soon
# after that instead of playing the whole puzzle again.
ZANVIL_QUIT_AFTER_MS=14000 run "$work/second.log"
grep -q "zanvil: summary: storage: boot check done: continued from the save" "$work/second.log" ||
  fail "the second run did not continue from the save" "$work/second.log"
grep -q "zanvil: tutorial: side box shows" "$work/second.log" && fail "the tutorial showed again" "$work/second.log"
grep -q "^zanvil: summary: tutorial Puzzle: done in this profile, not repeated$" "$work/second.log" ||
  fail "no word of the tutorial left out" "$work/second.log"

ZANVIL_PUZZLE= ZANVIL_TUTORIALS_SEEN=1 ZANVIL_INPUT_SCRIPT=ugp_tested.txt ZANVIL_QUIT_AFTER_MS=33800 \
  ZANVIL_SCREENSHOT="$work/prompt.tga" ZANVIL_SCREENSHOT_AT_MS=32300 run "$work/third.log"
prompt="$(grep -m1 '^zanvil: help prompt: ".*" at [0-9.]* s of the game clock on the HUD$' "$work/third.log")" ||
  fail "no help prompt on the HUD" "$work/third.log"
grep -q '^zanvil: summary: help prompts: [1-9][0-9]* shown (the last ".*")$' "$work/third.log" ||
  fail "no summary of the help prompts" "$work/third.log"
# The prompt's box (0x2e4a6e), about 435 x 51 pixels of the 1024 x 768
# picture, lies above the tool bar (from y = 723 down).
box=($("$probe" "$work/prompt.tga" 2e4a6e 4)) || fail "the picture could not be read" "$work/third.log"
(( box[0] >= 15000 && box[4] < 723 )) || fail "the help prompt is not in the picture (${box[*]})" "$work/third.log"

ZANVIL_DEMO_SAVES="$work/saves_go_kart" ZANVIL_PUZZLE='7_Go_Kart_Skills_(Tallyrama)' ZANVIL_INPUT_SCRIPT=tutorial_modal.txt \
  ZANVIL_QUIT_AFTER_MS=48840 ZANVIL_SCREENSHOT="$work/modal.tga" ZANVIL_SCREENSHOT_AT_MS=16840 run "$work/fourth.log"
boxes="$(sed -n -e 's/^zanvil: tutorial: message box FeTutorialBox\.gfx shows "\$Tutorial_Tallyrama_\(.*\)"$/shown \1/p' \
  -e 's/^zanvil: tutorial: the player closed the message "\$Tutorial_Tallyrama_\(.*\)"$/closed \1/p' \
  -e 's/^zanvil: tutorial: ThemePark7 \(finished\|restarted\)$/\1/p' "$work/fourth.log" | tr '\n' ' ')"
want="shown New closed New shown New_2 closed New_2 shown New_3 closed New_3 finished restarted shown New closed New "
want+="shown New_2 "
[[ "$boxes" == "$want" ]] || fail "the message boxes came as: $boxes" "$work/fourth.log"
grep -q '^zanvil: summary: tutorial ThemePark7 shown: 2 texts (the last \$Tutorial_Tallyrama_New_2); steps reached .*; not finished; restarted 1 time from the radial menu' \
  "$work/fourth.log" || fail "no summary of the redone tutorial" "$work/fourth.log"
# The box (0x202c48) lies across the middle of the 1024 x 768 picture.
box=($("$probe" "$work/modal.tga" 202c48 10 200 320 800 480)) || fail "the picture could not be read" "$work/fourth.log"
(( box[0] >= 60000 )) || fail "the message box is not in the picture (${box[*]})" "$work/fourth.log"
echo "tutorial: shown and finished on the first visit, not repeated on the second; ${prompt#zanvil: };" \
  "the go-kart tutorial's message boxes closed one by one and the tutorial redone from the radial menu"
