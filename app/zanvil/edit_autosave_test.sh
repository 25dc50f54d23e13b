#!/usr/bin/env bash
# Usage: edit_autosave_test.sh <path of the game program> <demo data folder> <tga_probe>
# The timed autosave held off, then due. A player past the first tutorial
# (ZANVIL_TUTORIALS_SEEN=1) on a fresh save on the magnet level leaves the
# level untouched through the autosave's first two-minute period, then
# sticks a lamp on the shelf (edit_autosave_play.txt). Before the second
# period ends the player presses the HUD's Play and lets the level play
# through that end, then presses Stop; some 48 seconds of game time after
# the stop the player switches the weather, and the game quits at 320.76 s.
# The save file is watched while the game runs: no save may be written
# before the lamp is there (nothing had changed, so the autosave was held
# off); then one save holds the lamp without the weather (only the autosave
# can have written that), and after the quit the lamp and the fountains.
# While the autosave writes, the pointer screen's autosave icon (an amber
# box) shows in the bottom right corner. The pictures: at the first
# period's end, the level without the icon; at the moment the second
# period's autosave would be writing (249.02 s), the level in play (the
# HUD's coverflow tab gone) and still no icon: a level in play is not
# saved, and the autosave waits; right after the Stop, the level back in
# building (the tab back) and the icon drawn. The periods run from the end
# of the profiles step, so on the game clock the saves come at the same
# moments in every run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap '[[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "edit autosave: $1"; exit 1; }
probe="$(realpath "$3")"
entry="$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"
save() { python3 "$here/read_save.py" "$entry" Free_Zanvil 2>/dev/null; }

ZANVIL_TUTORIALS_SEEN=1 ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=edit_autosave_play.txt ZANVIL_QUIT_AFTER_MS=320760 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_SCREENSHOT="$work/saving.tga" \
  ZANVIL_SCREENSHOT_AT_MS=127620,249020,258640 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1 &
pid=$!
# The game writes its saves whole (a temporary file renamed over the entry),
# so each save is a new file in the entry's place, and each look reads one
# save or the one before it. A new profile is first written by a save of
# the game, so every save seen is one the run made.
seen=() last=""
look() {
  local now
  now="$(stat -c '%i %y' "$entry" 2>/dev/null)" || return 0
  [[ $now == "$last" ]] && return 0
  last="$now"
  seen+=("$(save)")
}
while kill -0 "$pid" 2>/dev/null; do
  look
  sleep 0.1
done
wait "$pid"
code=$?
pid=""
look
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
saves="$(printf '%s\n' "${seen[@]}")"
# A save without the lamp is an autosave of nothing changed; the lamp
# without the weather, the autosave of the edit.
unchanged="$(grep -vc "props=1 " <<<"$saves")"
(( unchanged == 0 )) || fail "the autosave was not held off with nothing changed (saves seen: ${saves//$'\n'/; })"
autosaved="$(grep "weather=none .*props=1 " <<<"$saves")"
[[ $(grep -c . <<<"$autosaved") == 1 ]] ||
  fail "not one autosave of the lamp before the game quit (saves seen: ${saves//$'\n'/; })"
[[ "$(save)" == *"weather=Fountains "*"props=1 "* ]] || fail "the save as the game quit holds $(save)"
held=($("$probe" "$work/saving-127620.tga" ffb020 24 940 700 1010 765)) || fail "the first picture could not be read"
level=($("$probe" "$work/saving-127620.tga" 208040 24 900 640 1020 720))
(( level[0] > 3000 && held[0] < 50 )) ||
  fail "the first picture is not the level without the autosave icon (${level[0]} pixels of its Play button, ${held[0]} amber)"
# The coverflow's tab (bottom middle) is drawn in building, not in play.
tab() { "$probe" "$1" 769fce 16 380 685 640 740; }
played=($("$probe" "$work/saving-249020.tga" ffb020 24 940 700 1010 765)) || fail "the second picture could not be read"
playTab=($(tab "$work/saving-249020.tga"))
(( playTab[0] < 50 )) || fail "the level is not in play in the second picture (${playTab[0]} pixels of the coverflow's tab)"
(( played[0] < 50 )) || fail "the autosave wrote while the level was in play (${played[0]} amber pixels)"
icon=($("$probe" "$work/saving-258640.tga" ffb020 24 940 700 1010 765)) || fail "the third picture could not be read"
backTab=($(tab "$work/saving-258640.tga"))
(( backTab[0] > 3000 )) || fail "the level is not back in building after the Stop (${backTab[0]} pixels of the coverflow's tab)"
(( icon[0] > 500 )) || fail "the autosave icon is not drawn once the play stopped (${icon[0]} amber pixels)"
echo "edit autosave: held off with nothing changed and in play; autosaved $autosaved after the Stop; at the quit $(save);" \
  "icon pixels ${held[0]}, ${played[0]} in play, then ${icon[0]}"
