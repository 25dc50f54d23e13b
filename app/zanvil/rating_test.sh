#!/usr/bin/env bash
# Usage: rating_test.sh <path of the game program> <demo data folder>
# A player publishes the level's creation to the stand-in service; a second
# run signs in through the login flow's screens, lists the player's content
# and fetches the creation's thumbnail back, and the rating prompt shows:
# the scripted player gives one star more than the three it starts with,
# marks the creation a favourite and continues; then the report flow: the
# player goes on past its warning and its information page, steps to the
# second reason in the selector, files it and is told it was sent; then
# the challenges flow: its introduction, the challenge the service announced
# at the sign-in, and the creation submitted to it. The service's database
# must hold the rating, the favourite, the petition and the entry.
# A third run rates against a service that refuses ratings: the player is
# told, and the game plays on.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { cat "$work/$2.log" 2>/dev/null; echo "rating: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)" none

ZANVIL_PUBLISH=1 ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=16000 \
  "$here/play_demo.sh" "$game" "$demo" >"$work/publish.log" 2>&1
id="$(sed -n 's/^zanvil: summary: online content: published "Theme_Park" as content \([0-9]*\) .*/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "nothing was published" publish

presses="0.1 FeLoading.gfx Event_mcButtonProceed; 0.3 FePuzzleStart.gfx Event_mOK"
presses+="; 0.5 FeOnlineRating.gfx Event_Increment; 0.7 FeOnlineRating.gfx Event_Favourite"
presses+="; 1 FeOnlineRating.gfx Event_Continue; 0.5 HudDialog.gfx Event_mcButtonResponse0"
presses+="; 0.5 FeOnlineReportInfomation.gfx Accept; 0.5 FeOnlineReportSelector.gfx Right"
presses+="; 1 FeOnlineReportSelector.gfx Accept; 1 HudDialog1.gfx Event_mcButtonResponse0"
presses+="; 1 HudDialog1.gfx Event_mcButtonResponse0"
challenge="; 0.5 FeOnlineChallengeIntro.gfx Accept; 0.7 FeOnlineChallengeScreen.gfx Event_Submit"
challenge+="; 1.5 FeOnlineChallengeScreen.gfx Event_Back"
ZANVIL_DEMO_LOGIN=1 ZANVIL_PUBLISH=list ZANVIL_RATE=1 ZANVIL_REPORT=1 ZANVIL_CHALLENGE=1 ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_INPUT_SCRIPT=login.txt ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_MOVIE_SCRIPT="$presses$challenge" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/rate.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "rate: exit code $code, expected 1" rate
grep -q "^zanvil: summary: sign-in: the player signed in through the login flow" "$work/rate.log" ||
  fail "rate: the player did not sign in through the login flow" rate
grep -q "^zanvil: summary: rating: content $id rated 4 stars (the service took it); added to the player's favourites$" \
  "$work/rate.log" || fail "rate: the summary does not say content $id was rated and favoured" rate
grep -q "^zanvil: summary: report: content $id reported for \"[^\"]*\" (reason code 4); the service filed the petition; the player was told \"Thank you. Your report has been sent.\"$" \
  "$work/rate.log" || fail "rate: the summary does not say the report was filed" rate
grep -q "^zanvil: summary: challenge: joined challenge 1 \"The longest drop\" and submitted content $id; the service took it" \
  "$work/rate.log" || fail "rate: the creation was not submitted to the service's challenge" rate
[[ "$(sqlite3 "$db" "SELECT item_id FROM challenge_entries WHERE challenge_id = 1 AND user_id = 1001;")" == "$id" ]] ||
  fail "the database holds no entry of content $id in challenge 1" rate
[[ "$(sqlite3 "$db" "SELECT stars FROM ratings WHERE item_id = $id AND user_id = 1001;")" == 4 ]] ||
  fail "the database holds no 4-star rating of content $id" rate
[[ "$(sqlite3 "$db" "SELECT count(*) FROM favourites WHERE item_id = $id AND user_id = 1001;")" == 1 ]] ||
  fail "the database holds no favourite of content $id" rate
[[ "$(sqlite3 "$db" "SELECT reason FROM petitions WHERE item_id = $id AND user_id = 1001;")" == ChildSolicitation ]] ||
  fail "the database holds no petition against content $id for reason code 4" rate

# A service that refuses every rating: the player is told and the game
# plays on; the remix prompt after it is told too and ends as remixed.
remix="; 1 FeOnlineRating.gfx Event_Continue"
ZANVIL_DEMO_LOGIN=1 ZANVIL_PUBLISH=list ZANVIL_RATE=1 ZANVIL_REMIX=1 ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_DEMO_PEER_ARGS="--refuse-ratings" \
  ZANVIL_INPUT_SCRIPT=login.txt ZANVIL_QUIT_AFTER_MS=22000 ZANVIL_MOVIE_SCRIPT="$presses$remix" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/refused.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "refused: exit code $code, expected 1" refused
grep -q "^zanvil: summary: rating: content $id not rated: the service refused 4 stars; the player was told \"Your rating could not be sent.\"$" \
  "$work/refused.log" || fail "refused: a refused rating was not told" refused
grep -q "^zanvil: summary: remix prompt: content $id not rated before the remix: the service refused 3 stars; the player was told \"Your rating could not be sent.\"; the prompt ended as remixed$" \
  "$work/refused.log" || fail "refused: the remix prompt did not tell the refused rating" refused
echo "rating: content $id rated, favoured, reported and entered in a challenge through the screens; a refused rating was told, before a remix too"
