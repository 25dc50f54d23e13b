#!/usr/bin/env bash
# Usage: radial_mode_page_test.sh <path of the game program> <demo data folder>
# The scripted player of paint_help.txt presses F1 while building, and again
# once the paint mode is current: the radial menu opens on its help page the
# first time and on the mode's page the second.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
fail() { cat "$log"; echo "radial mode page: $1"; exit 1; }
ZANVIL_LEVEL=Theme_Park ZANVIL_INPUT_SCRIPT=paint_help.txt ZANVIL_QUIT_AFTER_MS=23000 ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
pages="$(sed -n 's/^zanvil: radial menu: open on its \(.*\) page$/\1/p' "$log" | paste -sd, -)"
[[ "$pages" == "help,main,paint group,mode information" ]] ||
  fail "F1 opened the pages \"$pages\", expected help before the paint mode and the mode's page in it"
echo "radial mode page: F1 opened $pages"
