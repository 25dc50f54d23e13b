#!/usr/bin/env bash
# Usage: profile_stats_test.sh <path of the game program> <demo data folder>
# The profile statistics that follow the hub's level start (hub.txt's
# player up to there): a click on their panel beside OK must reach neither
# the box nor Home's level behind it, and Escape closes them, after which
# Theme Park loads. Without the Escape the box stays (the control run), and
# the loading screen's Proceed the player then waits for never shows.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$1" demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log"; echo "profile statistics: $1"; exit 1; }
run() {  # <name> <exit code> <lines after the statistics show...>
  local name="$1" expected="$2"
  shift 2
  { awk '$1 ~ /^[0-9.]+$/ && $1 < 8.4' "$demo/hub.txt"; echo "8.4 see event_ok"; printf '%s\n' "$@"; } >"$work/$name.txt"
  env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=40000 \
    ZANVIL_INPUT_SCRIPT="$work/$name.txt" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq $expected ]] || fail "$name: exit code $code, expected $expected"
}
# The panel beside OK is at (352, 371) of the 640 x 480 client area.
run escape 1 "8.6 mouse to 352 371" "8.8 mouse click 0" "9.2 key tap escape" "9.8 click proceed"
grep -q "placed\|the placement" <(grep -v "objects placed\|summary:" "$work/log") &&
  fail "the click beside OK reached the level"
grep -q "^zanvil: hub: entering the level Theme_Park" "$work/log" || fail "Escape did not close the statistics"
# The loading screen's Proceed never shows behind the box: the run ends
# with the script's stall (3), naming that click.
run control 3 "8.6 mouse to 352 371" "8.8 mouse click 0" "9.8 click proceed"
grep -q "^zanvil: hub: entering the level Theme_Park" "$work/log" && fail "the statistics closed without Escape"
grep -Eq "^zanvil: input script line [0-9]+ \(click proceed\) never came true" "$work/log" ||
  fail "the control run's Proceed was not told as never shown"
echo "profile statistics: a click beside OK stayed in the box; Escape closed it"
