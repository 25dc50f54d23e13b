#!/usr/bin/env bash
# Usage: back_plane_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of paint_zoom.txt, on the magnet level (Free_Zanvil):
# it paints one red stroke across the backdrop at the camera's first zoom
# level, goes back to placing objects and zooms in and then out to the
# farthest level. The painted back plane hangs behind the level and follows
# the camera: from the farthest level it shows whole, so the stroke is drawn
# smaller, by the ratio of the two zoom distances (28 to 44), than it was
# painted.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "back plane: $1"; exit 1; }
# stroke <at ms>: the red stroke's pixel count and box on the picture of that moment.
stroke() {
  ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=paint_zoom.txt ZANVIL_QUIT_AFTER_MS=32960 \
    ZANVIL_SCREENSHOT="$work/at$1.tga" ZANVIL_SCREENSHOT_AT_MS="$1" ZANVIL_DEMO_OFFLINE=1 \
    "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  "$probe" "$work/at$1.tga" ff1a1a 40 0 0 1024 768 || fail "the picture at $1 ms could not be read"
}
near=($(stroke 26960))
(( near[0] >= 20000 && near[3] - near[1] >= 500 )) || fail "no broad red stroke at the first zoom level (${near[*]})"
far=($(stroke 32460))
grep -q "zoomed 2 times (zoom level 1 -> 0 -> 2)" "$work/log" || fail "the camera did not zoom out to the farthest level"
(( far[0] > 0 )) || fail "the stroke is gone from the picture at the farthest zoom level"
# Widths in pixels: the far one is 28/44 of the near one, give or take a few.
wn=$((near[3] - near[1])) wf=$((far[3] - far[1]))
(( wf * 100 >= wn * 59 && wf * 100 <= wn * 68 )) ||
  fail "the stroke is $wf pixels wide from the farthest level, $wn from the first: not 28/44 of it"
echo "back plane: the stroke spans $wn pixels at the first zoom level and $wf from the farthest"
