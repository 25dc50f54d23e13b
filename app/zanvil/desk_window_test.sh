#!/usr/bin/env bash
# Usage: desk_window_test.sh <path of the game program> <demo data folder> <tga_probe>
# The game played in a real window (the display layer's dummy video driver
# and its file sound driver stand in for a screen and a sound card): frames
# are drawn at the size asked for (ZANVIL_RESOLUTION), the window shows the
# frame the software rasteriser drew, scaled to the window with bars beside
# it, and the sound device plays the samples the WAV sink holds. The scripted player runs on the game clock, so the picture is of
# the same moment on any machine.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_HEADLESS=0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" \
  ZANVIL_AUDIO_WAV="$work/sink.wav" ZANVIL_WINDOW_SHOT="$work/window.tga" ZANVIL_SCREENSHOT="$work/back.tga" \
  ZANVIL_RESOLUTION=800x600 ZANVIL_QUIT_AFTER_MS=8000 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "desk window: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
[[ -s $work/window.tga && -s $work/back.tga ]] || fail "no picture of the window or of the back buffer"

size="$(od -An -tu2 -j12 -N4 "$work/back.tga" | xargs)"
[[ $size == "800 600" ]] || fail "the frame is $size, not the 800 600 asked for"
# The 800 x 600 frame fills the 1280 x 720 window's height: 960 wide in the
# middle, black bars of 160 on either side.
for box in "0 0 159 719" "1120 0 1279 719"; do
  bar="$("$probe" "$work/window.tga" 000000 0 $box)" || fail "tga_probe failed"
  [[ $bar == "115200 "* ]] || fail "the bar at $box is not all black: $bar"
done
# Same layout: the loading screen's two blue hint arrows lie where the
# back buffer has them, scaled by 720/600 and moved right by the bar.
read -r n bx0 by0 bx1 by1 <<<"$("$probe" "$work/back.tga" 4070a0 40)"
((n > 3000)) || fail "the back buffer shows no hint arrows ($n blue pixels)"
read -r n wx0 wy0 wx1 wy1 <<<"$("$probe" "$work/window.tga" 4070a0 40)"
((n > 5000)) || fail "the window shows no hint arrows ($n blue pixels)"
near() { (($1 - $2 <= 2 && $2 - $1 <= 2)); }
for pair in "$wx0 $((160 + bx0 * 6 / 5))" "$wy0 $((by0 * 6 / 5))" "$wx1 $((160 + bx1 * 6 / 5 + 1))" \
  "$wy1 $((by1 * 6 / 5 + 1))"; do
  near $pair || fail "the arrows are at $wx0,$wy0-$wx1,$wy1 in the window, $bx0,$by0-$bx1,$by1 in the frame"
done
# The whole picture: the frame scaled as the window scales it differs only
# by the filters' rounding.
ffmpeg -loglevel error -y -i "$work/back.tga" -vf "scale=960:720:flags=bilinear,pad=1280:720:160:0:black" \
  -pix_fmt rgb24 -f rawvideo "$work/expected.rgb" || fail "ffmpeg could not scale the back buffer"
psnr="$(ffmpeg -i "$work/window.tga" -f rawvideo -pix_fmt rgb24 -s 1280x720 -i "$work/expected.rgb" \
  -lavfi "[0:v]format=rgb24[a];[a][1:v]psnr" -f null - 2>&1 | grep -o 'average:[0-9.inf]*')"
[[ $psnr =~ average:([0-9]+) ]] && ((BASH_REMATCH[1] >= 35)) || fail "the window differs from the frame: $psnr"

# The device played the sink's sound: its frames are the sink's, in order.
# The scripted player runs on the game clock, which on a fast build (or an
# idle machine) runs well ahead of the wall clock while the device plays in
# real time: its queue then keeps only its last half second, letting go of
# the oldest frames as the game feeds more, and at the quit that half second
# is still unplayed. So what the device played is pieces of the sink in
# order, on to the quit, short of what it still held then; a slow build
# (the sanitizers') plays nearly all of it. A check for the whole sink
# passed only on a slow machine.
python3 "$here/device_sound.py" game "$work/device.raw" "$work/sink.wav" >"$work/sound" ||
  { cat "$work/sound"; fail "the sound device did not play the sink's sound"; }
echo "desk window: the frame shown letterboxed ($psnr dB against the back buffer); sound: $(cat "$work/sound")"

# A display named for a person that cannot be opened ends the start with
# the start's failure code and says so, instead of a game without a window
# (the display layer would fall back to its off-screen driver). The system's
# message-bus library keeps process-wide memory the display layer's start
# made, which the leak check would count against the game: it is off here.
(cd "$2" && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u ZANVIL_INPUT_SCRIPT -u ZANVIL_QUIT_AFTER_MS \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" DISPLAY=:no-such-display XDG_RUNTIME_DIR="$work" \
  timeout 60 "$1") >"$log" 2>&1
code=$?
[[ $code -eq 2 ]] || fail "a display that cannot be opened: exit code $code, expected 2"
grep -q '^zanvil: the game.s window cannot be opened on the display ":no-such-display"' "$log" ||
  fail "a display that cannot be opened is not named in the message"
echo "desk window: a display that cannot be opened ends the start with code 2"
