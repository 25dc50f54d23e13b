#!/usr/bin/env bash
# Usage: same_run_test.sh <path of the game program> <demo data folder> <tga_probe>
# A scripted run is the same on any machine at any load: the demo player
# solves the puzzle twice, the second time while every core is kept busy,
# and both runs must leave the same save, byte for byte, and the same last
# picture. The picture must also be one of the yard (the floor's grey slab)
# and the save one that holds the solved puzzle, so two equally broken runs
# cannot pass. The sound is not compared: the intro movie's sound is decoded
# on the movie's own threads, and the game clock waits for its pictures but
# not for its sound, so on a loaded machine its first two seconds can come
# out with gaps; the sound must be there.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$3"
work="$(mktemp -d)"
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  load_pids=()
}
keep=0
trap 'stop_load; ((keep)) || rm -rf "$work"' EXIT
# Both runs' saves, pictures and logs stay for a look when they differ.
fail() {
  [[ -f "$work/log" ]] && cat "$work/log"
  echo "same run: $1"
  if [[ -d "$work/loaded" ]]; then
    keep=1
    echo "same run: both runs are kept in $work"
  fi
  exit 1
}
entry() { echo "$1/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"; }

# run <name>: one offline demo run with its own saves folder and picture.
run() {
  mkdir -p "$work/$1"
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=25580 ZANVIL_DEMO_SAVES="$work/$1/saves" \
    ZANVIL_SCREENSHOT="$work/$1/last.tga" ZANVIL_AUDIO_WAV="$work/$1/sound.wav" \
    "$here/play_demo.sh" "$game" "$demo" >"$work/$1/log" 2>&1
  local code=$?
  cp "$work/$1/log" "$work/log"
  [[ $code -eq 1 ]] || fail "run $1: exit code $code, expected 1"
  grep -q "zanvil: puzzle Theme_Park_Puzzle solved" "$work/$1/log" || fail "run $1: the puzzle was not solved"
  [[ -s "$(entry "$work/$1/saves")" ]] || fail "run $1: no save"
  [[ -s "$work/$1/last.tga" ]] || fail "run $1: no picture"
  [[ -s "$work/$1/sound.wav" ]] || fail "run $1: no sound"
  ! grep -q "made no progress without frames; the game clock went on" "$work/$1/log" ||
    fail "run $1: a load outlasted the game clock's hold, so the run depended on the machine's speed"
}

run quiet
floor=($("$probe" "$work/quiet/last.tga" b4b2b8 70)) || fail "the picture could not be read"
((floor[0] >= 20000)) || fail "too few floor pixels (${floor[0]}) in the picture"
peak="$(sox "$work/quiet/sound.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "the sound is silence (peak ${peak:-none})"

# Twice as many busy processes as cores: the game gets a fraction of the
# machine it had, and takes longer in real time.
for _ in $(seq 1 $((2 * $(nproc)))); do
  (while :; do :; done) &
  load_pids+=($!)
done
run loaded
stop_load

cmp "$(entry "$work/quiet/saves")" "$(entry "$work/loaded/saves")" ||
  fail "the saves differ between the quiet and the loaded run"
cmp "$work/quiet/last.tga" "$work/loaded/last.tga" || fail "the last pictures differ between the runs"
echo "same run: the save ($(stat -c %s "$(entry "$work/quiet/saves")") bytes) and the last picture" \
  "(${floor[0]} floor pixels) are the same in a quiet and a loaded run; the sound peaks at $peak"
