#!/usr/bin/env bash
# Usage: world_save_test.sh <path of the game program> <demo data folder> <tga_probe>
# Two runs on the magnet level (Free_Zanvil) with one saves folder. In the
# first, the scripted player (world_save.txt) chooses on the radial menu's sky
# page the second flip book (the yard at dusk), the second weather (the
# fountains) and the second music (the slower tune). In the second
# (world_return.txt) the player chooses nothing. Both runs' saves are read
# back from the save file: the level's slot must hold the dusk theme, the
# fountains and the slow tune after each, so the second run started with
# them (its own save writes what is current as it ends). The picture of each
# run's last frame must show the dusk sky behind the level where the first
# run's default sky was pale blue, and the second the fountains' pink sparks
# (the dusk theme has no fountain of its own: they are the weather's). The
# music's coverflow captions each tune with its own text ("$OBJECT_NAME_"
# and the tune's name), among the texts the coverflow drew in the first run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
saves="$work/saves"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "world save: $1"; exit 1; }

# run <input script> <quit after ms> <picture> <log>: the drawn texts in <log>.texts
run() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_SCREENSHOT="$3" \
    ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$saves" ZANVIL_DRAWN_TEXTS="$4.texts" \
    "$here/play_demo.sh" "$game" "$demo" >"$4" 2>&1
  local code=$?
  cp "$4" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}

# The level's look as the save file holds it (read_save.py reads it
# without the game's code).
look() { python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil | cut -d' ' -f1-3; }
chosen="theme=DuskTheme weather=Fountains music=SlowTune"

dusk=e56c28  # the dusk sky near its top, as the colour table leaves it
sky_at() { "$probe" "$1" "$2" 40 20 55 143 190; }  # a patch left of the HUD's objective label

run world_save.txt 40960 "$work/first.tga" "$work/first.log"
[[ "$(look)" == "$chosen" ]] || fail "the first run's save holds $(look), not the choices"
first=($(sky_at "$work/first.tga" "$dusk")) || fail "the first picture could not be read"
(( first[0] > 124 * 136 * 9 / 10 )) || fail "the first run does not end under the dusk sky (${first[0]} pixels)"
for caption in "Bells in the yard" "Slow waltz"; do
  grep -q $'^text\tHUDCoverflow.gfx\t'"$caption"'$' "$work/first.log.texts" ||
    fail "the music's coverflow does not caption a tune \"$caption\""
done

run world_return.txt 16960 "$work/second.tga" "$work/second.log"
grep -q "zanvil: the player chose" "$work/second.log" && fail "the second player chose something"
[[ "$(look)" == "$chosen" ]] || fail "the second run's save holds $(look): it did not continue"
second=($(sky_at "$work/second.tga" "$dusk"))
(( second[0] > 124 * 136 * 9 / 10 )) || fail "the second run is not under the dusk sky (${second[0]} pixels)"
# The sparks' pink, far from the dusk's orange, the shelf's yellow and the ramp.
sparks=($("$probe" "$work/second.tga" f080b0 40))
(( sparks[0] > 1000 )) || fail "the fountains weather shows no sparks in the second run (${sparks[0]} pixels)"
echo "world save: both saves hold $(look); ${second[0]} dusk-sky pixels and ${sparks[0]} fountain-spark pixels in the second run's picture"
