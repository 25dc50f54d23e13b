#!/usr/bin/env bash
# Usage: texts_test.sh <path of the game program> <demo data folder>
# Every word the demo's runs put on the screen is the game's: the runs of
# scripts/demo that show the most screens (the puzzle solved and published
# with the radial menu, coverflow and context menu; the level-select hub;
# a tutorial; the sign-in; a creation published, then entered in the
# challenge, whose entry is played and left through Return to Challenges
# to the rating and report screens; the gallery and its save flow; the
# paint pages; the puzzle in French and in German) each keep every text the
# interface movies drew (ZANVIL_DRAWN_TEXTS). No text may be a raw key (one
# that starts with "$"), no shown button may be without words, and no text
# may run past its button or the screen or over another text. The title
# shows the game's name and its prompt, and the HUD the puzzle's objective.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
texts="$work/texts" saves="$work/saves" db="$work/content.db"
export ZANVIL_DRAWN_TEXTS="$texts"
fail() { [[ -f "$work/log" ]] && tail -40 "$work/log"; echo "texts: $1"; exit 1; }
run() {  # <name> <settings...>: one scripted run, which must end normally
  local name="$1"
  shift
  env "$@" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "the $name run ended with exit code $code"
}
# The presses of the screens the players of these runs meet (as scripts/demo
# gives them).
tutorial="0.1 FeLoading.gfx Event_mcButtonProceed; 0.3 FePuzzleStart.gfx Event_mOK"
tutorial+="; 1.5 FePuzzleResultsPO.gfx Event_OnOutroEnd; 1 FePuzzleResultsSummary.gfx Event_BackToPuzzle"
tutorial+="; 1 HudDialog.gfx Event_mcButtonResponse0"
login="0.1 FeLoading.gfx Event_mcButtonProceed; 0.3 FePuzzleStart.gfx Event_mOK"
# The community's player (community_return.txt) opens the challenges from
# the radial menu, enters the published creation, plays the challenge's
# entry and goes back through Return to Challenges: the rating screen, its
# report (warning, information, reason, the service's answer), the rating
# and the challenges' introduction again. (Each call fires once its movie
# has been shown for its seconds: one screen's calls go in rising times.)
community="0.1 FeLoading.gfx Event_mcButtonProceed; 0.5 FeOnlineChallengeIntro.gfx Accept"
community+="; 0.7 FeOnlineChallengeScreen.gfx Event_Submit; 1 FeGallery6.gfx Event_Details:0"
community+="; 1 HudDialog1.gfx Event_mcButtonResponse0; 1.5 FeOnlineChallengeScreen.gfx Event_View"
community+="; 4 FeGallery6.gfx Event_Details:0; 1 FeOnlineGalleryDetailed.gfx Event_View"
community+="; 2 FeLoading.gfx Event_mcButtonProceed; 1 FeOnlineRating.gfx Event_Report"
community+="; 0.5 HudDialog.gfx Event_mcButtonResponse0; 0.5 FeOnlineReportInfomation.gfx Accept"
community+="; 0.5 FeOnlineReportSelector.gfx Right; 1 FeOnlineReportSelector.gfx Accept"
community+="; 1 HudDialog1.gfx Event_mcButtonResponse0; 1.5 FeOnlineRating.gfx Event_Increment"
community+="; 1.7 FeOnlineRating.gfx Event_Favourite; 2 FeOnlineRating.gfx Event_Continue"

run "puzzle" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves"
run "hub" ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1
run "tutorial" ZANVIL_DEMO_OFFLINE=1 ZANVIL_PUZZLE='7_Go_Kart_Skills_(Tallyrama)' ZANVIL_INPUT_SCRIPT=tutorial_modal.txt \
  ZANVIL_MOVIE_SCRIPT="$tutorial"
run "gallery" ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_DEMO_SAVES="$saves" ZANVIL_QUIT_AFTER_MS=85000
run "sign-in" ZANVIL_DEMO_LOGIN=1 ZANVIL_INPUT_SCRIPT=login.txt \
  ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_MOVIE_SCRIPT="$login"
# The creation the community's player enters, published from the radial
# menu's Save creation (the save flow's screens).
run "publish" ZANVIL_TUTORIALS_SEEN=1 ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=save.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000
run "community" ZANVIL_TUTORIALS_SEEN=1 ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=community_return.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_QUIT_AFTER_MS=60000 ZANVIL_MOVIE_SCRIPT="$community"
for movie in FeOnlineRating.gfx FeOnlineReportInfomation.gfx FeOnlineReportSelector.gfx FeOnlineChallengeIntro.gfx \
  FeOnlineChallengeScreen.gfx; do
  awk -F'\t' -v m="$movie" '$1 == "text" && $2 == m { f = 1 } END { exit !f }' "$texts" ||
    fail "the community run drew no text of $movie"
done
run "paint" ZANVIL_DEMO_OFFLINE=1 ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=paint.txt ZANVIL_QUIT_AFTER_MS=57000
# The demo offers French and German too: the puzzle's run in each draws
# its texts from that language's table.
run "French" ZANVIL_DEMO_OFFLINE=1 LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8
grep -q "^zanvil: language: FR-FR$" "$work/log" || fail "the French run did not start in French"
run "German" ZANVIL_DEMO_OFFLINE=1 LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
grep -q "^zanvil: language: DE-DE$" "$work/log" || fail "the German run did not start in German"
[[ -s "$texts" ]] || fail "the movies drew no text"

# The tutorials' own texts come with their tutorials' string tables, which
# are still to come: their keys are expected as they stand until then.
expected_keys='\$Tutorial_'
raw="$(awk -F'\t' '$1 == "text" && substr($3, 1, 1) == "$" { print $2 ": " $3 }' "$texts" | sort -u |
  grep -vE ": ${expected_keys}" || true)"
[[ -z "$raw" ]] || fail "raw text keys on the screen:"$'\n'"$raw"
blank="$(awk -F'\t' '$1 == "button" && $4 == "" { print $2 " " $3 }' "$texts" | sort -u)"
[[ -z "$blank" ]] || fail "buttons without words:"$'\n'"$blank"
unfit="$(awk -F'\t' '$1 == "overflow" || $1 == "overlap"' "$texts" | sort -u | grep -vE "	${expected_keys}" || true)"
[[ -z "$unfit" ]] || fail "texts that do not fit:"$'\n'"$unfit"
shows() { awk -F'\t' -v m="$1" -v t="$2" '$1 == "text" && $2 == m && $3 == t { f = 1 } END { exit !f }' "$texts"; }
shows FeTitleScreen.gfx "Zanvil" || fail "the title does not show the game's name"
shows FeTitleScreen.gfx "Press start" || fail "the title does not show its prompt"
shows HUD.gfx "Get the ball onto the goal pad" || fail "the HUD does not show the demo puzzle's objective"
shows HUD.gfx "Bring den Ball auf das Zielfeld" || fail "the HUD does not show the objective in German"
shows FePuzzleResultsSummary.gfx "Exporter" ||
  fail "the puzzle summary does not show its French texts"
awk -F'\t' '$1 == "button" && $2 == "HUDCoverflow.gfx" && $4 == "Ramp" { f = 1 } END { exit !f }' "$texts" ||
  fail "the coverflow's ramp is not named on its button"
echo "texts: $(awk -F'\t' '$1 == "text"' "$texts" | sort -u | wc -l) different texts and" \
  "$(awk -F'\t' '$1 == "button"' "$texts" | sort -u | wc -l) labelled buttons drawn, none a raw key but the" \
  "tutorials' $(awk -F'\t' '$1 == "text" && $3 ~ /^\$Tutorial_/' "$texts" | sort -u | wc -l)"
