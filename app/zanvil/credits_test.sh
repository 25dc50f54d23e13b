#!/usr/bin/env bash
# Usage: credits_test.sh <path of the game program> <demo data folder>
# The scripted player of credits.txt opens the credits from the radial
# menu's options page, lets them roll for a few seconds and ends them with
# a key (any action does); the menu comes back on the options page. The
# picture taken while they roll shows their panel and lines.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" shot="$work/shot.tga"
ZANVIL_INPUT_SCRIPT=credits.txt ZANVIL_QUIT_AFTER_MS=22960 ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=17960 \
  ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "credits: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: credits: credits shown (FeOptionsCredits.gfx)$" "$log" || fail "the credits were not shown"
summary="$(grep "^zanvil: summary: credits: " "$log")" || fail "no credits summary"
[[ "$summary" =~ rolled\ ([0-9]+)\ frames\ to\ row\ ([0-9]+)\ of\ 542\;\ ended:\ skipped\ by\ an\ action$ ]] ||
  fail "the credits did not roll and end on the key: $summary"
# The first row takes 28 frames, every later one about as many.
(( BASH_REMATCH[1] > 56 && BASH_REMATCH[2] >= 2 )) || fail "the credits hardly moved: $summary"
grep -q "^zanvil: summary: radial menu: opened 4 times (pages: main, pause, options, options)" "$log" ||
  fail "the radial menu did not come back on its options page"
# The picture: the credits' panel (0x1C2A3C) left of their lines, at stage
# (250, 300), with the level hidden behind the screen's dark cover.
[[ -s "$shot" ]] || fail "no screenshot"
read -r w h < <(od -An -tu2 -j12 -N4 "$shot")
x=$((250 * w / 800)) y=$((300 * h / 450))
pixel="$(ffmpeg -loglevel error -i "$shot" -f rawvideo -pix_fmt rgb24 - | od -An -tx1 -j $(((y * w + x) * 3)) -N3 | tr -d ' ')"
[[ "$pixel" == "1c2a3c" ]] || fail "the credits' panel is not in the picture at ($x, $y): $pixel"
echo "$summary"
