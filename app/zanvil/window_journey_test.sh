#!/usr/bin/env bash
# Usage: window_journey_test.sh <path of the game program> <demo data folder> <tga_probe>
# A new player's whole way in a real window on a virtual X screen (Xvfb),
# with real X events (xdotool) and no scripted player, on the wall clock:
# the title; the profiles menu, where the first slot is clicked and the
# name typed and confirmed with the name entry's drawn Done; Home's loading
# screen and its hub, whose door to Theme Park is clicked; the level start
# and the profile statistics (a click beside their OK must not reach the
# level, and Escape closes them); Theme Park's loading screen, its hub and
# the puzzle's cog; the puzzle's start screen and brief. The kit's drawer
# is opened with a click on its tab, its ramp chosen and placed with the
# mouse alone: the object follows the pointer and lands where the pointer
# is. Then the radial menu's doors (the puzzle brief, giving the building
# back), the HUD's Play, the results, and last the window's close button on
# the results: the game must end within 10 s through its quit sequence,
# with its save written and read back.
#
# Every step waits for what the window shows (its picture, xwd) or the
# game's log says, never for a fixed time. ZANVIL_KEEP_PICTURES=<folder>
# keeps the pictures of the loading screen with its Proceed and of the
# ramp under the mouse there, as a ghost before the click and placed after.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
for tool in Xvfb xdotool xwd ffmpeg; do
  command -v "$tool" >/dev/null || { echo "window journey: $tool is missing (scripts/deps installs it)"; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid="" game_pid=""
cleanup() {
  # ZANVIL_KEEP_LOG=<file> keeps the game's log of the run, however it ended.
  [[ -n ${ZANVIL_KEEP_LOG:-} && -f $work/game.log ]] && cp "$work/game.log" "$ZANVIL_KEEP_LOG"
  [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
log="$work/game.log"
fail() {
  [[ -n ${ZANVIL_KEEP_FAILED:-} && -d $work ]] && cp -r "$work" "$ZANVIL_KEEP_FAILED"
  [[ -f $log ]] && tail -n 40 "$log"
  echo "window journey: $1"
  exit 1
}
step() { echo "window journey: $*"; }

# The 1024 x 768 frame is shown 960 x 720 in the 1280 x 720 window, between
# bars of 160; the 800 x 450 stage of the movies fills the frame. A stage
# point (x, y) is at (160 + 1.2 x, 1.6 y) of the window.
frame_w=1024 frame_h=768 win_w=1280 win_h=720
sx() { awk -v x="$1" 'BEGIN { printf "%d", 160 + 1.2 * x }'; }
sy() { awk -v y="$1" 'BEGIN { printf "%d", 1.6 * y }'; }
# The window box of a stage box.
sbox() { echo "$(sx "$1") $(sy "$2") $(sx "$3") $(sy "$4")"; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 ${win_w}x$((win_h + 80))x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 600); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
export LIBGL_ALWAYS_SOFTWARE=1

# A fresh player: no saves, no level named (the game starts in Home's hub
# after the profiles menu), offline.
mkdir -m 700 "$work/run"
mkdir "$work/data" && cp -r "$demo/." "$work/data/" || fail "the demo data could not be copied"
(
  cd "$work/data" || exit 2
  exec env -u ZANVIL_INPUT_SCRIPT -u ZANVIL_MOVIE_SCRIPT XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
    XDG_CONFIG_DIRS="$work/machine" XDG_DATA_HOME="$work/saves" ZANVIL_LEVEL= ZANVIL_SKIP_WELCOME=1 \
    ZANVIL_RESOLUTION=${frame_w}x$frame_h SDL_AUDIODRIVER=dummy PRINT_CHANNEL=print_ch_std \
    ZANVIL_DRAWN_TEXTS="$work/texts" "$game"
) >"$log" 2>&1 &
game_pid=$!

alive() { kill -0 "$game_pid" 2>/dev/null || fail "the game ended while waiting for $1"; }
# Waits until a line of the game's log matches (a basic regular expression);
# `since` lines of the log are passed over (what an earlier step saw).
wait_log() {  # <pattern> <what> [<lines to pass over>]
  for _ in $(seq 1 1800); do
    tail -n +"$((${3:-0} + 1))" "$log" | grep -q "$1" && return 0
    alive "$2"
    sleep 0.1
  done
  fail "no $2 in the game's log"
}
lines() { wc -l <"$log"; }
window=""
shoot() {  # <name>
  xwd -silent -id "$window" >"$work/$1.xwd" 2>/dev/null &&
    ffmpeg -loglevel error -y -i "$work/$1.xwd" -rle 0 -pix_fmt bgr24 "$work/$1.tga" 2>/dev/null
}
# The count of pixels of a colour (to a tolerance) in a window box of the
# last picture, and that box's bounds.
count() {  # <picture> <rrggbb> <tolerance> <x0 y0 x1 y1>
  "$probe" "$work/$1.tga" "$2" "$3" $4
}
wait_shown() {  # <rrggbb> <least count> <window box> <what>
  local n
  for _ in $(seq 1 900); do
    if shoot poll; then
      read -r n _ <<<"$(count poll "$1" 24 "$3")"
      ((n >= $2)) && return 0
    fi
    alive "$4"
    sleep 0.2
  done
  fail "the window never showed $4"
}
wait_gone() {  # <rrggbb> <count below which it is gone> <window box> <what>
  local n
  for _ in $(seq 1 300); do
    if shoot poll; then
      read -r n _ <<<"$(count poll "$1" 24 "$3")"
      ((n < $2)) && return 0
    fi
    alive "$4 to go"
    sleep 0.2
  done
  fail "$4 stayed in the window"
}
click_stage() {  # <stage x> <stage y>
  xdotool mousemove --window "$window" "$(sx "$1")" "$(sy "$2")" click 1
}
keep_picture() {  # <name>
  [[ -n ${ZANVIL_KEEP_PICTURES:-} ]] || return 0
  mkdir -p "$ZANVIL_KEEP_PICTURES" && ffmpeg -loglevel error -y -i "$work/$1.tga" "$ZANVIL_KEEP_PICTURES/$1.png"
}

# The window's close button (a WM_DELETE_WINDOW message, as a window
# manager sends it): the game must end within 10 s through its quit
# sequence with its normal exit code, its save written with the profile
# made in the profiles menu and, when a level is named, that level's look.
close_and_check() {  # <screen> [<level in the save>]
  python3 "$here/close_window.py" "$window" || fail "the window could not be asked to close on $1"
  local closed_at ended_after code look
  closed_at=$(date +%s%N)
  # The 10 s are judged on the game's clock, which keeps to the wall clock
  # while the machine keeps up; a loaded one may take longer to run the
  # same updates and hand back the memory, so the wall clock only catches a
  # game that never ends.
  for _ in $(seq 1 1200); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  ended_after=$((($(date +%s%N) - closed_at) / 100000000))
  kill -0 "$game_pid" 2>/dev/null && fail "the game still ran 2 min after its window was closed on $1"
  wait "$game_pid"
  code=$?
  game_pid=""
  ((code == 1)) || fail "exit code $code after the window's close on $1, expected 1 (a normal quit)"
  local closed ended
  closed="$(sed -n 's/^zanvil: quit: the window was closed at game update \([0-9]*\)$/\1/p' "$log" | head -n1)"
  ended="$(sed -n 's/^zanvil: summary: \([0-9]*\) game updates of 40 ms.*/\1/p' "$log" | tail -n1)"
  [[ -n $closed && -n $ended ]] || fail "the log does not say when the window closed on $1 and the game ended"
  (((ended - closed) * 40 <= 10000)) ||
    fail "the game ended $(((ended - closed) * 40)) ms of game time after the window's close on $1"
  grep -q "^zanvil: quit: the quit sequence has faded out; the game quits$" "$log" ||
    fail "the game did not end through its quit sequence on $1"
  grep -q 'zanvil: summary: profiles menu: shown; the player created the profile "kim"' "$log" ||
    fail "the profile kim was not made in the profiles menu"
  local entry="$work/saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"
  [[ -s $entry ]] || fail "no save was written on closing $1"
  if [[ -n ${2:-} ]]; then
    look="$(python3 "$here/read_save.py" "$entry" "$2")" || fail "the save could not be read back"
    [[ $look == theme=DemoTheme* ]] || fail "the save does not hold $2 ($look)"
  fi
  step "the window closed on $1: the game ended $(((ended - closed) * 40)) ms of game time later ($((ended_after / 10)).$((ended_after % 10)) s on the wall clock) with its save written"
  exit 0
}

for _ in $(seq 1 1200); do
  window="$(xdotool search --name '^Zanvil' 2>/dev/null | head -n1)"
  [[ -n $window ]] && break
  alive "its window"
  sleep 0.1
done
[[ -n $window ]] || fail "the game's window never opened"
xdotool windowfocus --sync "$window"

# The title: its start button (stage 300,330-500,380, orange) takes a click
# once drawn.
wait_shown e0a020 10000 "$(sbox 300 330 500 380)" "the title's start button"
click_stage 400 355
step "title clicked"

# The profiles menu: the first slot's panel (stage 60,110-280,300), clicked
# as soon as it is drawn, even while the menu still settles; the slot is
# empty, so the name entry opens, where the name is typed and the entry's
# drawn Done (stage 540,340-590,370) confirms it.
wait_shown 2e4a66 20000 "$(sbox 60 110 280 300)" "the profiles menu's first slot"
click_stage 170 205
wait_shown 306040 1500 "$(sbox 540 340 590 370)" "the name entry's Done"
xdotool type --delay 150 kim
click_stage 565 355
step "the name kim typed and Done clicked"

# Home's loading screen: Proceed (stage 600,360-740,400) once Home is in.
proceed_box="$(sbox 600 360 740 400)"
wait_shown e0a020 5000 "$proceed_box" "Home's loading screen's Proceed"
since=$(lines)
click_stage 670 380

# Home's hub: the door to Theme Park is an icon at about stage (514, 83),
# clicked once: the level start screen (its OK at stage 320,320-480,366).
# The click comes as soon as the loading screen has gone, as a person's
# does: the hub keeps it until it can take it.
wait_log "^zanvil: the loading screen closed" "Home's hub" "$since"
click_stage 514 83
wait_shown 208040 5000 "$(sbox 320 320 480 366)" "the level start screen's OK"
click_stage 400 343
step "the door to Theme Park taken"

# The profile statistics: a click beside their OK (on the box's own panel)
# goes nowhere, and Escape closes them.
wait_shown 208040 3000 "$(sbox 500 330 620 366)" "the profile statistics' OK"
since=$(lines)
click_stage 440 348
# A quick tap, as a person's: the game keeps a key shorter than its update,
# and the box keeps a press made while the profile is still being saved.
# The game takes the click before the key (input keeps its order), so once
# the box is closed the click has had its chance to reach the level.
xdotool key --window "$window" Escape
wait_log "hub: going home after the profile statistics\|hub: entering the level Theme_Park" "the statistics closed by Escape" "$since"
tail -n +"$((since + 1))" "$log" | grep -q "placed\|the placement" && fail "a click beside the statistics' OK reached the level"
step "the profile statistics closed with Escape"

# Theme Park's loading screen: its Proceed shows once the level is in.
wait_shown e0a020 5000 "$proceed_box" "Theme Park's loading screen's Proceed"
shoot theme_park_loading
keep_picture theme_park_loading
since=$(lines)
click_stage 670 380

# Theme Park's hub: the puzzle's cog at about stage (231, 122); its start
# screen's OK (stage 320,210-480,260), then its brief, closed with Enter
# once its prompt shows.
wait_log "^zanvil: the loading screen closed" "Theme Park's hub" "$since"
click_stage 231 122
wait_log "^zanvil: hub: the cog of the puzzle Theme_Park_Puzzle is picked" "the puzzle's cog picked"
wait_shown 208040 5000 "$(sbox 320 210 480 260)" "the puzzle start screen's OK"
click_stage 400 235
wait_log "^zanvil: puzzle start screen: OK$" "the puzzle started"
wait_log "^zanvil: puzzle brief prompt shown$" "the brief's prompt"
xdotool key --window "$window" Return
wait_log "^zanvil: puzzle brief at the start closed$" "the brief closed"
step "the puzzle started"

# Placing by mouse: a click in the yard takes the kit's first object (the
# ramp, as the drawer lists it first) into the pointer; a click on the
# drawer's tab below opens the kit and must not drop the ramp behind the
# tab; the ramp's tile is chosen.
wait_shown 208040 2500 "$(sbox 625 375 800 450)" "the HUD's Play button"
since=$(lines)
click_stage 400 225
# The HUD's tool line reads "none chosen" until then, and names the object
# (a longer line, reaching past window x 470) once it is in the pointer;
# the HUD's words name it.
x1=0
for _ in $(seq 1 300); do
  shoot poll && read -r n _ _ x1 _ <<<"$(count poll ffffff 24 "$(sbox 40 425 330 450)")" && ((n > 300 && x1 >= 470)) && break
  alive "the ramp's tool in the HUD"
  sleep 0.2
done
((x1 >= 470)) || fail "the HUD never named the ramp taken into the pointer"
grep -q $'^text\tHUD.gfx\tA: place Wooden ramp$' "$work/texts" ||
  fail "the yard's click did not take the kit's first object, the ramp ($(grep -m1 $'^text\tHUD.gfx\tA: place' "$work/texts"))"
click_stage 400 418
wait_log "^zanvil: the coverflow shows" "the kit's drawer" "$since"
tail -n +"$((since + 1))" "$log" | grep -q "placed Ramp" && fail "the click on the drawer's tab placed the ramp"
sleep 1
click_stage 215 369
wait_log "^zanvil: the player chose Ramp in the coverflow" "the ramp chosen" "$since"
# The ball rests just above where the ramp's foot goes: the pointer is
# moved on a little while the HUD says the place is refused, as a person
# would.
placed=0
for spot in "676 254" "678 254" "680 254" "676 255" "682 254" "684 254"; do
  read -r ramp_x ramp_y <<<"$spot"
  xdotool mousemove --window "$window" "$(sx "$ramp_x")" "$(sy "$ramp_y")"
  sleep 0.5
  # The ghost under the pointer before the click, for a person to look at.
  [[ -n ${ZANVIL_KEEP_PICTURES:-} ]] && shoot ramp_ghost && keep_picture ramp_ghost
  since=$(lines)
  xdotool click 1
  wait_log "^zanvil: the player placed Ramp_1 at \|the placement at" "the placed ramp" "$since"
  tail -n +"$((since + 1))" "$log" | grep -q "^zanvil: the player placed Ramp_1 at " && { placed=1; break; }
done
((placed)) || fail "the ramp could not be placed"
sleep 0.5
shoot ramp_placed
keep_picture ramp_placed
step "$(grep -m1 "^zanvil: the player placed Ramp_1" "$log")"
# The ramp is drawn under the pointer: its shape reaches to the pointer's
# place from the left and stands on it. The real mouse rests on it, so it
# may show lit instead of in its own colour.
for colour in 7f1a10 ffb8a0; do
  read -r n x0 _ x1 y1 <<<"$(count ramp_placed $colour 30 "$(sbox 400 100 800 350)")"
  ((n > 5000)) && break
done
px="$(sx "$ramp_x")" py="$(sy "$ramp_y")"
((n > 5000 && x0 < px && x1 >= px && x1 - px <= 40 && y1 >= py && y1 - py <= 20)) ||
  fail "the ramp is drawn at x $x0-$x1 to y $y1 ($n pixels), not under the pointer at ($px, $py)"

# The radial menu's doors: Escape opens it, its centre (stage 400,225)
# turns to the help page, whose east button (stage 520,225) opens the
# puzzle's brief while the level's tutorial runs, or the placing mode's
# help once it is over (the page's layout follows the tutorial, and how
# far it got depends on how fast the player clicked through the hub).
# Either is a panel of the help page; Enter closes it. The mode's help
# hands back to the help page, which Escape closes as a person would;
# then building goes on.
xdotool key --window "$window" Escape
wait_shown 207050 2000 "$(sbox 365 195 435 255)" "the radial menu's centre"
click_stage 400 225
sleep 1
click_stage 520 225
wait_shown 182838 40000 "$(sbox 200 90 600 340)" "the help page's panel from the radial menu"
# Enter, as soon as the panel is drawn, closes it (either panel keeps an
# early press).
xdotool key --window "$window" Return
wait_gone 182838 40000 "$(sbox 200 90 600 340)" "the help page's panel, closed by Enter,"
# The help page comes back after the mode's help (not after the brief): one
# Escape closes it, and a second would open the menu again, so the player
# presses once and waits for its centre to go.
menu=0
for _ in $(seq 1 25); do
  sleep 0.2
  shoot poll || continue
  read -r n _ <<<"$(count poll 207050 24 "$(sbox 365 195 435 255)")"
  ((n >= 2000)) && menu=1 && break
done
if ((menu)); then
  xdotool key --window "$window" Escape
  wait_gone 207050 2000 "$(sbox 365 195 435 255)" "the help page, closed by Escape,"
fi
step "the radial menu's help panel opened and closed"

# Play with the HUD's button (stage 712,382-788,416 shows the results'
# Next where Play was); the ball rolls down the ramp onto the goal pad.
wait_shown 208040 2500 "$(sbox 625 375 800 450)" "the HUD's Play button"
since=$(lines)
click_stage 750 399
wait_log "^zanvil: play$" "the start of play" "$since"
wait_log "^zanvil: puzzle Theme_Park_Puzzle solved" "the solved puzzle" "$since"
wait_shown 208040 1500 "$(sbox 712 382 788 416)" "the results' Next"
# While the ball rolled, the button said what a press would do.
grep -q $'^text\tHUDInteractable.gfx\tStop$' "$work/texts" || fail "the HUD's button never read Stop during play"
step "the puzzle solved; the results show"

close_and_check "the results" Theme_Park
