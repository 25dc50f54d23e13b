#!/usr/bin/env bash
# Usage: left_handed_test.sh <path of the game program> <demo data folder>
# The left-handed keyboard layout, chosen by the player and kept by the
# profile. First (left_handed.txt) the player picks it on the keyboard
# layout screen of the radial menu's options page: the save read back must
# hold the profile's layout as left-handed. A second run continues from that
# save, and the player (left_handed_lamp.txt) lowers the placement pointer
# with the left-handed layout's K onto the magnet level's shelf and sticks a
# lamp there: the save must hold the lamp. The same player on a fresh save
# (the usual layout, where K does not move the pointer) sticks none.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "left-handed: $1"; exit 1; }
# run <saves> <input script> <quit after ms>
run() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$2" ZANVIL_QUIT_AFTER_MS="$3" ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$work/$1" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
# save <saves> [hand]
save() { python3 "$here/read_save.py" "$work/$1/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil "${@:2}"; }

run left left_handed.txt 18960
[[ "$(save left hand)" == "left_handed=1" ]] || fail "the profile keeps $(save left hand) after the choice"
run left left_handed_lamp.txt 23960
[[ "$(save left hand)" == "left_handed=1" ]] || fail "the continued profile keeps $(save left hand)"
[[ "$(save left)" == *" props=1 "* ]] || fail "the left-handed K did not take the lamp to the shelf: $(save left)"

run usual left_handed_lamp.txt 23960
[[ "$(save usual hand)" == "left_handed=0" ]] || fail "a new profile starts with $(save usual hand)"
[[ "$(save usual)" == *" props=0 "* ]] || fail "the usual layout's K moved the pointer: $(save usual)"
echo "left-handed: kept by the profile and applied from the save"
