#!/usr/bin/env bash
# Usage: creature_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of creature.txt puts the magnet level's walking
# creature (the yard's flag on legs, its pole dark grey, its cloth dark
# pink) on the shelf's top, where it walks off sideways, to the right of
# the picture, at about 10 pixels a second; then the player moves the lamp's
# preview onto it. One run, pictures at six moments: between the first two
# (while it walks, before the lamp comes) the creature moves on; between
# the last two (3 s, after the lamp came onto it) it stays where the lamp is,
# though its walk had seconds still to go. Then the player makes the paint
# mode current: the walker is hidden with every other object of the level
# (its skin takes the hidden flag, as the render models do; its model is not
# fadeable, so it goes at the end of the objects' fade), and it is back
# once the magnet mode ends the paint mode (its cloth then in the magnet
# mode's brighter tint).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "creature: $1"; exit 1; }
shots=(24000 24900 26000 29000)
painting=34500 after=42000
ZANVIL_LEVEL=Free_Zanvil ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=creature.txt ZANVIL_QUIT_AFTER_MS=$((after + 300)) \
  ZANVIL_SCREENSHOT="$work/shot.tga" ZANVIL_SCREENSHOT_AT_MS="$(IFS=,; echo "${shots[*]},$painting,$after")" \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
# Where the creature stands: the leftmost of its pole and cloth over the
# shelf's middle (right of the chain's beam, whose particles are pink too).
declare -A at
for ms in "${shots[@]}"; do
  [[ -s "$work/shot-$ms.tga" ]] || fail "no picture at $ms ms"
  pole=($("$probe" "$work/shot-$ms.tga" 5a5a6c 24 541 240 750 330))
  cloth=($("$probe" "$work/shot-$ms.tga" 962860 48 541 240 750 284))
  x=""
  (( pole[0] > 0 )) && x=${pole[1]}
  (( cloth[0] > 0 )) && [[ -z $x || ${cloth[1]} -lt $x ]] && x=${cloth[1]}
  [[ -n $x ]] || fail "the creature is not on the picture at $ms ms"
  at[$ms]=$x
done
(( at[24900] - at[24000] >= 5 )) || fail "the creature does not walk (at x ${at[24000]}, then ${at[24900]})"
(( at[29000] - at[26000] <= 3 && at[26000] - at[29000] <= 3 )) ||
  fail "the creature walked on under the lamp (at x ${at[26000]}, then ${at[29000]})"
# The lamp's preview (pale) stands over it.
lamp=($("$probe" "$work/shot-29000.tga" fff8c0 30 300 150 750 400))
(( lamp[0] > 100 && lamp[1] <= at[29000] + 4 && lamp[3] >= at[29000] )) ||
  fail "the lamp is not where the creature stopped (lamp ${lamp[*]}, creature at x ${at[29000]})"
# Its pole and its cloth in either tint, over the shelf's right half.
walker() {
  local f="$work/shot-$1.tga" n=0 colour count
  for colour in 5a5a6c 962860 c334ac; do
    read -r count _ <<<"$("$probe" "$f" "$colour" 40 541 240 750 330)"
    n=$((n + count))
  done
  echo "$n"
}
[[ -s $work/shot-$painting.tga && -s $work/shot-$after.tga ]] || fail "no pictures of the paint mode and after it"
# The radial menu's dark panel would hide the shelf too: the picture must
# be of the paint mode itself, the menu closed.
read -r menu _ <<<"$("$probe" "$work/shot-$painting.tga" 121a30 10 256 60 768 640)"
((menu == 0)) || fail "the radial menu is still up at $painting ms ($menu pixels of its panel)"
n=$(walker $painting)
((n == 0)) || fail "the creature stays on the picture in the paint mode ($n pixels)"
n=$(walker $after)
((n >= 40)) || fail "the creature is not back on the picture after the paint mode ($n pixels)"
echo "creature: walked from x ${at[24000]} to ${at[24900]}; stopped under the lamp at ${at[26000]} (${at[29000]} 3 s later); hidden in the paint mode, back after it ($n pixels)"
