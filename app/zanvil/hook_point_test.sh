#!/usr/bin/env bash
# Usage: hook_point_test.sh <path of the game program> <demo data folder>
# The scripted player of hook.txt shows Theme_Park_II's lantern at the
# placement pointer, which starts on the middle hook point of the yard's
# gantry, and places it there: the hook points must be drawn into the
# picture, the lantern must hang from the gantry, and its own placement
# sound, played by name, must reach the sound engine and be heard in the
# sound sink's WAV file. That sound lives only in the bank the level's
# event table names for it ("Objects.bnk", not loaded at start): its pitch,
# which no other demo sound has, is heard once the lantern is placed and
# not before.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" wav="$work/sink.wav"
ZANVIL_LEVEL=Theme_Park_II ZANVIL_PUZZLE=Theme_Park_II_Puzzle ZANVIL_INPUT_SCRIPT=hook.txt \
  ZANVIL_AUDIO_WAV="$wav" ZANVIL_QUIT_AFTER_MS=15960 ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "hook point: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: the player placed Lantern_1 at (0.00, 6.00) hanging from gantry$" "$log" ||
  fail "the lantern was not hung on the gantry's middle hook point"
hooks="$(grep "zanvil: summary: placement: hook points drawn in " "$log")" || fail "no hook point was drawn"
[[ "$hooks" =~ in\ ([0-9]+)\ frame.*\(([0-9]+)\ hook\ icons ]] && (( BASH_REMATCH[1] >= 10 && BASH_REMATCH[2] >= 30 )) ||
  fail "too few hook points drawn: $hooks"
grep -q "zanvil: summary: 1 sound played by name reached the sound engine: Place_Lantern$" "$log" ||
  fail "the lantern's placement sound did not reach the sound engine"
[[ -s "$wav" ]] || fail "no sound sink file"
# The lantern's bell, 3250 Hz: the first 8 s of the sound come before the
# placement (the second click, 9 s into the player's script).
bell() { sox "$wav" -n trim "$@" sinc 3200-3300 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
before="$(bell 0 8)" after="$(bell 8)"
[[ -n "$after" ]] || fail "sox could not read the sink: $(sox "$wav" -n stat 2>&1)"
awk -v b="${before:-1}" -v a="$after" 'BEGIN { exit !(b < 0.01 && a > 0.04) }' ||
  fail "the lantern's bell is not heard as it is placed (peak ${before:-none} before, $after after)"
echo "hook point: $hooks; the placement bell's peak is $after (${before} before)"
