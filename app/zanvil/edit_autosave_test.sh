#!/usr/bin/env bash
# Usage: edit_autosave_test.sh <path of the game program> <demo data folder> <tga_probe>
# An edit arms the timed autosave. A player past the first tutorial
# (ZANVIL_TUTORIALS_SEEN=1) on a fresh save sticks a lamp on the magnet
# level's shelf (edit_autosave.txt) and waits; some twelve seconds of game
# time after the autosave's two-minute period the player switches the
# weather, and the game quits 20 s later. The save file is read back while the game runs: before the
# quit it must hold the lamp without the weather (only an autosave can have
# written that), and after the quit the lamp and the fountains. While the
# autosave writes, the pointer screen's autosave icon (an amber box) shows
# in the bottom right corner: the picture is taken then (the autosave's
# period runs from the end of the profiles step, so on the game clock the
# save comes at the same moment in every run).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap '[[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "edit autosave: $1"; exit 1; }
probe="$(realpath "$3")"
entry="$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"
save() { python3 "$here/read_save.py" "$entry" Free_Zanvil 2>/dev/null; }

ZANVIL_TUTORIALS_SEEN=1 ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=edit_autosave.txt ZANVIL_QUIT_AFTER_MS=160760 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_SCREENSHOT="$work/saving.tga" \
  ZANVIL_SCREENSHOT_AT_MS=127620 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1 &
pid=$!
autosaved=""
# The game writes its saves whole (a temporary file renamed over the entry),
# so each look reads one save or the one before it.
while kill -0 "$pid" 2>/dev/null; do
  if [[ -s "$entry" && "$(save)" == *"weather=none "*"props=1 "* ]]; then
    autosaved="$(save)"
    break
  fi
  sleep 0.1
done
wait "$pid"
code=$?
pid=""
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
[[ -n "$autosaved" ]] || fail "no save held the lamp before the game quit (at the end: $(save))"
[[ "$(save)" == *"weather=Fountains "*"props=1 "* ]] || fail "the save as the game quit holds $(save)"
icon=($("$probe" "$work/saving.tga" ffb020 24 940 700 1010 765)) || fail "the picture could not be read"
(( icon[0] > 500 )) || fail "the autosave icon is not drawn while the autosave writes (${icon[0]} amber pixels)"
echo "edit autosave: autosaved $autosaved; at the quit $(save); icon pixels ${icon[0]}"
