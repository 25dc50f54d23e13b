#!/usr/bin/env bash
# Usage: window_play_test.sh <path of the game program> <demo data folder> <tga_probe>
# A person's run in a real window on a virtual X screen (Xvfb, started here
# on a free display): the game opens on the demo data with no scripted
# player and on the wall clock, and real X events (xdotool) click through
# the title, the loading screen and the puzzle start screen, take the kit's
# ramp and place it, press the HUD's Play button, stop play again with
# Space, and end the game with Ctrl+C (SIGINT). The game's pace depends on the machine, so every step waits for the
# game's state, read from the window's picture (xwd) or from the game's log,
# never for a fixed time.
#
# Once the ramp is placed, the window's picture is compared with the picture
# a headless run of the same steps (a scripted player on the game clock)
# drew at that moment: the same layout, the frame letterboxed in the window.
# The sound the display layer's file driver played (SDL_AUDIODRIVER=disk)
# is compared with the game's WAV sink: the same length and loudness.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
for tool in Xvfb xdotool xwd ffmpeg sox; do
  command -v "$tool" >/dev/null || { echo "window play: $tool is missing (scripts/deps installs it)"; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid="" game_pid=""
cleanup() {
  [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
log="$work/game.log"
# ZANVIL_KEEP_FAILED=<folder> keeps the run's pictures and logs there when it fails.
fail() {
  [[ -n ${ZANVIL_KEEP_FAILED:-} && -d $work ]] && cp -r "$work" "$ZANVIL_KEEP_FAILED"
  [[ -f $log ]] && tail -n 40 "$log"
  echo "window play: $1"
  exit 1
}

# The frame is drawn at the headless run's size, so that both show the
# same layout; the 1280 x 720 window shows it 960 x 720 between bars of 160.
frame_w=1024 frame_h=768 win_w=1280 win_h=720 bar=160
# Window pixel of a frame pixel (the frame is scaled by 720 / 768).
wx() { echo $((bar + $1 * win_h / frame_h)); }
wy() { echo $(($1 * win_h / frame_h)); }

# The headless run first: the same steps as a scripted player, its picture
# taken once the ramp is placed.
cat >"$work/place.txt" <<'EOF'
0 mouse move 512 384
3.0 mouse click 0
3.5 mouse click 0
EOF
ZANVIL_INPUT_SCRIPT="$work/place.txt" ZANVIL_QUIT_AFTER_MS=12960 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$work/headless.tga" "$here/play_demo.sh" "$game" "$demo" >"$work/headless.log" 2>&1
grep -q "^zanvil: the player placed Ramp_1 at (0.00, 6.05)$" "$work/headless.log" ||
  { cat "$work/headless.log"; fail "the headless run did not place the ramp"; }
[[ -s $work/headless.tga ]] || fail "the headless run drew no picture"

# A free display: the server picks the number and writes it to the pipe.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 ${win_w}x$((win_h + 80))x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# A minute: Xvfb starts in well under a second on an idle machine, in
# seconds on a loaded one.
for _ in $(seq 1 600); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
# The card, where the game draws on one, is Mesa's llvmpipe on every machine.
export LIBGL_ALWAYS_SOFTWARE=1

mkdir -m 700 "$work/run"
mkdir "$work/data" && cp -r "$demo/." "$work/data/" || fail "the demo data could not be copied"
(
  cd "$work/data" || exit 2
  exec env XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine" \
    XDG_DATA_HOME="$work/saves" ZANVIL_LEVEL=Theme_Park ZANVIL_PUZZLE=Theme_Park_Puzzle \
    ZANVIL_SKIP_PROFILES_MENU=1 ZANVIL_SKIP_WELCOME=1 ZANVIL_RESOLUTION=${frame_w}x$frame_h \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" ZANVIL_AUDIO_WAV="$work/sink.wav" \
    PRINT_CHANNEL=print_ch_std "$game"
) >"$log" 2>&1 &
game_pid=$!

# Waits until a line of the game's log matches (a basic regular expression).
wait_log() {  # <pattern> <what>
  for _ in $(seq 1 1200); do
    grep -q "$1" "$log" && return 0
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for $2"
    sleep 0.1
  done
  fail "no $2 in the game's log"
}
# The window's picture now, as a TGA the probe reads.
window=""
shoot() {  # <name>
  xwd -silent -id "$window" >"$work/$1.xwd" 2>/dev/null &&
    ffmpeg -loglevel error -y -i "$work/$1.xwd" -rle 0 -pix_fmt bgr24 "$work/$1.tga" 2>/dev/null
}
# Waits until the window shows enough pixels of a colour inside a box.
wait_shown() {  # <rrggbb> <least count> <x0 y0 x1 y1> <what>
  local n
  for _ in $(seq 1 600); do
    if shoot poll; then
      read -r n _ <<<"$("$probe" "$work/poll.tga" "$1" 24 $3)"
      ((n >= $2)) && return 0
    fi
    kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for $4"
    sleep 0.2
  done
  fail "the window never showed $4"
}
click_at() {  # <frame x> <frame y>
  xdotool mousemove --window "$window" "$(wx "$1")" "$(wy "$2")" click 1
}

# The window opens after the game's start-up, which on a loaded machine can
# take as long as any later step: the same two minutes as the log's waits.
for _ in $(seq 1 1200); do
  window="$(xdotool search --name '^Zanvil' 2>"$work/search.err" | head -n1)"
  [[ -n $window ]] && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended before its window opened"
  sleep 0.1
done
if [[ -z $window ]]; then
  # What the screen holds instead, for whoever reads the failure.
  echo "window play: the windows on $DISPLAY:"
  for id in $(xdotool search --name '.*' 2>/dev/null); do echo "  $id \"$(xdotool getwindowname "$id" 2>&1)\""; done
  cat "$work/search.err"
  fail "the game's window never opened"
fi
read -r w h <<<"$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')"
[[ "$w $h" == "$win_w $win_h" ]] || fail "the window is ${w}x$h, not ${win_w}x$win_h"
xdotool windowfocus --sync "$window"
# The start reports what draws the frames: the graphics card (llvmpipe on
# the virtual screen) unless the rasteriser is asked for.
if [[ ${ZANVIL_DEVICE:-} == software ]]; then
  wait_log "^zanvil: the frames are drawn by the software rasteriser (asked for by ZANVIL_DEVICE)" "the device report"
else
  wait_log "^zanvil: the frames are drawn by the graphics card" "the device report"
fi

# The stage is 800 x 450 in the middle of the frame's width and height:
# a stage point (x, y) is at (x * 1.28, y * 1.7067) of the 1024 x 768 frame.
# The title's "Press start" (stage 300,330-500,380, orange).
title_box="$(wx 384) $(wy 563) $(wx 640) $(wy 648)"
wait_shown e0a020 10000 "$title_box" "the title's start button"
click_at 512 605
# The loading screen's Proceed (stage 600,360-740,400) shows once the level
# is in. The start button is drawn a little before its movie takes a press;
# on a busy machine the click can come in between, so while the title still
# shows its button after a while the click is made again.
proceed_box="$(wx 768) $(wy 614) $(wx 947) $(wy 682)"
proceed_seen=0
for poll in $(seq 1 600); do
  if shoot poll; then
    read -r n _ <<<"$("$probe" "$work/poll.tga" e0a020 24 $proceed_box)"
    if ((n >= 5000)); then
      proceed_seen=1
      break
    fi
    if ((poll % 25 == 0)); then
      read -r n _ <<<"$("$probe" "$work/poll.tga" e0a020 24 $title_box)"
      ((n >= 10000)) && click_at 512 605
    fi
  fi
  kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for the loading screen's Proceed"
  sleep 0.2
done
((proceed_seen)) || fail "the window never showed the loading screen's Proceed"
click_at 857 648
wait_log "^zanvil: loading screen: proceed pressed$" "press of Proceed"
# The puzzle start screen's OK (stage 320,210-480,260, green).
wait_log "^zanvil: puzzle start screen shown" "puzzle start screen"
wait_shown 208040 5000 "$(wx 410) $(wy 358) $(wx 614) $(wy 443)" "the puzzle start screen's OK"
click_at 512 401
wait_log "^zanvil: puzzle start screen: OK$" "press of OK"
# In building: a click takes the kit's ramp to the placement pointer, in the
# middle of the yard, and a second click places it there.
wait_shown 208040 2500 "$(wx 900) $(wy 640) $(wx 1023) $(wy 720)" "the HUD's Play button"
click_at 512 384
# The HUD names the tool once the ramp is in the pointer.
wait_shown ffffff 300 "$(wx 100) $(wy 730) $(wx 330) $(wy 762)" "the ramp's tool in the HUD"
click_at 512 384
wait_log "^zanvil: the player placed Ramp_1 at (0.00, 6.05)$" "placed ramp"
shoot placed || fail "xwd could not capture the window"
# The log's line comes with the update that places the ramp; on a busy
# machine the window can still show a frame or two from before it (the
# ramp's preview at the pointer), so the picture is taken again until the
# ramp stands where the headless frame has it, or half a minute went by (a
# loaded machine's window can lag the log by seconds).
# The ramp shows lit while the pointer's hover reaches it and in its own
# colour otherwise (the hover follows the wall clock); either will do.
ramp_colour=ffb8a0
ramp_settled() {
  local n x0 y0 x1 y1 hx0 hy0 hx1 hy1 colour
  read -r n hx0 hy0 hx1 hy1 <<<"$("$probe" "$work/headless.tga" 7f1a10 30 0 60 1023 300)"
  for colour in ffb8a0 7f1a10; do
    read -r n x0 y0 x1 y1 <<<"$("$probe" "$work/placed.tga" $colour 30 "$(wx 0)" "$(wy 60)" "$(wx 1023)" "$(wy 300)")"
    ((n > 200)) || continue
    ramp_colour=$colour
    near "$y1" "$(wy "$hy1")" && near "$x1" "$(wx "$hx1")" && return 0
  done
  return 1
}

# The same moment in both: each fact's box in the headless frame, scaled
# and moved as the window shows the frame, is the box the window shows
# (to 3 pixels: the scaling's rounding). Where they differ, and why:
# - the ramp under the pointer may be lit in the window: the real mouse
#   rests on it, while the scripted one only moved before the ramp came;
# - the sky: a run that draws every frame's pixels from the start (as the
#   window does) shows the painting's target over the sky;
# - the particles of the level's effect and the coverflow tab's slide
#   follow the wall clock in the window and the game clock headless.
near() { (($1 - $2 <= 3 && $2 - $1 <= 3)); }
same_place() {  # <what> <headless colour> <window colour> <tolerance> <frame box x0 y0 x1 y1>
  local what="$1" n hx0 hy0 hx1 hy1 m x0 y0 x1 y1
  read -r n hx0 hy0 hx1 hy1 <<<"$("$probe" "$work/headless.tga" "$2" "$4" $5 $6 $7 $8)"
  ((n > 200)) || fail "the headless picture shows no $what ($n pixels)"
  read -r m x0 y0 x1 y1 <<<"$("$probe" "$work/placed.tga" "$3" "$4" "$(wx "$5")" "$(wy "$6")" "$(wx "$7")" "$(wy "$8")")"
  ((m > 200)) || fail "the window shows no $what ($m pixels)"
  for pair in "$x0 $(wx "$hx0")" "$y0 $(wy "$hy0")" "$x1 $(wx "$hx1")" "$y1 $(wy "$hy1")"; do
    near $pair || fail "the $what is at $x0,$y0-$x1,$y1 in the window, $hx0,$hy0-$hx1,$hy1 in the frame"
  done
  echo "window play: the $what: $hx0,$hy0-$hx1,$hy1 in the frame, $x0,$y0-$x1,$y1 in the window"
}
for _ in $(seq 1 120); do
  ramp_settled && break
  sleep 0.25
  shoot placed || fail "xwd could not capture the window"
done
same_place "placed ramp" 7f1a10 "$ramp_colour" 30 0 60 1023 300
same_place "Play button" 208040 208040 24 800 600 1023 767
same_place "objective's label" 80c0ff 80c0ff 40 0 0 300 50
# The bars beside the letterboxed frame are black.
for box in "0 0 159 719" "1120 0 1279 719"; do
  read -r n _ <<<"$("$probe" "$work/placed.tga" 000000 0 $box)"
  ((n == 115200)) || fail "the bar at $box is not all black ($n black pixels)"
done

# Play with the HUD's button; a quick tap of Space stops it, as a person
# taps it (quick input is queued, so a tap shorter than a frame counts).
click_at 960 680
wait_log "^zanvil: play$" "start of play"
xdotool key space
wait_log "^zanvil: stop after" "stop of play"

# Ctrl+C in a terminal asks as the window's close button does: the quit
# question, whose "Yes" ends the game.
kill -INT "$game_pid"
for _ in $(seq 1 600); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && fail "the game did not quit after Ctrl+C"
wait "$game_pid"
code=$?
game_pid=""
[[ $code -eq 1 ]] || fail "exit code $code, expected 1 (a normal quit)"
grep -q "^zanvil: quit: the quit sequence has faded out; the game quits$" "$log" ||
  fail "the game did not go through its quit sequence"

# The sound: the device plays the sink's mix in real time, and waits in
# silence whenever the game falls behind the wall clock (a slow build, a
# loaded machine), which the sink, kept in game time, never holds. With the
# silent frames taken out of both, the device played the sink's frames in
# order, short only of what device_sound.py allows (what its queue still
# held at the quit, and the runs it let go of when the game fed it a late
# frame's sound at once), and sox finds the same loudness in both. The
# length is device_sound.py's to judge, frame by frame: a fixed margin here
# (it was 0.2 s) failed runs that left 10487 frames, 0.22 s, in the queue.
python3 "$here/device_sound.py" wall "$work/device.raw" "$work/sink.wav" "$work/device.sounding" "$work/sink.sounding" ||
  fail "the sound device did not play the sink's sound"
# A statistic's overall value: the first number after its name.
stat() {  # <sounding frames> <name of the statistic>
  sox -t raw -r 48000 -e signed -b 16 -c 2 "$1" -n stats 2>&1 |
    awk -v name="$2" 'index($0, name) == 1 {print $(split(name, w, " ") + 1)}'
}
read -r dev_len sink_len dev_rms sink_rms <<<"$(stat "$work/device.sounding" "Length s") $(stat "$work/sink.sounding" "Length s") \
  $(stat "$work/device.sounding" "RMS lev dB") $(stat "$work/sink.sounding" "RMS lev dB")"
awk -v a="$dev_len" -v b="$sink_len" -v x="$dev_rms" -v y="$sink_rms" \
  'BEGIN { exit !(b > 1 && a <= b && x - y <= 0.5 && y - x <= 0.5) }' ||
  fail "the device's sound ($dev_len s at $dev_rms dB) is not the sink's ($sink_len s at $sink_rms dB)"
echo "window play: sound: the device's $dev_len s at $dev_rms dB RMS, the sink's $sink_len s at $sink_rms dB"
echo "window play: the title, the loading screen and the puzzle start clicked, the ramp placed, played and stopped, Ctrl+C quit"
