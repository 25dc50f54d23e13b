#!/usr/bin/env bash
# Usage: profiles_delete_test.sh <path of the game program> <demo data folder>
# The save store's questions are the player's, in the storage dialog. A
# first run makes the profile "ada" in slot 1 (profiles.txt). On its saves
# the player clicks that slot's "Delete" in the profiles menu: the dialog
# shows the store's question with "No" and "Yes" (the words its movie drew),
# and the player's "No" keeps the save (profiles_delete.txt without its
# second try); a run of the whole script asks again, and the "Yes" deletes
# the save from the disk.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
saves="$work/saves"
entry="$saves/Quelmarck/Zanvil/ZANVIL1"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "profiles delete: $1"; exit 1; }
run() {  # <script> <quit after ms> [<drawn texts file>]
  ZANVIL_DEMO_SAVES="$saves" ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" \
    ZANVIL_DRAWN_TEXTS="${3:-}" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "$1: exit code $code, expected 1"
}
run profiles.txt 15840
[[ -s "$entry/ZANVIL1" ]] || fail "the first run saved no profile in slot 1"
cp "$entry/ZANVIL1" "$work/saved"

# The question, and the player's "No".
grep -v "# again" "$demo/profiles_delete.txt" >"$work/keep.txt"
run "$work/keep.txt" 12000 "$work/keep.tsv"
dialog="FeGuidelinesDialog_TwoOptions.gfx"
grep -q "^text	$dialog	Delete the saved game" "$work/keep.tsv" ||
  fail "the storage dialog did not show the store's question"
grep -q "^button	$dialog	Event_ButtonResponse0	No$" "$work/keep.tsv" || fail "the dialog showed no \"No\""
grep -q "^button	$dialog	Event_ButtonResponse1	Yes$" "$work/keep.tsv" || fail "the dialog showed no \"Yes\""
cmp -s "$entry/ZANVIL1" "$work/saved" || fail "the player's \"No\" did not keep the save as it was"

# Asked again, the player's "Yes".
run profiles_delete.txt 14000
[[ -e "$entry/ZANVIL1" ]] && fail "the player's \"Yes\" did not delete the save"
echo "profiles delete: the store's question in the storage dialog; \"No\" kept the save, \"Yes\" deleted it"
