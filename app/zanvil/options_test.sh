#!/usr/bin/env bash
# Usage: options_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of options.txt opens the radial menu's audio options
# and lowers both volumes, then the video options twice: the first change of
# resolution is confirmed, the second is not answered and the revert timer
# puts the confirmed one back. The sound engine's mix must follow the
# volumes and the picture (the screenshot taken at the end) must have the
# confirmed size; the effects' slider beeps at the volume it leaves.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" shot="$work/shot.tga"
ZANVIL_INPUT_SCRIPT=options.txt ZANVIL_QUIT_AFTER_MS=42000 \
  ZANVIL_SCREENSHOT="$shot" ZANVIL_AUDIO_WAV="$work/sink.wav" ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "options: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: options: audio options screen shown (FeOptionsAudio.gfx)" "$log" || fail "no audio screen"
for step in "sound effects volume 100 -> 89" "sound effects volume 89 -> 78" "music volume 78 -> 67"; do
  grep -q "^zanvil: options: $step$" "$log" || fail "no step \"$step\""
done
volumes="$(grep "^zanvil: summary: options: [0-9]* screens shown" "$log")" || fail "no options summary"
[[ "$volumes" == *"now effects 78, music 67" ]] || fail "the volumes were not kept: $volumes"
resolution="$(grep "^zanvil: summary: options: resolution " "$log")" || fail "no resolution summary"
[[ "$resolution" =~ resolution\ 1024x768\ -\>\ ([0-9]+x[0-9]+)\ kept,\ ([0-9x]+)\ -\>\ ([0-9]+x[0-9]+),\ ([0-9x]+)\ restored\ by\ the\ revert\ timer\;\ the\ screen\ is\ ([0-9x]+)$ ]] ||
  fail "not a confirmed change then a reverted one: $resolution"
kept="${BASH_REMATCH[1]}"
[[ "${BASH_REMATCH[2]}" == "$kept" && "${BASH_REMATCH[3]}" != "$kept" && "${BASH_REMATCH[4]}" == "$kept" &&
  "${BASH_REMATCH[5]}" == "$kept" ]] || fail "the revert did not restore the confirmed size: $resolution"
# The picture has the confirmed size: the TGA header's width and height.
[[ -s "$shot" ]] || fail "no screenshot"
size="$(od -An -tu2 -j12 -N4 "$shot" | awk '{ print $1 "x" $2 }')"
[[ "$size" == "$kept" ]] || fail "the picture is $size, not the confirmed $kept"
# Each step of the effects' slider beeps by name at the volume it leaves
# (100, then 89): the second beep is quieter by that much. The beep's own
# pitch (784 Hz) is kept apart from the level's other sounds, the music and
# the music slider's beep.
grep -q "zanvil: summary: [0-9]* sounds\? played by name reached the sound engine: .*GUI_sfx_volume_beep_start" "$log" ||
  fail "the slider's beep did not reach the sound engine by name"
wav="$work/sink.wav"
[[ -s "$wav" ]] || fail "no sound sink file"
peaks="$(sox "$wav" -t raw -e signed -b 16 -c 2 - bandpass 784 40h 2>/dev/null | od -An -v -td2 -w4 |
  awk -v rate=48000 '{ t = NR / rate; a = $1 < 0 ? -$1 : $1; if (a > 3000) { if (t - last > 0.3) n++; if (a > p[n]) p[n] = a; last = t } }
    END { for (i = 1; i <= n; i++) printf "%d ", p[i] }')"
read -r -a peak <<<"$peaks"
(( ${#peak[@]} == 2 )) || fail "expected the two beeps of the effects' slider in the sink, found: $peaks"
awk -v a="${peak[0]}" -v b="${peak[1]}" 'BEGIN { r = b / a; exit !(r > 0.84 && r < 0.93) }' ||
  fail "the second beep is not at 89% of the first: $peaks"
# The HUD leaves while a screen opened from the radial menu is up and comes
# back with the menu when it has gone: the same player, with the audio
# screen's OK pressed late, pictured while the screen is up (no HUD bar along
# the top) and after (the bar is back).
{ awk '$1 ~ /^[0-9.]+$/ && $1 < 10' "$2/options.txt"; echo "10 click event_sfxlower"; echo "14.5 click event_ok"; } >"$work/late_ok.txt"
for at in 16500 22500; do
  ZANVIL_INPUT_SCRIPT="$work/late_ok.txt" ZANVIL_QUIT_AFTER_MS=$((at + 500)) \
    ZANVIL_SCREENSHOT="$work/hud$at.tga" ZANVIL_SCREENSHOT_AT_MS=$at ZANVIL_DEMO_OFFLINE=1 \
    "$here/play_demo.sh" "$1" "$2" >"$work/hud$at.log" 2>&1
done
grep -q "^zanvil: options: audio options screen shown" "$work/hud16500.log" || fail "no audio screen in the HUD run"
away=($("$3" "$work/hud16500.tga" 32475c 8 0 0 1024 50)) || fail "the HUD picture could not be read"
(( away[0] == 0 )) || fail "the HUD stayed under the audio screen (${away[*]})"
back=($("$3" "$work/hud22500.tga" 32475c 8 0 0 1024 50)) || fail "the HUD picture could not be read"
(( back[0] >= 40000 )) || fail "the HUD did not come back after the audio screen (${back[*]})"
echo "$volumes"
echo "$resolution"
echo "options: the picture is $size; the slider's beeps peak at ${peak[0]} and ${peak[1]}"
