#!/usr/bin/env bash
# Usage: missing_config_test.sh <path of the game program> <demo data folder>
# Without "Game.cfg" among its data, asked for a level the game does not
# have, or given a switch it cannot use, the game must end as a failed start
# (exit code 2) and say why; with the demo data it must quit normally (1).
# A scripted run whose script waits for something the game never announces,
# or clicks a button the game has not drawn in 10 s, must not pass as a
# normal quit: it ends with 3 and names the line.
set -euo pipefail
game="$1"
demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/data"
cp -r "$demo/." "$work/data/"
cd "$work/data"

set +e
ZANVIL_QUIT_AFTER_MS=200 PRINT_CHANNEL=print_ch_std timeout 60 "$game" >"$work/good.log" 2>&1
good=$?
ZANVIL_LEVEL=home ZANVIL_QUIT_AFTER_MS=200 timeout 60 "$game" >"$work/level.log" 2>&1
level=$?
printf '0 mouse move 1 1\n0.1 wait never_announced\n0.2 key tap space\n' >"$work/stall.txt"
ZANVIL_INPUT_SCRIPT="$work/stall.txt" ZANVIL_QUIT_AFTER_MS=400 timeout 60 "$game" >"$work/stall.log" 2>&1
stall=$?
printf '0 mouse move 1 1\n0.1 click "No Such Button"\n' >"$work/click.txt"
ZANVIL_INPUT_SCRIPT="$work/click.txt" ZANVIL_QUIT_AFTER_MS=11000 timeout 120 "$game" >"$work/click.log" 2>&1
click=$?
ZANVIL_QUIT_AFTER_MS=abc timeout 60 "$game" >"$work/switch.log" 2>&1
switch=$?
rm data.big
ZANVIL_QUIT_AFTER_MS=200 timeout 60 "$game" >"$work/bad.log" 2>&1
bad=$?
set -e
echo "with the demo data: exit code $good; level \"home\": exit code $level; without Game.cfg: exit code $bad"
[[ $good -eq 1 ]] || { cat "$work/good.log"; exit 1; }
grep -q "zanvil: boot flow" "$work/good.log" || { cat "$work/good.log"; exit 1; }
[[ $bad -eq 2 ]] || { cat "$work/bad.log"; exit 1; }
grep -q "Game.cfg is missing" "$work/bad.log" || { cat "$work/bad.log"; exit 1; }
[[ $level -eq 2 ]] || { cat "$work/level.log"; exit 1; }
grep -q 'there is no level named "home"' "$work/level.log" || { cat "$work/level.log"; exit 1; }
# The list of levels is whole, its last and longest names among it.
grep -q '^zanvil: the levels are Home, .*, Future_World_II, Free_Zanvil$' "$work/level.log" ||
  { cat "$work/level.log"; exit 1; }
[[ $stall -eq 3 ]] || { echo "a stalled script ended with $stall"; cat "$work/stall.log"; exit 1; }
grep -q 'input script line 2 (wait never_announced) never came true; 1 step(s) after it were not played' \
  "$work/stall.log" || { cat "$work/stall.log"; exit 1; }
[[ $click -eq 3 ]] || { echo "a script clicking a button never drawn ended with $click"; cat "$work/click.log"; exit 1; }
grep -q 'input script line 2 (click no such button) never came true; 0 step(s) after it were not played' \
  "$work/click.log" || { cat "$work/click.log"; exit 1; }
[[ $switch -eq 2 ]] || { cat "$work/switch.log"; exit 1; }
grep -q 'ZANVIL_QUIT_AFTER_MS must be a whole number of milliseconds, not "abc"' "$work/switch.log" ||
  { cat "$work/switch.log"; exit 1; }
