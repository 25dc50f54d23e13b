#!/usr/bin/env bash
# Usage: quick_input_test.sh <path of the game program> <demo data folder> <tga_probe>
# Keys pressed and let go between two of the game's updates still count, in
# the order they were made. On the demo puzzle a tap of Space shorter than
# an update starts play (quick_play.txt: in the last picture the ball has
# left the place it waits at), and an equally short tap of Escape opens the
# radial menu (quick_menu.txt: the menu's panel is on the last picture, the
# ball still waiting). On a fresh saves folder the player types the new
# profile's name "Zoe" with every key (shift too) down and up within one
# update (quick_typing.txt): the save holds the name as typed. On the way,
# the boot's autosave reminder shows its whole message over its backdrop
# (the picture taken while it is up has the message's words in its box).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/log"; echo "quick input: $1"; exit 1; }
run() {  # <script> <quit after ms> [<variable=value> ...]
  env ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS="$2" ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/${1%.txt}.tga" \
    "${@:3}" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "$1: exit code $code, expected 1"
}
# Red pixels of the ball where it waits, and the radial menu's navy panel,
# in the 1024 x 768 picture.
ball() { "$probe" "$work/$1.tga" ff3d47 24 790 283 830 323 | cut -d' ' -f1; }
panel() { "$probe" "$work/$1.tga" 101830 4 256 119 768 648 | cut -d' ' -f1; }

run quick_menu.txt 13460
(( $(panel quick_menu) > 150000 )) || fail "a short Escape did not open the radial menu ($(panel quick_menu) panel pixels)"
(( $(ball quick_menu) > 150 )) || fail "the ball is not where it waits before play ($(ball quick_menu) pixels)"

run quick_play.txt 12460
(( $(ball quick_play) == 0 )) || fail "a short Space did not start play: the ball still waits ($(ball quick_play) pixels)"
(( $(panel quick_play) == 0 )) || fail "the radial menu opened without Escape"

saves="$work/saves"
run quick_typing.txt 15840 ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_DEMO_SAVES="$saves" ZANVIL_SCREENSHOT_AT_MS=2450
words="$("$probe" "$work/quick_typing.tga" ffffff 40 290 330 700 420 | cut -d' ' -f1)"
(( words > 800 )) || fail "the autosave reminder's message is not on the picture ($words white pixels in its box)"
entry="$saves/Quelmarck/Zanvil/ZANVIL1/ZANVIL1"
[[ -s $entry ]] || fail "no profile was saved in slot 1"
# The profile's name is held in UTF-16 in the save's header.
python3 - "$entry" <<'PY' || fail "the save does not hold the name as typed"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.find("Zoe".encode("utf-16-le")) >= 0 and data.find("Zeo".encode("utf-16-le")) < 0 else 1)
PY
echo "quick input: short Escape opened the menu ($(panel quick_menu) panel pixels), short Space started play, \"Zoe\" saved as typed"
