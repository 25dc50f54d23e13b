#!/usr/bin/env bash
# Usage: ugp_test.sh <path of the game program> <demo data folder> <tga_probe>
# A puzzle of the player's own through its screens, in a second scripted run:
# the first run (the demo's solve.txt) earns the sparks that marking objects
# needs and keeps its save; the second (ugp.txt, free creation on the same
# yard) makes a puzzle of two planks and a goal, solves it, which verifies it
# (the verified screen), tests it again from its start screen and solves the
# test, whose prompt is answered, which takes it back to building. The test
# starts from the puzzle as it was made: the first plank, no longer object A
# once the second took that mark, is held back as the one object the test's
# kit offers, and is back where it was built once the test ends. Then it
# opens the controller screen from the radial menu's help page. Its save
# must hold the puzzle whole. The third run makes the same puzzle on the
# first run's save (ugp_publish.txt) and publishes it to the stand-in
# service from the verified screen's Save. The fourth, another player (the
# service's guest) starting in Home's hub, opens the gallery at the hub's
# gallery door (ugp_gallery.txt), downloads that puzzle and solves it from
# its start screen; its results screen's gallery choice goes back to the
# gallery, which is then in the picture. The fifth downloads it again and
# remixes it into a creation of the guest's own (ugp_remix.txt).
set -uo pipefail
# The players here make and try their own puzzles on Theme_Park without its
# puzzle, where a new player's first-visit tutorial would hold the menus:
# they have been through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log"; echo "player puzzle: $1"; exit 1; }
ZANVIL_QUIT_AFTER_MS=26000 ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "first run: exit code $code, expected 1"
grep -q "zanvil: summary: profile: [1-9][0-9]* sparks" "$work/log" || fail "the first run earned no sparks"
cp -r "$work/saves" "$work/earned"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=ugp.txt ZANVIL_QUIT_AFTER_MS=46000 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: the save holds .*UGP_Goal at (0.00, 8.05)" "$work/log" || fail "no goal two units above the plank"
grep -q "zanvil: summary: the level restarted from that save with 4 placed objects: every object came back" \
  "$work/log" || fail "the saved puzzle did not come back whole"
summary() { grep -c "^zanvil: summary: player puzzle screens: $1" "$work/log"; }
(( $(summary 'verified screen (FeUGPVerified.gfx), left: test again$') == 1 )) ||
  fail "the solved puzzle was not verified on its screen"
(( $(summary 'start screen of a test with 1 objects to place (FeUGPStart.gfx), left: OK, the test plays on$') == 1 )) ||
  fail "the test did not start from the puzzle's start screen with the unmarked plank in its kit"
grep -q "zanvil: summary: the save holds 4 placed objects: .* at (0.00, 6.05), UGP_Goal at (0.00, 8.05)" "$work/log" ||
  fail "the plank the test held back is not back where it was built"
(( $(summary 'test prompt $GUI_TEST_UGP_COMPLETE shown$') == 1 )) || fail "the test was not solved"
(( $(summary 'test prompt answered no, back to building$') == 1 )) || fail "the test prompt was not answered"
grep -q "zanvil: summary: play started 2 times" "$work/log" || fail "not played twice"
grep -q "zanvil: summary: hud screens: controller screen shown (FeController.gfx); controller screen closed, back to the radial menu" \
  "$work/log" || fail "the controller screen was not shown and left"
grep -q "zanvil: back: the player left a screen by its Back button" "$work/log" ||
  fail "Escape did not leave the controller screen by its Back button"
grep "zanvil: summary: player puzzle screens: \|zanvil: summary: hud screens: " "$work/log"
cp "$work/log" "$work/made.log"

# The third run makes the puzzle again on the first run's save, signed in,
# and chooses Save on the verified screen: the save flow asks where
# (online), the permission (public) and the name ("ugp", typed), and the
# puzzle goes to the service.
db="$work/content.db"
# Its player publishes and is through well before the quit time, which is
# left for a loaded machine's waits on the service: the run closes the
# window once the player is through (close_at_end.sh), the quit time only a
# cap.
"$here/close_at_end.sh" "$2/ugp_publish.txt" "$work/ugp_publish.txt" || fail "no input script ugp_publish.txt"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/ugp_publish.txt" ZANVIL_QUIT_AFTER_MS=42000 \
  ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$work/earned" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "publish run: exit code $code, expected 1"
gallery() { grep -c "^zanvil: summary: gallery: $1" "$work/log"; }
(( $(summary 'verified screen (FeUGPVerified.gfx), left: save (the save flow opened)$') == 1 )) ||
  fail "the verified screen's Save did not open the save flow"
(( $(gallery "the save flow opened from the verified puzzle's Save$") == 1 )) || fail "the save flow did not say where it opened from"
id="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "ugp" (public)$/\1/p' "$work/log")"
[[ -n $id ]] || fail "the verified puzzle was not published"
# The service keeps it as a puzzle of the demo level, owned by its maker.
[[ "$(sqlite3 "$db" "SELECT name || '|' || owner_id || '|' || permission FROM items WHERE id = $id;")" == "ugp|1001|0" ]] ||
  fail "the database does not hold content $id as the maker's public \"ugp\""
[[ "$(sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = 'content_type';")" == Puzzle ]] ||
  fail "the database does not hold content $id as a puzzle"

# The fourth run is another player (the guest of the service) on a fresh
# save: in Home's hub it makes a profile and clicks the gallery door; Top
# Rated lists the puzzle, whose details page downloads it. It comes in on
# its start screen (OK), the player clicks Play, the upper plank falls
# through the goal and the results screen shows; its gallery choice goes
# back to the gallery (a puzzle asks for no stars: the rating screen's
# Continue), which the player turns to Top Rated again. The picture is that
# page: the gallery's yellow title at the top left and the puzzle's panel.
shot="$work/gallery.tga"
ZANVIL_SIGNIN=guest ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT=ugp_gallery.txt \
  ZANVIL_QUIT_AFTER_MS=40000 ZANVIL_SCREENSHOT="$shot" ZANVIL_DEMO_CONTENT_DB="$db" "$here/play_demo.sh" "$1" "$2" \
  >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "download run: exit code $code, expected 1"
steps=(
  "the gallery flow opened on My Gallery from the hub's gallery door$|the hub's gallery door did not open the gallery"
  "opened content $id \"ugp\" by Demo with its thumbnail .* and chose its download on the details page$|the puzzle was not opened from the gallery"
  "downloaded content $id (373760 bytes, its MD5 the item's hash) and applied it to the level|the puzzle was not downloaded"
  "the snapshot load: the profile saved first, the level Theme_Park loaded again, the Game playing a downloaded puzzle$|the download was not played as a puzzle"
  "the rating screen opened for content $id from the player puzzle's results$|the results screen's gallery choice did not go back through the rating screen"
  "the gallery flow opened on My Gallery from the rating screen's Continue$|the gallery did not open again after the results"
)
for step in "${steps[@]}"; do
  (( $(gallery "${step%%|*}") == 1 )) || fail "${step#*|}"
done
# Its start screen tells the solver how many objects the puzzle's kit holds.
(( $(summary 'start screen with [1-9][0-9]* objects to place (FeUGPStart.gfx), left: OK, the puzzle plays on$') == 1 )) ||
  fail "the downloaded puzzle did not start from its start screen with its kit's objects to place"
(( $(summary 'results screen (FeUGPResults.gfx), left: gallery (it opens)$') == 1 )) ||
  fail "the downloaded puzzle was not solved, or its results screen not left by its gallery choice"
# Someone else's puzzle is not the player's level: the player's own save
# of the level (a new player's, nothing placed) stays as it was.
grep -q "^zanvil: summary: the level in play held a downloaded player-made puzzle with [1-9][0-9]* placed objects (content mode 4), which the save keeps apart from the player's own level; the level restarted from that save with the player's own 0 placed objects$" \
  "$work/log" || fail "the downloaded puzzle was saved as the player's own level"
grep "zanvil: summary: player puzzle screens: \|zanvil: summary: gallery: " "$work/log"
probe="$3"
count() { local n; n="$("$probe" "$shot" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
(($(count f0c040 60 0 0 400 100) > 500)) || fail "the gallery's title is not in the picture"
(($(count 223246 12) > 40000)) || fail "the gallery shows no panel for the puzzle"

# The fifth run downloads the puzzle the same way and remixes it from the
# radial menu's Remix (ugp_remix.txt): a puzzle asks for no stars, the
# player names the copy ("mix", typed) and it goes into a user slot; the
# player then builds on the puzzle's objects in the level, no longer
# playing it. The picture shows them still there (the goal's yellow
# square) under the snapshot state's bar of a remix.
shot="$work/remix.tga"
ZANVIL_SIGNIN=guest ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT=ugp_remix.txt \
  ZANVIL_QUIT_AFTER_MS=34000 ZANVIL_SCREENSHOT="$shot" ZANVIL_DEMO_CONTENT_DB="$db" "$here/play_demo.sh" "$1" "$2" \
  >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "remix run: exit code $code, expected 1"
steps=(
  "the remix of the player-made puzzle (content $id) asked from the radial menu's Remix; a puzzle is remixed without the prompt$|the radial menu's Remix did not remix the puzzle"
  "the player typed the name \"mix\" on the keyboard$|the remix was not named"
  "remixed: the creation is the player's own in user slot [0-5] (the Game in content mode 6)$|the remixed puzzle did not become the player's own creation"
)
for step in "${steps[@]}"; do
  (( $(gallery "${step%%|*}") == 1 )) || fail "${step#*|}"
done
grep -q "^zanvil: summary: gallery: content $id .*on the rating screen" "$work/log" && fail "a puzzle's remix asked for stars"
(($(count ebff3b 20 400 100 650 300) > 3000)) || fail "the remixed puzzle's goal is not in the picture"
(($(count 2e4a6e 6 290 650 735 710) > 15000)) || fail "the remix's snapshot state is not in the picture"
echo "player puzzle: made, verified, tested, published from its verified screen, downloaded by another player from the gallery at the hub's door, solved, left to the gallery by its results screen, and remixed"
