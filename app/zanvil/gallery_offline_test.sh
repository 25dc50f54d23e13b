#!/usr/bin/env bash
# Usage: gallery_offline_test.sh <path of the game program> <demo data folder> <tga_probe>
# The gallery opened from the radial menu while the game is offline
# (gallery_offline.txt): it lists nothing, and instead of an empty screen it
# tells the player why, in the string table's words, on the picture.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_TUTORIALS_SEEN=1 ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery_offline.txt ZANVIL_QUIT_AFTER_MS=11000 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/gallery.tga" ZANVIL_DRAWN_TEXTS="$work/texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "offline gallery: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q $'^text\tFeGallery6.gfx\tYou are offline: the gallery needs' "$work/texts" ||
  fail "the gallery did not say the player is offline"
# The message's yellow words in the middle of the 1024 x 768 picture.
words="$("$probe" "$work/gallery.tga" ffe070 24 40 300 990 420 | cut -d' ' -f1)"
((words > 1000)) || fail "the offline message is not on the picture ($words pixels)"
echo "offline gallery: the gallery says the player is offline ($words pixels of its words)"
