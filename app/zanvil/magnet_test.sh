#!/usr/bin/env bash
# Usage: magnet_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of magnet.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu and the coverflow it takes the magnet
# mode's lamp, lowers the placement pointer until the ray from the camera
# meets the shelf's top behind the building plane and sticks two lamps
# there, which completes the level's creative chain: its award must show on
# the screen (in the picture taken then, over the chain's burst) until the
# player clicks it away. Then the player switches the weather and the music.
# What the player gets is read back from the save file as the game ends
# (read_save.py): the two lamps kept as props, the fountains, the slow tune
# and the chain done (link 999 of chain 0). The player is new and has not
# been through the first tutorial (the home level's creative chains), so the
# timed autosave holds off: the first run lasts past the autosave's first
# two-minute period, and the save file, watched while the game runs, is
# written once only, as the game quits; the picture taken where a player
# past that tutorial sees the autosave icon (129.04 s of the game clock)
# shows the level without it. A second run on the same saves,
# where the player does nothing, must end with the same save: it continued
# from the first. The level's music carries a beat (the demo bank's tempo),
# which the dynamic music must follow.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
saves="$work/saves"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "magnet: $1"; exit 1; }
# run <input script> <quit after ms> <picture> <pictures at ms> <log>; the
# saves the game wrote while it ran are counted in $written.
run() {
  local entry="$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" last="" now pid code
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_SCREENSHOT="$3" \
    ZANVIL_SCREENSHOT_AT_MS="$4" ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$saves" \
    "$here/play_demo.sh" "$game" "$demo" >"$5" 2>&1 &
  pid=$!
  written=0
  # The game writes a save whole (a temporary file renamed over the entry):
  # each save is a new file in the entry's place.
  while kill -0 "$pid" 2>/dev/null; do
    now="$(stat -c '%i %y' "$entry" 2>/dev/null)" && [[ $now != "$last" ]] && last="$now" && written=$((written + 1))
    sleep 0.05
  done
  wait "$pid"
  code=$?
  now="$(stat -c '%i %y' "$entry" 2>/dev/null)" && [[ $now != "$last" ]] && written=$((written + 1))
  cp "$5" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
save() { python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil; }
kept="theme=DemoTheme weather=Fountains music=SlowTune props=2 chain=0:999"

# The award is up 0.4 s after the second lamp (18.3 s) and clicked away at 18.9 s.
run magnet.txt 130840 "$work/first.tga" 25540,129040 "$work/first.log"
line="$(grep "^zanvil: summary: magnets: props stuck to the scenery: " "$work/first.log")" || fail "no prop was stuck"
# The shelf's top is at y 2 and runs from 4 to 40 units behind the plane.
lamps='Prop_[0-9]+ on shelf at \(-?[0-9.]+, 2\.00, -([0-9]+)\.[0-9]+\)'
[[ "$line" =~ :\ $lamps,\ $lamps$ ]] && (( BASH_REMATCH[1] >= 4 && BASH_REMATCH[1] < 40 )) ||
  fail "two lamps are not on the shelf's top: $line"
# The award's panel: (220, 150)-(580, 280) of the 800 x 450 stage, dark blue
# over the level, and its yellow text, in the 1024 x 768 picture.
panel=($("$probe" "$work/first-25540.tga" 1a2838 12 288 262 736 474)) || fail "the award's picture could not be read"
(( panel[0] > 448 * 212 / 2 )) || fail "the chain's award is not on the screen (${panel[0]} panel pixels)"
text=($("$probe" "$work/first-25540.tga" ffe070 40 288 262 736 474))
(( text[0] > 200 )) || fail "the award shows no text (${text[0]} yellow pixels)"
[[ "$(save)" == "$kept" ]] || fail "the save holds $(save), expected $kept"
(( written == 1 )) || fail "the game wrote $written saves, expected one as it quit: the autosave was not held off"
icon=($("$probe" "$work/first-129040.tga" ffb020 24 940 700 1010 765)) || fail "the later picture could not be read"
# The coverflow's tab (bottom middle): the level in building, its HUD drawn.
tab=($("$probe" "$work/first-129040.tga" 769fce 16 380 685 640 740))
(( tab[0] > 3000 && icon[0] < 50 )) ||
  fail "the later picture is not the level without the autosave icon (${tab[0]} pixels of the coverflow's tab, ${icon[0]} amber)"
beats="$(grep "^zanvil: summary: dynamic music: " "$work/first.log")" || fail "no word on the dynamic music"
[[ "$beats" =~ music:\ ([0-9]+)\ beats ]] && (( BASH_REMATCH[1] >= 20 )) ||
  fail "the dynamic music did not follow the music's beat: $beats"

# The returning player: the chain stays done and the award does not come
# back; the save still holds everything.
run world_return.txt 18840 "$work/return.tga" 17840 "$work/second.log"
panel=($("$probe" "$work/return.tga" 1a2838 12 288 262 736 474))
(( panel[0] < 448 * 212 / 10 )) || fail "an award shows again in the second run (${panel[0]} panel pixels)"
[[ "$(save)" == "$kept" ]] || fail "the second run's save holds $(save), expected $kept"
echo "magnet: $line; the save holds $(save); $beats"
