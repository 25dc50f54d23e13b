#!/usr/bin/env bash
# Usage: profiles_menu_test.sh <path of the game program> <demo data folder>
# The boot shows the profiles menu after the title; on a fresh saves folder
# the scripted player clicks the first (empty) slot, types a name and
# presses Enter. The profile must be saved in slot 0 under that name, and
# the level must then load as it does without the menu.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_INPUT_SCRIPT=profiles.txt ZANVIL_QUIT_AFTER_MS=9000 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "profiles menu: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
line="$(grep "zanvil: summary: profiles menu: " "$log")" || fail "no profiles summary"
[[ "$line" == *"profiles menu: shown; the player created the profile \"ada\" in slot 0"* ]] ||
  fail "the player did not create the profile: $line"
grep -q "zanvil: front end: level .* loaded by the game flow" "$log" || fail "the level did not load after the menu"
echo "profiles menu: $line"
