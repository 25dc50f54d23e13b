#!/usr/bin/env bash
# Usage: railing_test.sh <path of the game program> <demo data folder> <tga_probe>
# Placing behind scenery, on the railing level (Pirate): the scripted player
# of railing.txt takes the kit's crate behind the railing that stands in
# front of the building plane and clicks, then above it and clicks again.
# Behind the railing the placement is refused: the picture taken then shows
# the crate red, the railing drawn across it (the crate shows above and
# below it), and nothing is placed; above it the crate takes the allowed
# tint and is placed.
# Then the scripted player of overhang.txt, in free creation on the same
# level, holds the decorate mode's spray on the underside of the awning
# that juts out above the camera, and then on the top of the bench in front
# of the yard: the underside takes no moss, the bench's top does.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "railing: $1"; exit 1; }
# One run of railing.txt, with a picture while the crate is refused behind
# the railing (15.96 s) and one once it stands above it (17.46 s): the
# pictures used to come from two runs of the same script, the first of
# them ended before the second click.
ZANVIL_LEVEL=Pirate ZANVIL_PUZZLE=Pirate_Puzzle ZANVIL_INPUT_SCRIPT=railing.txt \
  ZANVIL_QUIT_AFTER_MS=19460 ZANVIL_SCREENSHOT="$work/shot.tga" ZANVIL_SCREENSHOT_AT_MS=15960,17460 \
  ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
for ms in 15960 17460; do [[ -s "$work/shot-$ms.tga" ]] || fail "no picture at $ms ms"; done
# The crate's colours: red where refused (ff5114), the allowed tint (ffff6b);
# the railing's blue (3a56ee). The crate stands left of the middle (the view
# shows the yard's right end on the left), around the railing's height,
# right of the fountain's sparks.
area=(295 280 380 400)

# The refusal comes first, and the one thing placed in the run is the crate
# above the railing, after it.
refused="$(grep -n -m1 "^zanvil: the placement at (6.00, 3.00) behind scenery was refused$" "$work/log" | cut -d: -f1)"
[[ -n "$refused" ]] || fail "the placement behind the railing was not refused"
placed="$(grep -n "^zanvil: the player placed " "$work/log")"
[[ "$(printf '%s\n' "$placed" | grep -c .)" -eq 1 && "$placed" == *"placed Crate_1 at (6.00, 4.00)" &&
  "${placed%%:*}" -gt "$refused" ]] || fail "something was placed behind the railing: ${placed:-nothing placed}"
red=($("$probe" "$work/shot-15960.tga" ff5114 24 "${area[@]}"))
(( red[0] >= 400 )) || fail "no red crate behind the railing (${red[*]})"
rail=($("$probe" "$work/shot-15960.tga" 3a56ee 24 "${red[1]}" "${area[1]}" "${red[3]}" "${area[3]}"))
# The railing crosses the crate: its blue within the crate's columns, and
# red above and below it.
(( rail[0] >= 100 && red[2] < rail[2] && red[4] > rail[4] )) ||
  fail "the railing is not drawn across the crate (railing ${rail[*]}, crate ${red[*]})"
allowed=($("$probe" "$work/shot-15960.tga" ffff6b 24 "${area[@]}"))
(( allowed[0] == 0 )) || fail "the refused crate shows the allowed tint (${allowed[*]})"

grep -q "^zanvil: summary: the player placed Crate_1 at (6.00, 4.00)$" "$work/log" ||
  fail "the crate was not placed above the railing"
allowed=($("$probe" "$work/shot-17460.tga" ffff6b 24 "${area[@]}"))
(( allowed[0] >= 400 )) || fail "the crate above the railing does not show the allowed tint (${allowed[*]})"
red=($("$probe" "$work/shot-17460.tga" ff5114 24 "${area[@]}"))
(( red[0] == 0 )) || fail "the crate above the railing is red (${red[*]})"

ZANVIL_LEVEL=Pirate ZANVIL_INPUT_SCRIPT=overhang.txt ZANVIL_QUIT_AFTER_MS=21960 ZANVIL_SCREENSHOT="$work/overhang.tga" \
  ZANVIL_SCREENSHOT_AT_MS=21460 ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
# The awning's brown underside over the upper left of the picture, and the
# moss's green (287830) on it and on the bench's top at the lower right.
under=($("$probe" "$work/overhang.tga" 7d654e 16 0 95 460 145)) || fail "the picture could not be read"
(( under[0] >= 15000 )) || fail "the awning's underside is not seen from below (${under[*]})"
mossed=($("$probe" "$work/overhang.tga" 287830 30 0 80 480 150))
(( mossed[0] == 0 )) || fail "moss was sprayed on the awning's underside (${mossed[*]})"
bench=($("$probe" "$work/overhang.tga" 287830 30 550 400 1024 500))
(( bench[0] >= 200 )) || fail "no moss on the bench's top (${bench[*]})"
grep -Eq "^zanvil: summary: decorators: [1-9][0-9]* stamps sprayed with Moss" "$work/log" || fail "no moss was sprayed"
grep -Eq "^zanvil: the player sprayed a decorator at \([-0-9.]+, 9\." "$work/log" &&
  fail "a stamp was counted on the awning's underside"
echo "railing: refused behind the railing (red ${red[*]}, railing ${rail[*]}), placed above it; moss refused under the awning, ${bench[0]} pixels of it on the bench"
