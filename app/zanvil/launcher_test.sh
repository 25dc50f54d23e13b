#!/usr/bin/env bash
# Usage: launcher_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of launch.txt, in the workshop (Future_World_II): once
# building, Space plays. The dart gun at the yard's left end (the right of
# the picture: the camera looks at the yard from behind) has a balloon
# moored over its muzzle, where its dart appears. The dart is sharp, so the
# balloon does not block the shot: before play the balloon is on the
# picture over the gun; in play it is gone and the dart flies up above it.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "launcher: $1"; exit 1; }
# shot <picture> <at ms>: one run, its picture taken that long after the first frame.
shot() {
  ZANVIL_LEVEL=Future_World_II ZANVIL_INPUT_SCRIPT=launch.txt ZANVIL_QUIT_AFTER_MS=17460 ZANVIL_SCREENSHOT="$1" \
    ZANVIL_SCREENSHOT_AT_MS="$2" ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
  [[ -s "$1" ]] || fail "no picture at $2 ms"
}
balloon() { "$probe" "$1" ff30ff 70 940 340 1024 420; }  # round the gun's muzzle
dart() { "$probe" "$1" 60f8ff 40 940 60 1024 395; }      # the column above it

shot "$work/before.tga" 12960
b=($(balloon "$work/before.tga")) || fail "the picture before play could not be read"
(( b[0] >= 300 )) || fail "no balloon over the dart gun before play (${b[*]})"
d=($(dart "$work/before.tga")) || fail "the picture before play could not be read"
(( d[0] == 0 )) || fail "a dart flies before play (${d[*]})"

shot "$work/play.tga" 16460
grep -q '^zanvil: play$' "$work/log" || fail "Space did not start play"
b=($(balloon "$work/play.tga")) || fail "the picture in play could not be read"
(( b[0] == 0 )) || fail "the balloon over the dart gun was not burst (${b[*]})"
d=($(dart "$work/play.tga")) || fail "the picture in play could not be read"
(( d[0] >= 30 )) || fail "no dart above the gun in play (${d[*]})"
echo "launcher: the balloon over the gun (${b[0]} pixels left) burst, the dart flies above it (${d[*]})"
