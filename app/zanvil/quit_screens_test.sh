#!/usr/bin/env bash
# Usage: quit_screens_test.sh <path of the game program> <demo data folder>
# Any screen can be quit. The demo's player (solve.txt) goes as far as one
# screen, waits until that screen's button is drawn and closes the window
# there (the title bar's close button, "window close"); on the results
# screen ("Puzzle solved") the game is sent SIGTERM and, in another run,
# SIGINT (Ctrl+C) instead. Each time the game must end through its quit
# sequence, with its normal exit code 1, and once the level was in its save
# is written and read back with the level's look. The game's own time-out
# is an hour of game time away, so a quit sequence that hangs shows as a
# run the wall-clock time-out ends (exit code 124). A signal must end the
# game within 10 s.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$1" demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && tail -30 "$work/log"; echo "quit screens: $1"; exit 1; }

# The player's lines up to (not including) a time of solve.txt.
player_until() { awk -v t="$1" '$1 ~ /^[0-9.]+$/ && $1 < t' "$demo/solve.txt"; }
check_run() {  # <name> <level in: 0|1> <exit code>
  local name="$1" in_level="$2" code="$3"
  [[ $code -eq 1 ]] || fail "$name: exit code $code, expected 1 (124: the game did not end)"
  local entry="$work/$name.saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"
  if ((in_level)); then
    [[ -s $entry ]] || fail "$name: no save was written"
    local look
    look="$(python3 "$here/read_save.py" "$entry" Theme_Park)" || fail "$name: the save could not be read back"
    [[ $look == theme=DemoTheme* ]] || fail "$name: the save does not hold the level ($look)"
  fi
}
run_closed() {  # <name> <level in: 0|1> <script lines...>
  local name="$1" in_level="$2"
  shift 2
  printf '%s\n' "$@" >"$work/$name.txt"
  ZANVIL_INPUT_SCRIPT="$work/$name.txt" ZANVIL_QUIT_AFTER_MS=3600000 ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$work/$name.saves" \
    timeout 300 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  check_run "$name" "$in_level" $?
}

# The screens the player passes on the way, each closed once it shows.
# play_demo.sh puts the title's wait and start press in front of each
# script; at the title it leaves the press out.
ZANVIL_DEMO_AT_TITLE=1 run_closed title 0 "1 window close"
run_closed loading 0 "0.5 see proceed" "0.6 window close"
run_closed puzzle_start 1 "$(player_until 0.55)" "0.55 see ok" "0.6 window close"
run_closed building 1 "$(player_until 7.3)" "7.2 see play" "7.3 window close"
run_closed results 1 "$(player_until 8)" "8 see next" "8.1 window close"
run_closed summary 1 "$(player_until 9.6)" "9.6 see back to puzzle" "9.7 window close"
run_closed radial_menu 1 "$(player_until 12.1)" "12.5 window close"

# Ctrl+C and a kill on the results screen: the player stops there, and once
# the screen has drawn its Next the game (the child of play_demo.sh's
# time-out) is sent the signal.
for signal in TERM INT; do
  name="results_$signal"
  { player_until 8; echo "8 see next"; } >"$work/$name.txt"
  ZANVIL_INPUT_SCRIPT="$work/$name.txt" ZANVIL_QUIT_AFTER_MS=3600000 ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$work/$name.saves" ZANVIL_DRAWN_TEXTS="$work/$name.texts" \
    setsid "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 1 1200); do
    grep -q $'^button\tFePuzzleResultsPO.gfx\tEvent_OnOutroEnd\tNext$' "$work/$name.texts" 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.5
  done
  grep -q $'^button\tFePuzzleResultsPO.gfx' "$work/$name.texts" 2>/dev/null || {
    kill -KILL -- "-$demo_pid" 2>/dev/null
    fail "$name: the results screen never showed"
  }
  runner="$(pgrep -P "$demo_pid" -x timeout)" || fail "$name: the game's process was not found"
  kill -"$signal" "$runner"
  ended=""
  for _ in $(seq 1 100); do
    kill -0 "$demo_pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [[ -z $ended ]]; then
    kill -KILL -- "-$demo_pid" 2>/dev/null
    fail "$name: the game was still running 10 s after SIG$signal on the results screen"
  fi
  wait "$demo_pid"
  check_run "$name" 1 $?
done
echo "quit screens: the title, the loading screen, the puzzle's start screen, building, the results, the summary and" \
  "the radial menu each closed through the quit sequence (the level's save read back); SIGTERM and" \
  "SIGINT on the results screen ended the game within 10 s"
