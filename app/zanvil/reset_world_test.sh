#!/usr/bin/env bash
# Usage: reset_world_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of reset_world.txt, on the magnet level (Free_Zanvil):
# it sticks two lamps on the shelf, makes the yard dusk with the flip book
# mode and then resets the world from the radial menu, confirming with the
# dialog's "Yes". Before the reset the picture shows the dusk sky; after it
# the level's own pale sky is back, and the save read back as the game ends
# (read_save.py) holds no lamp and the level's own theme, while the creative
# chain the lamps completed stays done.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "reset world: $1"; exit 1; }
# run <quit after ms> <picture> <picture at ms>: one run on its own saves.
run() {
  rm -rf "$work/saves"
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=reset_world.txt ZANVIL_QUIT_AFTER_MS="$1" ZANVIL_SCREENSHOT="$2" \
    ZANVIL_SCREENSHOT_AT_MS="$3" ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" \
    "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
sky_at() { "$probe" "$1" "$2" "$3" 20 55 143 190; }  # a patch left of the HUD's objective label

# Just before the reset: the dusk sky, and the lamps in the save of that run.
run 34840 "$work/before.tga" 34340
dusk=($(sky_at "$work/before.tga" e56c28 40)) || fail "the picture before the reset could not be read"
(( dusk[0] > 124 * 136 * 9 / 10 )) || fail "the dusk sky is not up before the reset (${dusk[0]} pixels)"
before="$(python3 "$here/read_save.py" "$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil)"
[[ "$before" == "theme=DuskTheme weather=none music=DemoTune props=2 chain=0:999" ]] ||
  fail "before the reset the save holds $before"

# After it: the pale sky again, no lamp, the chain still done.
run 42840 "$work/after.tga" 42340
pale=($(sky_at "$work/after.tga" 9fc8f1 16))
(( pale[0] == 124 * 136 )) || fail "the level's own sky is not back after the reset (${pale[0]} pixels)"
after="$(python3 "$here/read_save.py" "$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil)"
[[ "$after" == "theme=DemoTheme weather=none music=DemoTune props=0 chain=0:999" ]] ||
  fail "after the reset the save holds $after"
echo "reset world: before $before; after $after"
