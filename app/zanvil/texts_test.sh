#!/usr/bin/env bash
# Usage: texts_test.sh <path of the game program> <demo data folder>
# Every word the demo's runs put on the screen is the game's: the runs of
# scripts/demo that show the most screens (the puzzle solved and published
# with the radial menu, coverflow and context menu; the level-select hub;
# a tutorial; the sign-in, rating, report and challenge screens; the
# gallery and its save flow; the paint pages) each keep every text the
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
login+="; 0.5 FeOnlineRating.gfx Event_Increment; 0.7 FeOnlineRating.gfx Event_Favourite"
login+="; 1 FeOnlineRating.gfx Event_Continue; 0.5 HudDialog.gfx Event_mcButtonResponse0"
login+="; 0.5 FeOnlineReportInfomation.gfx Accept; 0.5 FeOnlineReportSelector.gfx Right; 1 FeOnlineReportSelector.gfx Accept"
login+="; 1 HudDialog1.gfx Event_mcButtonResponse0"
login+="; 0.5 FeOnlineChallengeIntro.gfx Accept; 0.7 FeOnlineChallengeScreen.gfx Event_Submit"
login+="; 1 HudDialog1.gfx Event_mcButtonResponse0; 1.5 FeOnlineChallengeScreen.gfx Event_Back"

run "puzzle" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves"
run "hub" ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1
run "tutorial" ZANVIL_DEMO_OFFLINE=1 ZANVIL_PUZZLE='7_Go_Kart_Skills_(Tallyrama)' ZANVIL_INPUT_SCRIPT=tutorial_modal.txt \
  ZANVIL_MOVIE_SCRIPT="$tutorial"
run "gallery" ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_DEMO_SAVES="$saves" ZANVIL_QUIT_AFTER_MS=85000
run "sign-in" ZANVIL_DEMO_LOGIN=1 ZANVIL_INPUT_SCRIPT=login.txt \
  ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_MOVIE_SCRIPT="$login"
run "paint" ZANVIL_DEMO_OFFLINE=1 ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=paint.txt ZANVIL_QUIT_AFTER_MS=57000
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
awk -F'\t' '$1 == "button" && $2 == "HUDCoverflow.gfx" && $4 == "Ramp" { f = 1 } END { exit !f }' "$texts" ||
  fail "the coverflow's ramp is not named on its button"
echo "texts: $(awk -F'\t' '$1 == "text"' "$texts" | sort -u | wc -l) different texts and" \
  "$(awk -F'\t' '$1 == "button"' "$texts" | sort -u | wc -l) labelled buttons drawn, none a raw key but the" \
  "tutorials' $(awk -F'\t' '$1 == "text" && $3 ~ /^\$Tutorial_/' "$texts" | sort -u | wc -l)"
