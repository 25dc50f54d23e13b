#!/usr/bin/env bash
# Usage: named_sound_test.sh <path of the game program> <demo data folder>
# The radial menu's buttons click by name: the movie asks for
# "PlaySoundEffect" with "GUI_Select" as a button is pressed. The player of
# options.txt opens the menu and presses its pause page's button once: the
# sound must reach the sound engine, the summary must say so, and the tone
# the demo bank gives that sound must be heard in the sound sink's WAV file.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" wav="$work/sink.wav"
# Up to the press on the pause page's button, and no further.
awk '$1 ~ /^[0-9.]+$/ && $1 < 7.5' "$2/options.txt" >"$work/press.txt"
ZANVIL_AUDIO_WAV="$wav" ZANVIL_INPUT_SCRIPT="$work/press.txt" ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_QUIT_AFTER_MS=14000 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "named sound: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: 1 sound played by name reached the sound engine: GUI_Select$" "$log" ||
  fail "the menu button's click did not reach the sound engine"
[[ -s "$wav" ]] || fail "no sound sink file"
# The click's own pitch (880 Hz), apart from the level's sounds and music.
peak="$(sox "$wav" -n bandpass 880 40h stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
[[ -n "$peak" ]] || fail "sox could not read the sink: $(sox "$wav" -n stat 2>&1)"
awk -v p="$peak" 'BEGIN { exit !(p > 0.1) }' || fail "the click is not heard in the sink (peak $peak at 880 Hz)"
echo "named sound: the menu button's GUI_Select reached the sound engine; the sink's peak at 880 Hz is $peak"
