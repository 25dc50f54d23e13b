#!/usr/bin/env bash
# Usage: paint_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of paint.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu's paint page it makes the paint mode
# current, picks a red on the colour wheel and drags one stroke with the
# round brush across the upper left of the backdrop; then the sky page's
# acetate mode lays the level's sheet at the upper right and drags it a
# little, the paint page's decorate mode sprays daisies on the shelf's top
# and erases some, and the world page's sticky tag mode sticks a green tag
# beside them, moves it and sticks a second on it. The stroke must be
# counted and must reach the
# picture: red discs along the pointer's path over the sky; so must
# the sheet (with the ripple of its animated material), the daisies and
# the tag (both in the theme's ambient light). The painting is
# the device's: from the first dab on its target is rasterised every frame. As
# the level ends it is saved and restarted from that save, which must bring
# the painting back.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One run takes the pictures of three moments: as the player holds E after
# its stroke (the brush's reach), as it sprays the daisies, and at the end.
# (Each was a run of its own, the first two cut short: the same player on
# the game clock, so the same frames, for 71 s more of game time.)
shot="$work/paint-62840.tga" brush="$work/paint-24740.tga" spray="$work/paint-45440.tga"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=paint.txt ZANVIL_QUIT_AFTER_MS=63840 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/paint.tga" ZANVIL_SCREENSHOT_AT_MS=24740,45440,62840 \
  ZANVIL_AUDIO_WAV="$work/paint.wav" "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
fail() { cat "$work/log"; echo "paint: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
line="$(grep "^zanvil: summary: painting: 1 stroke (last with Brush: RoundBrush), " "$work/log")" ||
  fail "no stroke was painted with the round brush"
[[ "$line" =~ ,\ ([0-9]+)\ dabs ]] && (( BASH_REMATCH[1] >= 15 )) || fail "too few dabs: $line"
[[ -s "$shot" ]] || fail "no screenshot was written"
# The stroke runs from (150, 103) to (550, 140) of the stage: in the
# 1024 x 768 picture from about (192, 176) to (704, 240).
grep -q "^zanvil: summary: painting: the colour wheel was shown 1 time, the paint colour is FF1A1AFF$" "$work/log" ||
  fail "no red was picked on the colour wheel"
red=($("$3" "$shot" ff1a1a 40 150 140 760 290)) || fail "the screenshot could not be read"
(( red[0] >= 4000 )) || fail "the red stroke is not on the picture (${red[*]})"
(( red[1] <= 230 && red[3] >= 650 )) || fail "the stroke does not run along the pointer's path (${red[*]})"
# The level is saved at the end and restarted from that save: the painting
# comes back (its picture goes through JPEG, so within a few texels).
kept="$(grep "^zanvil: summary: painting: [0-9]* texels painted when the level was saved" "$work/log")" ||
  fail "the painting was not saved"
[[ "$kept" =~ :\ ([0-9]+)\ texels.*,\ ([0-9]+)\ in ]] || fail "unreadable: $kept"
saved=${BASH_REMATCH[1]} back=${BASH_REMATCH[2]}
(( saved >= 3000 && saved < 100000 )) || fail "the saved painting does not hold the stroke: $kept"
(( back * 100 >= saved * 97 && back * 100 <= saved * 103 )) || fail "the restart lost the painting: $kept"
# The sheet laid through the acetate mode shows at the upper right (its
# grey disc) and comes back from the save.
grey=($("$3" "$shot" c0c0c0 16 740 40 940 150)) || fail "the screenshot could not be read"
(( grey[0] >= 2000 )) || fail "the acetate is not on the picture (${grey[*]})"
# It is drawn through its animated material, whose ripple (a dark grey ring
# growing over the disc) the plain sheet does not have.
ring=($("$3" "$shot" 484848 20 720 75 870 180)) || fail "the screenshot could not be read"
(( ring[0] >= 900 )) || fail "the acetate's ripple is not on the picture (${ring[*]})"
grep -Eq "^zanvil: summary: acetates: drawn [1-9][0-9]* times through their animated material$" "$work/log" ||
  fail "the acetate was not drawn through its animated material"
grep -q "^zanvil: summary: acetates: 1 laid, 1 dragged or thrown, 0 context menus asked for, 0 refused by the full budget$" \
  "$work/log" || fail "no acetate was laid and dragged"
grep -q "^zanvil: the player dragged acetate 1 (velocity 0.0, 0.0)$" "$work/log" || fail "the sheet was not dropped where it was dragged"
grep -q "^zanvil: summary: acetates: the save holds 1, the restart from that save brought back 1$" "$work/log" ||
  fail "the acetate did not come back from the save"
# The sheet publishes its place and sounds: its chime (1320 Hz) as it is
# laid, then its hum (330 Hz), the demo bank's ten-second loop.
grep -Eq "^zanvil: summary: acetates: [1-9][0-9]* position variables published \(AcePos...\), [1-9][0-9]* placed sounds and [1-9][0-9]* loops started$" \
  "$work/log" || fail "the sheet published no position or started no sound"
length="$(soxi -D "$work/paint.wav" 2>&1)" || fail "sox could not read the sink: $length"
# The longest run of quarter seconds at 330 Hz is the hum.
# The sheet is laid twice (by the player, then by the restart from the save),
# and a stop ends its loop, so each hum that lasts half a second is kept.
hum=0 run=0 from="" starts=()
for t in $(awk -v l="$length" 'BEGIN { for (t = 0; t + 0.25 <= l; t += 0.25) print t }'); do
  f="$(sox "$work/paint.wav" -n trim "$t" 0.25 remix 1 stat 2>&1 | awk '/Rough[ \t]+frequency/ { print $3 }')"
  if [[ -n "$f" ]] && (( f >= 320 && f <= 340 )); then
    run=$((run + 1)) from="${from:-$t}"
    (( run > hum )) && hum=$run
    (( run == 2 )) && starts+=("$from")
  else
    run=0 from=""
  fi
done
# (The sink takes sound frame by frame: in a slow build the run ends before
# the ten seconds have been rendered.)
(( hum >= 4 )) || fail "the sheet's loop was not heard for a second ($hum quarter seconds of 330 Hz)"
# The chime rings as a hum begins.
peaks=""
for start in "${starts[@]}"; do
  chime="$(sox "$work/paint.wav" -n trim "$(awk -v t="$start" 'BEGIN { print (t > 0.5 ? t - 0.5 : 0) }')" 1 remix 1 \
    sinc 1000-2000 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
  awk -v p="${chime:-0}" 'BEGIN { exit !(p > 0.1) }' && peaks="" && break
  peaks+=" ${chime:-none} at $start s;"
done
[[ -z "$peaks" ]] || fail "no chime as the sheet was laid (peaks:$peaks)"
# The daisies sprayed through the decorate mode stand on the shelf's top
# (pink cards over the lit slab, dimmed to a dusky violet by the theme's
# blue-grey ambient light) and come back from the save.
pink=($("$3" "$shot" 8a5090 40 420 260 700 360)) || fail "the screenshot could not be read"
(( pink[0] >= 1000 )) || fail "the decorators are not on the picture (${pink[*]})"
sprayed="$(grep "^zanvil: summary: decorators: [0-9]* stamps sprayed" "$work/log")" || fail "no decorator was sprayed"
[[ "$sprayed" =~ :\ ([0-9]+)\ stamps.*,\ ([0-9]+)\ erased ]] && (( BASH_REMATCH[1] >= 5 && BASH_REMATCH[2] >= 1 )) ||
  fail "too few decorators sprayed or none erased: $sprayed"
n=$(( BASH_REMATCH[1] - BASH_REMATCH[2] ))
grep -q "^zanvil: summary: decorators: the save holds $n stamps, the restart from that save brought back $n$" "$work/log" ||
  fail "the decorators did not come back from the save"
# The green tag stuck through the sticky tag mode lies on the shelf's top,
# left of the daisies (a dark green in the same light): seen nearly edge-on,
# it is far wider than tall, not a card standing up. It comes back from the
# save.
green=($("$3" "$shot" 287830 40 340 250 520 380)) || fail "the screenshot could not be read"
(( green[0] >= 100 )) || fail "the sticky tag is not on the picture (${green[*]})"
(( green[3] - green[1] + 1 >= 6 * (green[4] - green[2] + 1) )) ||
  fail "the sticky tag does not lie along the shelf's top (${green[*]})"
# A second tag is stuck on the moved one; the next tag in hand follows the
# pointer over the shelf, where it may go.
grep -q "^zanvil: summary: sticky tags: 2 stuck (1 of them on another tag), 1 moved, 0 context menus asked for, 0 refused by the full budget$" \
  "$work/log" || fail "no tag was stuck, moved and stuck on another"
grep -q "^zanvil: summary: sticky tags: the tag in hand followed the pointer for [1-9][0-9]* updates, 0 of them where it may not go (0 presses refused there)$" \
  "$work/log" || fail "the tag in hand did not follow the pointer"
grep -q "^zanvil: summary: sticky tags: the save holds 2, the restart from that save brought back 2$" "$work/log" ||
  fail "the sticky tags did not come back from the save"
# The brush's reach: the picture as the player holds E after its
# stroke. The painting lies over the sky (unpainted, it hides nothing), the
# stroke on it, and a black ring of the brush's reach, as wide as it is
# high, rings the pointer at the stroke's end (stage (550, 140), picture
# (704, 240)).
brush_sky=($("$3" "$brush" a5cbf1 20 0 0 1024 768)) || fail "the brush's screenshot could not be read"
(( brush_sky[0] >= 200000 )) || fail "the sky does not show behind the painting (${brush_sky[*]})"
brush_red=($("$3" "$brush" ff1a1a 40 150 140 760 290))
(( brush_red[0] >= 4000 )) || fail "the stroke is not on the brush's picture (${brush_red[*]})"
ring=($("$3" "$brush" 000000 40 640 180 770 300))
# (The pointer's own black outline, below and right of its tip, is some 200.)
(( ring[0] >= 600 )) || fail "no ring round the pointer (${ring[*]})"
w=$(( ring[3] - ring[1] )) h=$(( ring[4] - ring[2] ))
(( w >= 60 && w <= 90 && h * 100 >= w * 94 && h * 100 <= w * 106 )) ||
  fail "the ring is not a circle round the pointer (${ring[*]})"
top=($("$3" "$brush" 000000 40 680 195 730 215))
(( top[0] >= 100 )) || fail "the ring has no top above the pointer (${top[*]})"
# Every frame drawn, as in a window (ZANVIL_RASTERISE=1): the painting is
# in its target from the first frame, and its unpainted texels show the
# sky behind them, not black.
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=paint.txt ZANVIL_QUIT_AFTER_MS=9840 ZANVIL_RASTERISE=1 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/drawn.tga" ZANVIL_SCREENSHOT_AT_MS=9340 \
  "$here/play_demo.sh" "$1" "$2" >"$work/drawn.log" 2>&1
drawn_sky=($("$3" "$work/drawn.tga" a5cbf1 20 0 0 1024 768)) || fail "the rasterised screenshot could not be read"
(( drawn_sky[0] >= 150000 )) || fail "every frame drawn, the sky does not show behind the painting (${drawn_sky[*]})"
corner=($("$3" "$work/drawn.tga" a5cbf1 20 90 190 110 210))
(( corner[0] >= 400 )) || fail "every frame drawn, the sky is not at (100, 200) (${corner[*]})"
# The colour wheel itself: the same player up to the moment the wheel is
# shown under the pointer, without the pick. Its blue rim must be a circle
# round the middle of the stage.
awk '$1 !~ /^#/ && $1 < 12.4' "$2/paint.txt" >"$work/wheel.txt"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$work/wheel.txt" ZANVIL_QUIT_AFTER_MS=20640 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/wheel.tga" ZANVIL_SCREENSHOT_AT_MS=20340 \
  "$here/play_demo.sh" "$1" "$2" >"$work/wheel.log" 2>&1
grep -q "^zanvil: the paint mode shows its colour wheel$" "$work/wheel.log" || fail "the colour wheel was not shown"
rim=($("$3" "$work/wheel.tga" 008bc9 40 0 0 1024 768)) || fail "the wheel's screenshot could not be read"
(( rim[0] >= 10000 )) || fail "the wheel is not on the picture (${rim[*]})"
(( rim[1] + rim[3] >= 1016 && rim[1] + rim[3] <= 1032 && rim[2] + rim[4] >= 760 && rim[2] + rim[4] <= 776 )) ||
  fail "the wheel is not in the middle of the stage (${rim[*]})"
w=$(( rim[3] - rim[1] )) h=$(( rim[4] - rim[2] ))
(( w * 100 >= h * 96 && w * 100 <= h * 104 )) || fail "the wheel is not round (${rim[*]})"
# The HUD fades with the level's objects while the paint mode hides them:
# not a pixel of its objective bar (the top rows) is left.
bar=($("$3" "$work/wheel.tga" 2f475f 8 0 0 1024 50))
(( bar[0] == 0 )) || fail "the HUD did not fade with the level while painting (${bar[*]})"
# The daisies' spray: the picture as the player sprays. Each stamp
# throws a burst of the brush's effect (a puff of cyan drops, which nothing
# else in the level shows) on the shelf's top where the pointer is.
grep -Eq "^zanvil: summary: decorators: [1-9][0-9]* stamps sprayed with Daisies \([1-9][0-9]* spray bursts of EL_Zanvil_Daisy_Spray\)" \
  "$work/log" || fail "no spray bursts of the daisies' effect"
burst=($("$3" "$spray" 40ffff 50 430 215 600 345)) || fail "the spray's screenshot could not be read"
(( burst[0] >= 300 )) || fail "the spray bursts are not on the picture (${burst[*]})"
# Out of the paint mode the level and the HUD are back: its objective bar
# fills the top rows.
bar=($("$3" "$spray" 2f475f 8 0 0 1024 50))
(( bar[0] > 1024 * 40 )) || fail "the HUD did not come back after painting (${bar[*]})"
# "Reset painting": the same player up to the end of its stroke, then the
# radial menu's main page (the paint mode current) offers the painting's
# reset in its fifth ring button; the player clicks the question's yes. The stroke
# is gone from the picture taken a few seconds later, and the sky behind
# the painting shows where it was (the reset does not paint the plane over).
awk '!/^#/ && $1 <= 17.5' "$2/paint.txt" >"$work/paint_reset.txt"
printf '%s\n' "18.5 key tap escape" "19.5 mouse move -216 90" "20.5 mouse click 0" "21.5 click event_mcbuttonresponse0" \
  >>"$work/paint_reset.txt"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT="$work/paint_reset.txt" ZANVIL_QUIT_AFTER_MS=30840 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/reset.tga" ZANVIL_SCREENSHOT_AT_MS=29840 \
  "$here/play_demo.sh" "$1" "$2" >"$work/reset.log" 2>&1
wiped=($("$3" "$work/reset.tga" ff1a1a 40 150 140 760 290)) || fail "the reset's screenshot could not be read"
(( wiped[0] < 100 )) || fail "the painting's reset left the stroke on the picture (${wiped[*]})"
sky=($("$3" "$work/reset.tga" a5cbf1 20 150 140 760 290)) || fail "the reset's screenshot could not be read"
(( sky[0] >= 80000 )) || fail "the sky does not show where the stroke was (${sky[*]})"
echo "paint: $line; red stroke pixels: ${red[*]}; brush ring pixels: ${ring[*]}; sky with every frame drawn: ${drawn_sky[0]}; $kept; acetate pixels: ${grey[*]}; ripple pixels: ${ring[*]}; $sprayed; pink pixels: ${pink[*]}; tag pixels: ${green[*]}; wheel rim: ${rim[*]}; burst pixels: ${burst[*]}; sheet loop from $start s; after the reset: red ${wiped[0]}, sky ${sky[0]}"
