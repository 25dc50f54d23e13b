#!/usr/bin/env bash
# Usage: accents_test.sh <path of the game program> <demo data folder> <tga_probe>
# A French or German player reads the game's words with their accents: the
# puzzle's start screen (its title "Énigme" in French, "Rätsel" in German)
# is taken 8.8 s into each run (the player clicks the loading screen's
# Proceed and waits out the autosave notice first), and the accented letter of the title must
# be drawn as itself, not as the "?" it used to be. The title's letters are
# 22 units high at stage (220, 105): on the 1024 x 768 picture a letter is
# 20 x 37 pixels, one every 24, a texel of its glyph about 2 x 2.7 pixels.
# Each run plays the puzzle on to its results, whose texts zanvil.texts
# checks in both languages (kept where keep_texts.sh asks).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && tail -30 "$work/log"; echo "accents: $1"; exit 1; }
run() {  # <name> <locale>: the start screen's picture and the drawn texts
  env ZANVIL_DEMO_OFFLINE=1 LANG="$2" LC_ALL="$2" ZANVIL_SCREENSHOT="$work/$1.tga" \
    ZANVIL_SCREENSHOT_AT_MS=8800 ZANVIL_DRAWN_TEXTS="$work/$1.texts" "$here/play_demo.sh" "$game" "$demo" \
    >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "the $1 run ended with exit code $code"
  [[ -s "$work/$1.tga" ]] || fail "the $1 run wrote no picture"
  [[ -z ${ZANVIL_DRAWN_TEXTS:-} ]] || cat "$work/$1.texts" >>"$ZANVIL_DRAWN_TEXTS"
}
# The title's yellow (0xFFE070) pixels in a box of the picture.
title_ink() {  # <picture> <x0> <y0> <x1> <y1>
  local out
  out=($("$probe" "$1" ffe070 48 "$2" "$3" "$4" "$5")) || fail "$1 could not be read"
  echo "${out[0]}"
}
game="$1" demo="$2" probe="$3"

run German de_DE.UTF-8
grep -q $'^text\tFePuzzleStart.gfx\tR\xc3\xa4tsel$' "$work/German.texts" || fail "the German start screen's title is not Rätsel"
# The "ä" is the second letter: its two dots stand apart over the letter,
# where the "?" has one bar, and its body reaches the bottom right, where
# the "?" has nothing.
shot="$work/German.tga"
left=$(title_ink "$shot" 310 182 313 186) right=$(title_ink "$shot" 318 182 321 186)
gap=$(title_ink "$shot" 315 180 316 187) corner=$(title_ink "$shot" 320 212 325 215)
((left >= 4 && right >= 4)) || fail "the ä has no dots ($left and $right pixels)"
((gap == 0)) || fail "the ä's dots run into each other, as the ? glyph's bar does ($gap pixels)"
((corner >= 10)) || fail "the ä's body is missing ($corner pixels at its bottom right)"

run French fr_FR.UTF-8
grep -q $'^text\tFePuzzleStart.gfx\t\xc3\x89nigme$' "$work/French.texts" || fail "the French start screen's title is not Énigme"
# The "É" is the first letter: a stem down its left side and a bar along
# its foot, neither of which the "?" has.
shot="$work/French.tga"
stem=$(title_ink "$shot" 282 196 285 205) foot=$(title_ink "$shot" 282 212 301 215)
((stem >= 20)) || fail "the É has no stem ($stem pixels)"
((foot >= 50)) || fail "the É has no foot ($foot pixels)"
echo "accents: the ä of Rätsel ($left + $right pixels of dots, none between) and the É of Énigme" \
  "($stem stem and $foot foot pixels) are drawn as letters"
