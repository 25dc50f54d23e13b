#!/usr/bin/env bash
# Usage: puzzle_brief_test.sh <path of the game program> <demo data folder> <tga_probe>
# A puzzle picked on its cog in the level-select hub starts with its brief:
# after the start screen's OK the puzzle's information popup comes up, and
# its prompt joins it once the level is in. The scripted player is the hub
# run's (hub.txt) as far as the start screen's OK; it then leaves the brief up,
# and the last frame shows the popup with its prompt line.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log" 2>/dev/null; echo "puzzle brief: $1"; exit 1; }
sed '/^10.2 click ok$/q' "$2/hub.txt" >"$work/brief.txt"
tail -n 1 "$work/brief.txt" | grep -q '^10.2 click ok$' || fail "hub.txt no longer clicks the puzzle's OK at 10.2 s"
shot="$work/brief.tga"
env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=40000 \
  ZANVIL_INPUT_SCRIPT="$work/brief.txt" ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: puzzle screens: start screen shown, OK pressed" "$work/log" ||
  fail "the cog's start screen was not left with OK"
# (The game's shutdown ends the prompt's wait, which closes the brief then.)
grep -q "^zanvil: summary: puzzle screens: puzzle brief at the start shown (FePuzzleInfoPopup.gfx) for Theme_Park_Puzzle, its prompt shown once the level was in" \
  "$work/log" || fail "the brief did not come up with its prompt"
# The picture is 1024 x 768: the popup's dark panel in the middle, its
# prompt line in light blue along the panel's foot.
probe="$3"
read -r panel _ <<<"$("$probe" "$shot" 182838 12 256 154 767 579)" || fail "the picture could not be read"
((panel > 150000)) || fail "the brief's panel is not in the picture ($panel pixels)"
read -r prompt left _ right _ <<<"$("$probe" "$shot" 80c0ff 48 270 520 760 560)"
((prompt > 1000 && left < 300 && right > 700)) ||
  fail "the brief's prompt line is not in the picture ($prompt pixels from x $left to $right)"
echo "puzzle brief: up with its prompt at the end of the run (panel $panel pixels, prompt line $prompt)"
