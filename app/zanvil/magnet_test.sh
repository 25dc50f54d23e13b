#!/usr/bin/env bash
# Usage: magnet_test.sh <path of the game program> <demo data folder>
# The scripted player of magnet.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu and the coverflow it takes the magnet
# mode's lamp, lowers the placement pointer until the ray from the camera
# meets the shelf's top behind the building plane and sticks two lamps
# there, which completes the level's creative chain; then it switches the
# weather and the music. The level's music carries a beat (the demo bank's
# tempo), which the dynamic music must follow; the save at the end must keep
# the lamps as props and bring them back.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=magnet.txt ZANVIL_QUIT_AFTER_MS=38000 ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "magnet: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
line="$(grep "^zanvil: summary: magnets: props stuck to the scenery: " "$log")" || fail "no prop was stuck"
# The shelf's top is at y 2 and runs from 4 to 40 units behind the plane.
lamps='Prop_[0-9]+ on shelf at \(-?[0-9.]+, 2\.00, -([0-9]+)\.[0-9]+\)'
[[ "$line" =~ :\ $lamps,\ $lamps$ ]] && (( BASH_REMATCH[1] >= 4 && BASH_REMATCH[1] < 40 )) ||
  fail "two lamps are not on the shelf's top: $line"
grep -q "^zanvil: summary: creative chains: 1 link and 1 chain completed; sparks: ChainSpark0; messages: \$GUI_ZANVIL_CHAINS_ALL_COMPLETE$" "$log" ||
  fail "the creative chain was not completed"
grep -q "^zanvil: summary: world modes: the player chose weather Fountains, music SlowTune$" "$log" ||
  fail "the weather and the music were not both switched"
beats="$(grep "^zanvil: summary: dynamic music: " "$log")" || fail "no word on the dynamic music"
[[ "$beats" =~ music:\ ([0-9]+)\ beats ]] && (( BASH_REMATCH[1] >= 20 )) ||
  fail "the dynamic music did not follow the music's beat: $beats"
grep -q "^zanvil: summary: the level restarted from that save with 2 placed objects: every object came back$" "$log" ||
  fail "the save did not bring the lamps back (and only them)"
echo "magnet: $line; $beats"
