#!/usr/bin/env bash
# Usage: hub_test.sh <path of the game program> <demo data folder>
# Started without a level named, on a fresh saves folder, the game shows the
# profiles menu after the title and then comes up in the level-select hub of
# "Home". The scripted player (hub.txt) makes a profile, clicks the door icon
# to the demo level, accepts its level start screen and the profile
# statistics, picks the puzzle on its cog there, closes the puzzle's brief
# at its prompt, solves it, leaves the results "back to the level" into that
# level's hub (where the cog over the solved puzzle fires), returns home
# through the radial menu and quits from Home's hub: the quit sequence must
# end the game with its normal exit code 1 before the run's timer would.
# Every button is clicked where the frame drew it: the loading screens'
# Proceed (Home's, Theme_Park's after the door and Home's again) must be
# drawn for the player to get on at all.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
# The texts go where zanvil.texts reads them when a file is asked for
# (keep_texts.sh), else to a file of the test's own.
if [[ -n "${ZANVIL_DRAWN_TEXTS:-}" ]]; then
  texts="$ZANVIL_DRAWN_TEXTS"
  trap 'rm -f "$log"' EXIT
else
  texts="$(mktemp)"
  trap 'rm -f "$log" "$texts"' EXIT
fi
env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=90000 ZANVIL_DRAWN_TEXTS="$texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "hub: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
# Changing level empties the old level's slots, which waits for drawn frames:
# the game clock must not hold for them (a held tick draws none) until the
# hold gives way.
grep -q "made no progress without frames" "$log" && fail "a level change held the game clock until the hold gave way"
awk -F'\t' '$1 == "button" && $2 == "FeLoading.gfx" && $4 == "Proceed" { f = 1 } END { exit !f }' "$texts" ||
  fail "the loading screen never drew its Proceed"
# The profile statistics say what their five figures are.
awk -F'\t' '$1 == "text" && $2 == "FeProfileStatsScreen.gfx" && $3 == "Share of your playing time in percent" { f = 1 } END { exit !f }' \
  "$texts" || fail "the profile statistics do not say their figures are shares of the playing time"
# Over the bars stands what the player's activity makes of them (a new
# player's shares earn no title of their own), not the profile's name.
awk -F'\t' '$1 == "text" && $2 == "FeProfileStatsScreen.gfx" && $3 == "All-rounder" { f = 1 } END { exit !f }' "$texts" ||
  fail "the profile statistics do not show the player's label (All-rounder)"
awk -F'\t' '$1 == "text" && $2 == "FeProfileStatsScreen.gfx" && $3 == "kim" { f = 1 } END { exit !f }' "$texts" &&
  fail "the profile statistics show the profile's name where the label belongs"
grep -q 'zanvil: summary: profiles menu: shown; the player created the profile "kim"' "$log" ||
  fail "no profile was made in the profiles menu"
summary="$(grep "zanvil: summary: level-select hub: " "$log")" || fail "no hub summary"
[[ "$summary" == *"shown in Home with 4 entries"* ]] || fail "the hub was not shown in Home: $summary"
[[ "$summary" =~ \(([0-9]+)\ icon\ quads\ drawn ]] && (( BASH_REMATCH[1] > 0 )) || fail "no icon was drawn: $summary"
[[ "$summary" == *"first visit of Home: a new player's"* ]] || fail "Home's first visit was not seen: $summary"
[[ "$summary" == *"level chosen: Theme_Park"* ]] || fail "the demo level was not chosen: $summary"
[[ "$summary" == *"level start screen: shown for Theme_Park, accepted"* ]] ||
  fail "the level start screen was not shown and accepted: $summary"
grep -q "zanvil: hub: the cog of the puzzle Theme_Park_Puzzle is picked" "$log" || fail "the puzzle's cog was not picked"
grep -q "zanvil: summary: puzzle screens: start screen shown, OK pressed" "$log" ||
  fail "the puzzle did not start from its start screen"
grep -q "^zanvil: summary: puzzle screens: puzzle brief at the start shown (FePuzzleInfoPopup.gfx) for Theme_Park_Puzzle, its prompt shown once the level was in, closed$" \
  "$log" || fail "the puzzle's brief was not shown with its prompt and closed"
grep -q "zanvil: puzzle Theme_Park_Puzzle solved" "$log" || fail "the demo puzzle was not solved"
[[ "$summary" == *"back in the hub after a puzzle: Theme_Park"* ]] || fail "not back in the hub: $summary"
# The sparks earned stay with the player from level to level.
[[ "$summary" == *"showing 3"* ]] || fail "the sparks counter did not show the 3 sparks earned: $summary"
[[ "$summary" == *"spark cogs fired over 1 puzzle icon"* ]] || fail "no spark cog fired over the puzzle: $summary"
[[ "$summary" == *"quit confirmed from the hub"* ]] || fail "quit was not confirmed from the hub: $summary"
grep -q "zanvil: hub: going home after the profile statistics" "$log" || fail "the player did not go home"
grep -q "zanvil: hub: entering the level Home" "$log" || fail "Home was not entered again"
grep -q "zanvil: quit: the quit sequence has faded out; the game quits" "$log" ||
  fail "the game did not end through the quit sequence"
echo "$summary"
