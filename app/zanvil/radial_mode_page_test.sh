#!/usr/bin/env bash
# Usage: radial_mode_page_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of paint_help.txt presses F1 while building, and again
# once the paint mode is current: the radial menu opens on its help page the
# first time and on the mode's page the second. The two pages are told apart
# in the pictures taken while each is up: the help page fills all six places
# of the ring (its last, the top left, "Terms and privacy"; "About this mode"
# at the bottom right), the mode's page only five (the top left empty,
# "Back" at the bottom right).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
fail() { cat "$log"; echo "radial mode page: $1"; exit 1; }
ZANVIL_LEVEL=Theme_Park ZANVIL_INPUT_SCRIPT=paint_help.txt ZANVIL_QUIT_AFTER_MS=23000 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$work/page.tga" ZANVIL_SCREENSHOT_AT_MS=14000,22500 "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
pages="$(sed -n 's/^zanvil: radial menu: open on its \(.*\) page$/\1/p' "$log" | paste -sd, -)"
[[ "$pages" == "help,main,paint group,mode information" ]] ||
  fail "F1 opened the pages \"$pages\", expected help before the paint mode and the mode's page in it"
# In the 1024 x 768 pictures the ring's top right button spans (550, 171) to
# (754, 238), its top left (269, 171) to (473, 238); the bottom right
# button's words stand from x 559 on, in rows 529 to 596.
probe="$3"
count() { "$probe" "$1" 304880 12 "${@:2}" | cut -d' ' -f1; }
width() { local w=($("$probe" "$1" ffffff 40 550 529 755 596)); echo $(( ${w[0]:-0} > 0 ? w[3] - w[1] + 1 : 0 )); }
help="$work/page-14000.tga" mode="$work/page-22500.tga"
[[ -s $help && -s $mode ]] || fail "the pictures were not taken"
help_right=$(count "$help" 550 171 754 238) help_left=$(count "$help" 269 171 473 238) help_words=$(width "$help")
mode_right=$(count "$mode" 550 171 754 238) mode_left=$(count "$mode" 269 171 473 238) mode_words=$(width "$mode")
(( help_right > 10000 && mode_right > 10000 )) ||
  fail "the ring is not on both pictures (top right button: $help_right and $mode_right pixels)"
(( help_left > 10000 )) || fail "the help page's sixth button is not on its picture ($help_left pixels)"
(( mode_left == 0 )) || fail "the page opened in the paint mode has a sixth button: the help page's ($mode_left pixels)"
(( help_words > 150 && mode_words > 0 && mode_words < 80 )) ||
  fail "the bottom right button's words are not the help page's long and the mode page's short one ($help_words and $mode_words pixels wide)"
echo "radial mode page: F1 opened $pages; sixth button $help_left then $mode_left pixels, bottom right words $help_words then $mode_words wide"
