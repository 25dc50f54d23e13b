#!/usr/bin/env bash
# Usage: reskin_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of reskin.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu's paint page it makes the material
# mode current and clicks the front of the shelf behind the yard, which
# takes the level's material (red and white squares). What the player gets
# is read back from the save file as the game ends (read_save.py): the
# shelf's first material slot holds the material. A second run on the same
# saves, where the player does nothing, puts the material back on the shelf
# as the level loads and ends with the same save.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
saves="$work/saves"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "reskin: $1"; exit 1; }
run() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$saves" "$here/play_demo.sh" "$game" "$demo" >"$3" 2>&1
  local code=$?
  cp "$3" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
skins() { python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil skins; }
kept="skins=shelf:0=reskin_checker"

run reskin.txt 15000 "$work/first.log"
grep -q "^zanvil: the player gave shelf (mesh 0) the material reskin_checker$" "$work/first.log" ||
  fail "the shelf did not take the material"
[[ "$(skins)" == "$kept" ]] || fail "the save holds $(skins), expected $kept"

# The returning player: the shelf gets its material back from the save.
run world_return.txt 9880 "$work/second.log"
grep -Eq "^zanvil: summary: material mode: 0 meshes given a new material \(the last: none\); [1-9][0-9]* saved material" \
  "$work/second.log" || fail "the saved material was not put back on the shelf"
[[ "$(skins)" == "$kept" ]] || fail "the second run's save holds $(skins), expected $kept"
echo "reskin: the save holds $(skins), also after a second run"
