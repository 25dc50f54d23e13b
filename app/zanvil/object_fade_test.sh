#!/usr/bin/env bash
# Usage: object_fade_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of paint_enter.txt, on the demo puzzle's level
# (Theme_Park): it makes the paint mode current, which fades every object of
# the level out and hides it. The waving flag at the yard's end (the left of
# the picture) is an animated object: before the paint mode it is on the
# picture, in the paint mode it is gone with the rest.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "object fade: $1"; exit 1; }
# flag <at ms>: the flag cloth's pink on the picture of that moment.
flag() {
  ZANVIL_LEVEL=Theme_Park ZANVIL_INPUT_SCRIPT=paint_enter.txt ZANVIL_QUIT_AFTER_MS=21960 \
    ZANVIL_SCREENSHOT="$work/at$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" ZANVIL_DEMO_OFFLINE=1 \
    "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  "$probe" "$work/at$1.tga" ff80f0 50 10 330 90 440 || fail "the picture at $1 ms could not be read"
}
before=($(flag 10960))
(( before[0] >= 600 )) || fail "no flag on the picture before the paint mode (${before[*]})"
painting=($(flag 20960))
(( painting[0] == 0 )) || fail "the flag stays on the picture in the paint mode (${painting[*]})"
echo "object fade: the flag (${before[0]} pixels) is hidden with the other objects in the paint mode"
