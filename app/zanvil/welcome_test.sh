#!/usr/bin/env bash
# Usage: welcome_test.sh <path of the game program> <demo data folder> <tga_probe>
# A new player (no sparks) enters the demo level with the welcome on: the
# welcome message shows about 3 s in and its sound plays, fireworks go off
# from 5 s with their sound, and a picture taken while they run
# shows their bright blue sparks over the yard; the 32 spark cogs are
# loaded at the game's start and stay silent. The scripted player of
# data/demo/input/welcome_press.txt clicks about 9 s in: the welcome ends
# at once (the fireworks stop) and the click is not lost but shows the
# kit's ramp, which the player then moves, places and plays; the save keeps
# the ramp where the taps after that click took it. The next run, from
# that run's save (the sparks it earned), has no welcome.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shot="$work/fireworks.tga"
ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_SKIP_WELCOME=0 ZANVIL_INPUT_SCRIPT=welcome_press.txt ZANVIL_QUIT_AFTER_MS=37840 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=17340 "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
fail() { cat "$work/log"; echo "welcome: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
line="$(grep "zanvil: summary: welcome: " "$work/log")" || fail "no welcome summary"
[[ "$line" =~ message\ shown\ 3\.[0-9]\ s\ in\;\ fireworks\ from\ 5\.[0-9]\ s\ to\ ([0-9.]+)\ s,\ their\ effect\ ran\ in\ ([0-9]+)\ frames\;\ ended\ early\ by\ a\ press\ ([0-9.]+)\ s\ in ]] ||
  fail "the welcome did not run its timeline up to the player's click: $line"
[[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[3]}" ]] || fail "the fireworks did not stop at the click: $line"
frames=${BASH_REMATCH[2]}
(( frames >= 30 )) || fail "the fireworks' effect ran in too few frames: $line"
grep -q "zanvil: summary: .* played by name reached the sound engine: .*GUI_welcome, GUI_Firework" "$work/log" ||
  fail "the welcome's sounds did not reach the sound engine"
grep -q "zanvil: summary: interface movies opened: .*FeWelcomeMsg.gfx" "$work/log" || fail "the message was not opened"
grep -q "zanvil: summary: spark cogs: 32 of 32 slots held the loaded, silent cog effect" "$work/log" ||
  fail "the spark cogs were not loaded at the game's start"
grep -q "^zanvil: the player placed Ramp_1 at " "$work/log" || fail "the player could not place the ramp after it"
grep -q "zanvil: summary: puzzle Theme_Park_Puzzle solved" "$work/log" || fail "the puzzle was not solved after it"
# A click lost to the welcome would leave the ramp unshown for the taps and
# place it at the pointer's start instead.
grep -q "zanvil: summary: the save holds 1 placed object: Ramp_1 at (-12.00, 0.05)" "$work/log" ||
  fail "the save does not hold the ramp where the taps after the click took it"
[[ -s "$shot" ]] || fail "no screenshot was written"
# The fireworks' blue sparks (0x30b0f0); the same moment without the welcome
# has about 200 such pixels.
sparks=($("$3" "$shot" 30b0f0 40)) || fail "the screenshot could not be read"
[[ ${sparks[0]} -ge 600 ]] || fail "the fireworks are not in the picture (${sparks[0]} spark pixels)"

# The same player again, now with the sparks of that solve: no welcome.
ZANVIL_DEMO_SAVES="$work/saves" ZANVIL_SKIP_WELCOME=0 ZANVIL_INPUT_SCRIPT=camera.txt ZANVIL_QUIT_AFTER_MS=15840 \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "second run: exit code $code, expected 1"
grep -q "zanvil: summary: welcome: skipped, the player already has sparks" "$work/log" ||
  fail "second run: a player with sparks was welcomed"
grep -q "FeWelcomeMsg.gfx" "$work/log" && fail "second run: the welcome message was opened"
echo "welcome: $line; ${sparks[0]} spark pixels in the picture; skipped on the next run with sparks"
