#!/usr/bin/env bash
# Usage: demo_run_test.sh <path of the game program> <demo data folder>
# The program as shipped plays the demo level: it must load the level with
# its objects, simulate play long enough for the contraption to move, and
# quit normally (exit code 1).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "demo run: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: level DemoYard with 14 objects" "$log" || fail "the demo level did not load whole"
line="$(grep "zanvil: summary: play started" "$log")" || fail "no play summary"
seconds="$(sed -E 's/.*, ([0-9.]+) seconds simulated.*/\1/' <<<"$line")"
moved="$(sed -E 's/.*; ([0-9]+) objects moved.*/\1/' <<<"$line")"
awk -v s="$seconds" 'BEGIN { exit !(s >= 1.0) }' || fail "only $seconds seconds simulated"
[[ $moved -ge 5 ]] || fail "only $moved objects moved"
grep -q "zanvil: quit with code 0" "$log" || fail "no quit line"
echo "demo run: $line"
