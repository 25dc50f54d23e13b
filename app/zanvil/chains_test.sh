#!/usr/bin/env bash
# Usage: chains_test.sh <path of the game program> <demo data folder> <tga_probe>
# The magnet level's two creative chains over runs on one saves folder.
# In the first (chains_hub.txt) a new player comes to the magnet level
# through Home's door to it and sticks two lamps by the first chain's link:
# the chain's award comes and is clicked away, and the level its spark
# opened (the magnet level's door to Space, which a first spark opens) is
# announced: the notice is on the picture ("New level unlocked", its
# dark green panel in the middle) and among the texts the movies drew. The
# sparks counter the radial menu brings up then shows the spark (the HUD
# drew "1", after the notice), the chain's panel never counts past its 16
# pips, and the save holds the spark in the magnet level's record, one
# spark in all, and Space's door among those the sparks opened. The pause before the second
# chain (the game's random stream makes it 226 s, and no pause is shorter
# than 120 s) is not played: the save is moved on to the second chain's
# first link (save_chain.py), where the game puts a player whose save holds
# it, and the next run (the rest of chains.txt) sticks two more lamps by that
# link: the link bursts and the chain camera follows the spark to the next
# link, so the picture taken during the flight looks down on the shelf from
# above (its yellow top fills the lower middle of the picture, where the
# building camera shows only the floor). The save must hold chain 1 at link
# 1. The next runs (chains_return.txt) continue from that save: before the
# player does anything the chain's panel shows the link's icon, the magnet
# mode's "Scene props" (not an internal name); two lamps at that link
# complete the last chain, whose award shows ("All chains done!") and the
# save then holds chain 1 done.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
saves="$work/saves"
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "chains: $1"; exit 1; }
# run <input script> <quit after ms> <picture> <picture at ms> <log>; the
# level is the magnet level unless $level says otherwise ("" for Home's hub).
run() {
  ZANVIL_LEVEL="${level-Free_Zanvil}" ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_SCREENSHOT="$3" \
    ZANVIL_SCREENSHOT_AT_MS="$4" ZANVIL_DEMO_OFFLINE=1 ZANVIL_DEMO_SAVES="$saves" \
    "$here/play_demo.sh" "$game" "$demo" >"$5" 2>&1
  local code=$?
  cp "$5" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
save() { python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil; }
count() { local c; c=($("$probe" "$@")) || fail "the picture $1 could not be read"; echo "${c[0]}"; }
# The shelf's yellow top, in the lower middle of the 1024 x 768 picture.
shelf_below() { count "$1" ffff40 24 0 400 1023 600; }
# How wide the chain panel's first line, the link's icon (yellow text), is
# at the top right: 13 pixels a letter.
icon_width() {
  local c
  c=($("$probe" "$1" ffe070 40 768 137 1019 170)) || fail "the picture $1 could not be read"
  (( c[0] > 0 )) && echo $((c[3] - c[1] + 1)) || echo 0
}

# The first chain, from Home's hub: the award is clicked away 28 s into the
# run, the unlock notice is up from then until 31 s.
texts="$work/texts"
level='' ZANVIL_DRAWN_TEXTS="$texts" run chains_hub.txt 34960 "$work/unlock.tga" 29460 "$work/first.log"
grep -q '^zanvil: summary: creative chains: 1 link and 1 chain completed; sparks: ChainSpark0; ' "$work/first.log" ||
  fail "the first chain did not award its spark"
notice=($("$probe" "$work/unlock.tga" 283818 12 288 262 736 474))
(( notice[0] > 448 * 212 / 2 )) || fail "the unlock notice is not on the screen (${notice[0]} panel pixels)"
text=($("$probe" "$work/unlock.tga" ffe070 40 288 262 736 474))
(( text[0] > 200 )) || fail "the unlock notice shows no text (${text[0]} yellow pixels)"
drawn() { awk -F'\t' -v m="$1" -v t="$2" '$1 == "text" && $2 == m && $3 == t { print NR; exit }' "$texts"; }
at_notice="$(drawn FeLevelUnlock.gfx "New level unlocked")" at_one="$(drawn HUD.gfx 1)"
[[ -n $at_notice ]] || fail "the unlock notice's words were never drawn"
[[ -n $at_one ]] && (( at_one > at_notice )) || fail "the sparks counter never showed the chain's spark after the notice"
awk -F'\t' '$1 == "text" && $2 == "HUD.gfx" && $3 ~ /^[0-9]+$/ && $3 > 16 { print; f = 1 } END { exit f }' "$texts" >&2 ||
  fail "the chain's panel counted past its 16 pips"
[[ "$(save)" == *" chain=0:"* ]] || fail "the first run's save holds $(save), expected the first chain"
sparks="$(python3 "$here/read_save.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil sparks)"
[[ "$sparks" == "sparks=1 level=ChainSpark0 doors="*"Level_Space:1"* ]] ||
  fail "the save holds $sparks, expected the chain's spark and Space's door"
python3 "$here/save_chain.py" "$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Free_Zanvil 1:0 ||
  fail "the save could not be moved on to the second chain"
# The second chain: the player lowers the pointer onto the shelf as before,
# goes to the second of the first chain's lamps and on from there as
# chains.txt does after the pause (230 s earlier here); the flight starts as
# the fourth lamp goes on (19.8 s).
{
  awk '$1 ~ /^[0-9.]+$/ && $1 <= 16.5' "$demo/chains.txt"
  printf '17.1 key tap d\n17.3 key tap d\n'
  awk '$1 ~ /^[0-9.]+$/ && $1 >= 200 { $1 = $1 - 230; print }' "$demo/chains.txt"
} >"$work/second_chain.txt"
run "$work/second_chain.txt" 32960 "$work/flight.tga" 28560 "$work/flight.log"
[[ "$(save)" == *" chain=1:1" ]] || fail "the second chain's run's save holds $(save), expected chain 1 at link 1"
(( $(shelf_below "$work/flight.tga") > 20000 )) ||
  fail "the picture during the spark's flight is not the chain camera's view from above"

# Copy the saves so the second run's start and end are both looked at.
cp -r "$saves" "$work/saves-first"
run chains_return.txt 17460 "$work/panel.tga" 16960 "$work/panel.log"
(( $(shelf_below "$work/panel.tga") == 0 )) || fail "the second run starts with the chain camera's view"
# "Scene props", 11 letters; the link type's image name and number
# ("ScenePropsImage 1") would take 17.
width="$(icon_width "$work/panel.tga")"
(( width > 120 && width < 170 )) || fail "the chain panel does not show the link's icon (its text is ${width} pixels wide)"

rm -rf "$saves" && cp -r "$work/saves-first" "$saves"
# The award is up 0.4 s after the last lamp (20.3 s) and clicked away at 22 s.
run chains_return.txt 29960 "$work/award.tga" 27860 "$work/second.log"
award=($("$probe" "$work/award.tga" 1a2838 12 288 262 736 474))
(( award[0] > 448 * 212 / 2 )) || fail "the last chain's award is not on the screen (${award[0]} panel pixels)"
text=($("$probe" "$work/award.tga" ffe070 40 288 262 736 474))
(( text[0] > 200 )) || fail "the award shows no text (${text[0]} yellow pixels)"
[[ "$(save)" == *" chain=1:999" ]] || fail "the second run's save holds $(save), expected chain 1 done"
echo "chains: the level-unlocked notice and the sparks counter after the first chain from the hub, the flight's view and the award over the runs; the save holds $(save)"
