#!/usr/bin/env bash
# Usage: single_instance_test.sh <path of the game program> <demo data folder>
set -euo pipefail
game="$1"
demo="$2"
work="$(mktemp -d)"
first=""
cleanup() {
  if [[ -n "$first" ]]; then kill "$first" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The game starts only on its data.
cp -r "$demo/." "$work/"
cd "$work"
lock="$XDG_RUNTIME_DIR/zanvil-window-ZanvilMainWndClass.lock"

# The first game is ended by the test; its own quit is only a backstop,
# far beyond what a loaded machine takes for the steps below (a quit after
# a minute could come before the second start had finished).
ZANVIL_QUIT_AFTER_MS=600000 "$game" >"$work/first.log" 2>&1 &
first=$!
# Ready once the first game holds its window's lock: seconds, or up to two
# minutes on a loaded machine.
held=0
for _ in $(seq 1 2400); do
  if [[ -e "$lock" ]] && ! flock -n "$lock" true; then held=1; break; fi
  if ! kill -0 "$first" 2>/dev/null; then echo "first game ended early"; cat "$work/first.log"; exit 1; fi
  sleep 0.05
done
((held)) || { echo "the first game never took its window's lock"; cat "$work/first.log"; exit 1; }

set +e
ZANVIL_QUIT_AFTER_MS=60000 timeout 120 "$game" >"$work/second.log" 2>&1
second=$?
set -e
echo "second start: exit code $second"
[[ $second -eq 0 ]] || { cat "$work/second.log"; exit 1; }
# It says why, in one line, and starts nothing.
[[ "$(cat "$work/second.log")" == "zanvil: another copy of the game is already running; this one ends (exit code 0)" ]] ||
  { echo "second start printed:"; cat "$work/second.log"; exit 1; }

# The first game must still run, undisturbed. Killing it leaves its lock
# file behind, as a crash would.
kill -0 "$first"
kill -TERM "$first"
wait "$first" || true
first=""

set +e
ZANVIL_QUIT_AFTER_MS=200 timeout 60 "$game" >"$work/third.log" 2>&1
third=$?
set -e
echo "start after the first ended: exit code $third"
[[ $third -eq 1 ]] || { cat "$work/third.log"; exit 1; }
