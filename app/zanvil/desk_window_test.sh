#!/usr/bin/env bash
# Usage: desk_window_test.sh <path of the game program> <demo data folder> <tga_probe>
# The game played in a real window (the display layer's dummy video driver
# and its file sound driver stand in for a screen and a sound card): frames
# are drawn at the size asked for (ZANVIL_RESOLUTION), the window shows the
# frame the software rasteriser drew, scaled to the window with bars beside
# it, and the sound device plays the samples the WAV sink holds. The scripted player runs on the game clock, so the picture is of
# the same moment on any machine. Last, a person with a German keyboard
# types a profile's name in a window on a virtual X screen (see below).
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

# A player whose keyboard is German, in a real window on a virtual X screen
# (Xvfb) whose keymap is set to German: the key marked Z on that keyboard
# sits where a US keyboard has its Y. The player types "Zoe" into the
# profiles menu's name entry with real X key events (xdotool types by the
# keymap's letters) and confirms it with Enter; the save, read back, must
# hold "Zoe", not the "Yoe" of a game that reads every keyboard as a US one.
# No scripted player: every step waits on the texts the game drew
# (ZANVIL_DRAWN_TEXTS) or on its save, on the wall clock.
for tool in Xvfb xdotool setxkbmap; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done
xvfb_pid="" game_pid=""
stop_runs() {
  [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap stop_runs EXIT
log="$work/keymap.log"
exec 3>"$work/display"
# The server keeps its keymap when its last client goes (-noreset): without
# it, the keymap set here would be undone as soon as setxkbmap left.
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
setxkbmap -display "$DISPLAY" de && [[ $(setxkbmap -display "$DISPLAY" -query) == *"layout:"*" de"* ]] ||
  fail "the virtual screen's keymap could not be set to German"
mkdir -m 700 "$work/run" && mkdir "$work/data" && cp -r "$2/." "$work/data/" || fail "the demo data could not be copied"
texts="$work/keymap.texts"
(
  cd "$work/data" || exit 2
  exec env -u ZANVIL_INPUT_SCRIPT -u ZANVIL_MOVIE_SCRIPT -u ZANVIL_QUIT_AFTER_MS -u ZANVIL_HEADLESS \
    -u SDL_VIDEODRIVER XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine" \
    XDG_DATA_HOME="$work/saves" ZANVIL_LEVEL= ZANVIL_SKIP_WELCOME=1 ZANVIL_RESOLUTION=1024x768 \
    ZANVIL_DEVICE=software SDL_AUDIODRIVER=dummy PRINT_CHANNEL=print_ch_std ZANVIL_DRAWN_TEXTS="$texts" "$1"
) >"$log" 2>&1 &
game_pid=$!
alive() { kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for $1"; }
# Waits until the game drew a text or button (a line of the drawn-texts
# file, matched by a basic regular expression).
wait_drawn() {  # <pattern> <what>
  for _ in $(seq 1 1800); do
    grep -q "$1" "$texts" 2>/dev/null && return 0
    alive "$2"
    sleep 0.1
  done
  fail "the game never drew $2"
}
# A stage point (x, y) of the 800 x 450 movies is at (160 + 1.2 x, 1.6 y)
# of the 1280 x 720 window (the 1024 x 768 frame between bars of 160).
click_stage() { xdotool mousemove --window "$window" $((160 + $1 * 6 / 5)) $(($2 * 8 / 5)) click 1; }
window=""
for _ in $(seq 1 1200); do
  window="$(xdotool search --name '^Zanvil' 2>/dev/null | head -n1)"
  [[ -n $window ]] && break
  alive "its window"
  sleep 0.1
done
[[ -n $window ]] || fail "the game's window never opened on the virtual screen"
xdotool windowfocus --sync "$window"
# The title's "Press start" (stage 300,330-500,380) takes a click once its
# movie is ready, a little after it is drawn: the click is made again until
# the next screen (the autosave reminder's box, or the profiles menu) is drawn.
# The profiles menu's first slot (stage 60,110-280,300) is empty, so its
# click opens the name entry; it too is made again until the entry shows.
click_until() {  # <stage x> <stage y> <drawn-texts pattern of the next screen> <what> <seconds between>
  for _ in $(seq 1 60); do
    grep -q "$3" "$texts" && return 0
    click_stage "$1" "$2"
    alive "$4"
    sleep "$5"
  done
}
wait_drawn $'^text\tFeTitleScreen.gfx\t' "the title"
click_until 400 355 $'^[a-z]*\t\(MsgBox\|FeStorageProfilesMenu\).gfx\t' "the screen after the title" 3
wait_drawn $'^button\tFeStorageProfilesMenu.gfx\tEvent_PanelSlot0' "the profiles menu"
click_until 170 205 $'^button\tFeTextInput.gfx\tComplete' "the name entry" 2
wait_drawn $'^button\tFeTextInput.gfx\tComplete' "the name entry"
xdotool type --delay 150 Zoe
# The entry shows the name with its caret after it.
wait_drawn $'^text\tFeTextInput.gfx\t[A-Za-z]oe_$' "the typed name"
grep -q $'^text\tFeTextInput.gfx\tZoe_$' "$texts" ||
  fail "the German keyboard's Z typed \"$(grep -o $'FeTextInput.gfx\t[A-Za-z]oe_$' "$texts" | cut -f2)\", not \"Zoe_\""
xdotool key --window "$window" Return
# Once the name is taken the menu moves on to Home's loading screen; the
# window's close then ends the game through its quit sequence, which
# writes the profile's save.
wait_drawn $'^[a-z]*\tFeLoading.gfx\t' "Home's loading screen"
python3 "$here/close_window.py" "$window" || fail "the window could not be asked to close"
for _ in $(seq 1 300); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && fail "the game still ran 30 s after its window was closed"
wait "$game_pid"
code=$?
game_pid=""
[[ $code -eq 1 ]] || fail "a German keyboard: exit code $code after the window's close, expected 1"
name="$(python3 "$here/read_save.py" "$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" - name)" ||
  fail "no save to read the profile's name back from"
[[ $name == "name=Zoe" ]] || fail "a German keyboard typed the profile's name as ${name#name=}, not Zoe"
echo "desk window: typed on a German keymap, the profile's name is saved as Zoe"
