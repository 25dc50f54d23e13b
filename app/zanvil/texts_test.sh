#!/usr/bin/env bash
# Usage: texts_test.sh <texts folder> <string tables folder> <same words file> <program test>...
# Every word the demo's runs put on the screen is the game's. The program
# tests named (run through keep_texts.sh) keep every text their runs'
# interface movies drew in <texts folder>/<test>.tsv (ZANVIL_DRAWN_TEXTS);
# between them they show the most screens: the puzzle solved with the
# radial menu, coverflow and context menu (demo_run); the level-select hub;
# the tutorials; the sign-in; a creation published, then entered in the
# challenge, whose entry is played and left through Return to Challenges
# to the rating and report screens (rating); the gallery and its save
# flow; the paint pages; the puzzle in French and in German (accents); the
# profiles menu and its name entry in French and in German (profiles_menu).
# These texts are checked here rather than on runs of this test's own,
# which played the same screens a second time. No text may be a raw key
# (one that starts with "$"), no shown button may be without words, and no
# text may run past its box or the screen or over another text, or another
# movie's text or button. A French or German screen shows no English: no
# text that an English run drew or an English table holds, unless the
# same words file lists it as the same in both languages. The title shows
# the game's name and its prompt, and the HUD the puzzle's objective.
set -uo pipefail
folder="$1" tables="$2" same_words="$3"
shift 3
fail() { echo "texts: $1"; exit 1; }
texts="$(mktemp)"
trap 'rm -f "$texts"' EXIT
for test in "$@"; do
  [[ -s "$folder/$test.tsv" ]] || fail "$test kept no drawn texts in $folder/$test.tsv"
  cat "$folder/$test.tsv" >>"$texts"
done
# The community's player opens the challenges, enters the published
# creation and goes through the rating screen and its report.
for movie in FeOnlineRating.gfx FeOnlineReportInfomation.gfx FeOnlineReportSelector.gfx FeOnlineChallengeIntro.gfx \
  FeOnlineChallengeScreen.gfx; do
  awk -F'\t' -v m="$movie" '$1 == "text" && $2 == m { f = 1 } END { exit !f }' "$texts" ||
    fail "no run drew a text of $movie"
done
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
# Each line's language is the one its run last named.
drawn_in() {  # <awk condition on the language> : "language<TAB>text" of the texts drawn in it
  awk -F'\t' '$1 == "language" { lang = $2 } $1 == "text" && ('"$1"') { print lang "\t" $3 }' "$texts" | sort -u
}
for lang in FR-FR DE-DE; do
  grep -q $'^language\t'"$lang"'$' "$texts" || fail "no run drew its screens in $lang"
done
# The English the game can show: its English tables' texts (their "%1"
# placeholders left as they stand) and every text an English run drew.
english="$(mktemp)"
trap 'rm -f "$texts" "$english"' EXIT
{
  for table in "$tables"/EN-*.txt; do
    grep -v '^#' "$table" | grep '=' | cut -d= -f2-
  done
  drawn_in 'lang ~ /^EN-/' | cut -f2
} | grep '[A-Za-z]' | sort -u >"$english"
untranslated="$(drawn_in 'lang == "FR-FR" || lang == "DE-DE"' |
  awk -F'\t' 'FILENAME == ARGV[1] { if ($0 !~ /^#/) same[$0] = 1; next }
               FILENAME == ARGV[2] { english[$0] = 1; next }
               ($2 in english) && !($2 in same) { print $1 ": " $2 }' "$same_words" "$english" - || true)"
[[ -z "$untranslated" ]] || fail "English shown in French or German:"$'\n'"$untranslated"
shows() { awk -F'\t' -v m="$1" -v t="$2" '$1 == "text" && $2 == m && $3 == t { f = 1 } END { exit !f }' "$texts"; }
shows FeTitleScreen.gfx "Zanvil" || fail "the title does not show the game's name"
shows FeTitleScreen.gfx "Press start" || fail "the title does not show its prompt"
shows HUD.gfx "Get the ball onto the goal pad" || fail "the HUD does not show the demo puzzle's objective"
shows HUD.gfx "Bring den Ball auf das Zielfeld" || fail "the HUD does not show the objective in German"
shows FePuzzleResultsSummary.gfx "Exporter" ||
  fail "the puzzle summary does not show its French texts"
# The item's name in the player's language, once: below its picture, where
# the caption would go when the object has none.
awk -F'\t' '$1 == "button" && $2 == "HUDCoverflow.gfx" && $4 == "Wooden ramp" { f = 1 } END { exit !f }' "$texts" ||
  fail "the coverflow's ramp is not named on its button"
echo "texts: $(awk -F'\t' '$1 == "text"' "$texts" | sort -u | wc -l) different texts and" \
  "$(awk -F'\t' '$1 == "button"' "$texts" | sort -u | wc -l) labelled buttons drawn, none a raw key but the" \
  "tutorials' $(awk -F'\t' '$1 == "text" && $3 ~ /^\$Tutorial_/' "$texts" | sort -u | wc -l)"
