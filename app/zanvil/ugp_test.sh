#!/usr/bin/env bash
# Usage: ugp_test.sh <path of the game program> <demo data folder> <tga_probe>
# A puzzle of the player's own through its screens, in a second scripted run:
# the first run (the demo's solve.txt) earns the sparks that marking objects
# needs and keeps its save; the second (ugp.txt, free creation on the same
# yard) makes a puzzle of two planks and a goal, solves it, which verifies it
# (the verified screen), tests it again from its start screen and solves the
# test, whose prompt is answered, which takes it back to building; then it
# opens the controller screen from the radial menu's help page. Its save
# must hold the puzzle whole: the third run (ugp_play.txt) opens that saved
# creation as a player-made puzzle, as the gallery does, and solves it; the
# fourth does again and leaves its results screen to the gallery.
# UGP_RESULTS_PICTURE=<file.tga> keeps the picture of its results screen.
set -uo pipefail
# The players here make and try their own puzzles on Theme_Park without its
# puzzle, where a new player's first-visit tutorial would hold the menus:
# they have been through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log"; echo "player puzzle: $1"; exit 1; }
ZANVIL_QUIT_AFTER_MS=19000 ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "first run: exit code $code, expected 1"
grep -q "zanvil: summary: profile: [1-9][0-9]* sparks" "$work/log" || fail "the first run earned no sparks"
presses="0.1 FeLoading.gfx Event_mcButtonProceed; 0.5 FeUGPVerified.gfx Event_mTestUGP"
presses+="; 0.1 HudDialog1.gfx Event_mcButtonResponse0; 0.1 HudDialog1.gfx Event_mcButtonResponse0"
presses+="; 0.1 HudDialog1.gfx Event_mcButtonResponse0"
presses+="; 0.5 FeUGPStart.gfx Event_mOK; 1 HudDialog.gfx Event_mcButtonResponse1; 1 FeController.gfx Event_Back"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=ugp.txt ZANVIL_MOVIE_SCRIPT="$presses" ZANVIL_QUIT_AFTER_MS=40100 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: the save holds .*UGP_Goal at (0.00, 8.05)" "$work/log" || fail "no goal two units above the plank"
grep -q "zanvil: summary: the level restarted from that save with 4 placed objects: every object came back" \
  "$work/log" || fail "the saved puzzle did not come back whole"
summary() { grep -c "^zanvil: summary: player puzzle screens: $1" "$work/log"; }
(( $(summary 'verified screen (FeUGPVerified.gfx), left: test again$') == 1 )) ||
  fail "the solved puzzle was not verified on its screen"
(( $(summary 'start screen of a test (FeUGPStart.gfx), left: OK, the test plays on$') == 1 )) ||
  fail "the test did not start from the puzzle's start screen"
(( $(summary 'test prompt $GUI_TEST_UGP_COMPLETE shown$') == 1 )) || fail "the test was not solved"
(( $(summary 'test prompt answered no, back to building$') == 1 )) || fail "the test prompt was not answered"
grep -q "zanvil: summary: play started 2 times" "$work/log" || fail "not played twice"
grep -q "zanvil: summary: hud screens: controller screen shown (FeController.gfx); controller screen closed, back to the radial menu" \
  "$work/log" || fail "the controller screen was not shown and left"
grep "zanvil: summary: player puzzle screens: \|zanvil: summary: hud screens: " "$work/log"
cp "$work/log" "$work/made.log"

# The third run opens the saved creation as a player-made puzzle, the way the
# gallery does: start screen, a click on Play, the upper plank through the
# goal, and the puzzle's results screen (back to the puzzle by the script).
presses="0.1 FeLoading.gfx Event_mcButtonProceed; 0.5 FeUGPStart.gfx Event_mOK; 1.5 FeUGPResults.gfx Event_mToPuzzle"
ZANVIL_PUZZLE= ZANVIL_PLAYER_PUZZLE=1 ZANVIL_INPUT_SCRIPT=ugp_play.txt ZANVIL_MOVIE_SCRIPT="$presses" \
  ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_SCREENSHOT=${UGP_RESULTS_PICTURE:-$work/results.tga} ZANVIL_SCREENSHOT_AT_MS=16000 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "gallery run: exit code $code, expected 1"
grep -q "zanvil: the level's saved creation opens as a player-made puzzle" "$work/log" ||
  fail "the creation was not opened as a player-made puzzle"
(( $(summary 'start screen (FeUGPStart.gfx), left: OK, the puzzle plays on$') == 1 )) ||
  fail "the player-made puzzle did not start from its start screen"
(( $(summary 'results screen (FeUGPResults.gfx), left: back to the puzzle$') == 1 )) ||
  fail "the solved player-made puzzle did not show its results screen"
grep "zanvil: summary: player puzzle screens: " "$work/log"

# The fourth run plays it once more and leaves the results screen by its
# gallery choice: the content's screens go back to the page the content
# came from, here the gallery (My Gallery, the player's local slots), whose
# screen is then in the picture: its yellow title at the top left and the
# panel of the saved creation.
shot="$work/gallery.tga"
presses="0.1 FeLoading.gfx Event_mcButtonProceed; 0.5 FeUGPStart.gfx Event_mOK; 1.5 FeUGPResults.gfx Event_mToGallery"
ZANVIL_PUZZLE= ZANVIL_PLAYER_PUZZLE=1 ZANVIL_INPUT_SCRIPT=ugp_play.txt ZANVIL_MOVIE_SCRIPT="$presses" \
  ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_SCREENSHOT="$shot" \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "gallery choice run: exit code $code, expected 1"
(( $(summary 'results screen (FeUGPResults.gfx), left: gallery (it opens)$') == 1 )) ||
  fail "the results screen was not left by its gallery choice"
grep -q "^zanvil: summary: gallery: the gallery flow opened on My Gallery from the player puzzle's results$" "$work/log" ||
  fail "the results screen's gallery choice did not open the gallery"
probe="$3"
count() { local n; n="$("$probe" "$shot" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
(($(count f0c040 60 0 0 400 100) > 500)) || fail "the gallery's title is not in the picture"
(($(count 223246 12) > 40000)) || fail "the gallery shows no panel for the saved creation"
echo "player puzzle: made, verified, tested, played from its save and left to the gallery by its results screen"
