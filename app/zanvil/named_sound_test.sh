#!/usr/bin/env bash
# Usage: named_sound_test.sh <path of the game program> <demo data folder>
# The HUD movie plays its click sound by name (a scripted movie call of
# "PlaySoundEffect" with "GUI_Select"): the sound must reach the sound
# engine, the summary must say so, and the tone the demo bank gives that
# sound must be heard in the sound sink's WAV file.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" wav="$work/sink.wav"
ZANVIL_MOVIE_SCRIPT="1 HUD.gfx PlaySoundEffect:GUI_Select" ZANVIL_AUDIO_WAV="$wav" ZANVIL_INPUT_SCRIPT=camera.txt \
  ZANVIL_QUIT_AFTER_MS=6000 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "named sound: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: 1 sound played by name reached the sound engine: GUI_Select" "$log" ||
  fail "the movie's sound did not reach the sound engine"
[[ -s "$wav" ]] || fail "no sound sink file"
peak="$(sox "$wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
[[ -n "$peak" ]] || fail "sox could not read the sink: $(sox "$wav" -n stat 2>&1)"
awk -v p="$peak" 'BEGIN { exit !(p > 0.2) }' || fail "the sink is silent (peak $peak)"
echo "named sound: GUI_Select reached the sound engine; the sink's peak is $peak"
