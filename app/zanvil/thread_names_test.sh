#!/usr/bin/env bash
# Usage: thread_names_test.sh <path of the game program> <demo data folder>
# The game's workers carry the names the game gives them, as the system's
# task list (and a debugger) shows them, cut to the 15 bytes it keeps: the
# movie player's decoder and the job threads it starts.
set -euo pipefail
game="$(realpath "$1")"
demo="$2"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp -r "$demo/." "$work/"
cd "$work"
# The test ends the game; its own quit is a backstop past the wait below,
# which a loaded machine may need whole.
ZANVIL_QUIT_AFTER_MS=600000 "$game" >"$work/game.log" 2>&1 &
pid=$!
names=""
for _ in $(seq 1 2400); do
  kill -0 "$pid" 2>/dev/null || { cat "$work/game.log"; echo "the game ended before its workers ran"; exit 1; }
  names="$(cat /proc/"$pid"/task/*/comm 2>/dev/null | sort)"
  if grep -qx "MoviePlayer2 De" <<<"$names" && [[ $(grep -cx "Job Manager - J" <<<"$names") -ge 3 ]]; then
    echo "thread names: $(uniq -c <<<"$names" | tr -s ' ' | paste -sd,)"
    exit 0
  fi
  sleep 0.05
done
echo "the workers were never named; the task list shows:"
echo "$names"
exit 1
