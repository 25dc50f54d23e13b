#!/usr/bin/env bash
# Usage: tutorial_fan_test.sh <path of the game program> <demo data folder>
# The fan puzzle's tutorial on a new profile (tutorial_fan.txt): its steps
# wait for play and stop, the kit's fan held and placed, and then for the
# placed fan selected (its context menu) and turned twice over; the solve
# ends it. Every step must be reached in order and the tutorial must
# finish.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ZANVIL_PUZZLE='4_Pigs_Will_Fly_(Complete_Me_Do)' ZANVIL_INPUT_SCRIPT=tutorial_fan.txt ZANVIL_QUIT_AFTER_MS=38960 \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "tutorial (fan): $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
shown="$(sed -n 's/^zanvil: tutorial: .* shows "\$Tutorial_04_Theme_Challenge_\(.*\)"$/\1/p' "$log" | tr '\n' ' ')"
[[ "$shown" == "01 02 03 04 04a 05 " ]] || fail "the steps' texts came as: $shown"
grep -q "^zanvil: tutorial: ThemePark4 finished$" "$log" || fail "the tutorial did not finish"
grep -q '^zanvil: summary: tutorial ThemePark4 shown: 6 texts (the last \$Tutorial_04_Theme_Challenge_05); steps reached 1 2 3 4 5 6 7; finished$' \
  "$log" || fail "not every step was reached: $(grep 'summary: tutorial ThemePark4' "$log")"
grep -q "zanvil: puzzle 4_Pigs_Will_Fly_(Complete_Me_Do) solved" "$log" || fail "the puzzle was not solved"
grep "summary: tutorial ThemePark4" "$log"
