#!/usr/bin/env bash
# Usage: profiles_menu_test.sh <path of the game program> <demo data folder>
# The boot shows the profiles menu after the title. On a fresh saves folder
# the scripted player clicks the second (empty) slot, types a name and
# presses Enter: the profile must be saved in slot 1 under that name, and
# the level saved when the game quits must go to that slot's entry, not to
# slot 0's. A second run on the same saves folder clicks that slot again:
# the profile must load. Both runs must then load the level as without the
# menu. The first run plays in French, the second in German: their screens'
# texts are for zanvil.texts to check in those languages (kept where
# keep_texts.sh asks).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
saves="$(mktemp -d)"
trap 'rm -rf "$log" "$saves"' EXIT
fail() { cat "$log"; echo "profiles menu: $1"; exit 1; }
run() {  # <script> <expected summary text> <locale>
  LANG="$3" LC_ALL="$3" ZANVIL_DEMO_SAVES="$saves" ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_INPUT_SCRIPT="$1" \
    ZANVIL_QUIT_AFTER_MS=15840 "$here/play_demo.sh" "$exe" "$data" >"$log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "$1: exit code $code, expected 1"
  line="$(grep "zanvil: summary: profiles menu: " "$log")" || fail "$1: no profiles summary"
  [[ "$line" == *"profiles menu: shown; the player $2"* ]] || fail "$1: expected \"$2\": $line"
  grep -q "zanvil: front end: level .* loaded by the game flow" "$log" || fail "$1: the level did not load"
  echo "profiles menu: $line"
}
exe="$1" data="$2"
run profiles.txt 'created the profile "ada" in slot 1' fr_FR.UTF-8
[[ -d "$saves/Quelmarck/Zanvil/ZANVIL1" ]] || fail "no save entry ZANVIL1 in the saves folder"
[[ ! -e "$saves/Quelmarck/Zanvil/ZANVIL0" ]] || fail "the run wrote slot 0's entry, which it did not play"
grep -q "zanvil: summary: saved the level to the memory card: .*ZANVIL1" "$log" ||
  fail "the level was not saved into the profile's entry"
run profiles_load.txt 'loaded the profile "ada" (' de_DE.UTF-8
