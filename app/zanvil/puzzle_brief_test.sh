#!/usr/bin/env bash
# Usage: puzzle_brief_test.sh <path of the game program> <demo data folder> <tga_probe>
# A puzzle picked on its cog in the level-select hub starts with its brief:
# after the start screen's OK the puzzle's information popup comes up, and
# its prompt joins it once the level is in. The scripted player is the hub
# run's (hub.txt) as far as the cog's click; it then leaves the brief up,
# and the last frame shows the popup with its prompt line.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log" 2>/dev/null; echo "puzzle brief: $1"; exit 1; }
sed '/^10 mouse click 0$/q' "$2/input/hub.txt" >"$work/brief.txt"
tail -n 1 "$work/brief.txt" | grep -q '^10 mouse click 0$' || fail "hub.txt no longer clicks the cog at 10 s"
shot="$work/brief.tga"
env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=40000 \
  ZANVIL_INPUT_SCRIPT="$work/brief.txt" ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: puzzle screens: start screen shown, OK pressed" "$work/log" ||
  fail "the cog's start screen was not left with OK"
grep -q "^zanvil: summary: puzzle screens: puzzle brief at the start shown (FePuzzleInfoPopup.gfx) for Theme_Park_Puzzle, its prompt shown once the level was in$" \
  "$work/log" || fail "the brief did not come up with its prompt, or did not stay up"
probe="$3"
count() { local n; n="$("$probe" "$shot" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
