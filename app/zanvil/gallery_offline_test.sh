#!/usr/bin/env bash
# Usage: gallery_offline_test.sh <path of the game program> <demo data folder> <tga_probe>
# The gallery opened from the radial menu while the game is offline
# (gallery_offline.txt): it lists nothing, and instead of an empty screen it
# tells the player why, in the string table's words, on the picture. A
# second run (gallery_back.txt) leaves the gallery without its Back button
# three times: by Escape, by a right click and by the pad's B. A third
# (gallery_objective.txt) visits the gallery from the demo puzzle: back on
# the level, the HUD names the puzzle's objective again.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log"
ZANVIL_TUTORIALS_SEEN=1 ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery_offline.txt ZANVIL_QUIT_AFTER_MS=15960 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/gallery.tga" ZANVIL_DRAWN_TEXTS="$work/texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "offline gallery: $1"; exit 1; }
say() { grep -c "^zanvil: summary: gallery: $1\$" "$log"; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q $'^text\tFeGallery6.gfx\tYou are offline: the gallery needs' "$work/texts" ||
  fail "the gallery did not say the player is offline"
# The message's yellow words in the middle of the 1024 x 768 picture.
words="$("$probe" "$work/gallery.tga" ffe070 24 40 300 990 420 | cut -d' ' -f1)"
((words > 1000)) || fail "the offline message is not on the picture ($words pixels)"
echo "offline gallery: the gallery says the player is offline ($words pixels of its words)"

# Back by Escape, a right click and the pad's B: each leaves the gallery
# (the HUD comes back and the radial menu opens it again), so it opens
# three times and is left three times, never by its Back button; the
# picture at the end is the level with no gallery over it.
log="$work/back.log"
ZANVIL_TUTORIALS_SEEN=1 ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery_back.txt ZANVIL_QUIT_AFTER_MS=27000 \
  ZANVIL_DEMO_OFFLINE=1 ZANVIL_SCREENSHOT="$work/back.tga" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "back: exit code $code, expected 1"
opened=$(say "the gallery flow opened on My Gallery from the radial menu's My Gallery")
pressed=$(say "the player pressed back in the gallery")
left=$(say "the player left the gallery")
((opened == 3 && pressed == 3 && left == 3)) ||
  fail "back: the gallery opened $opened times, took $pressed back presses and was left $left times, not 3 each"
grep -q "FeGallery6.gfx: button Event_Back pressed" "$log" && fail "back: the gallery's own Back button was pressed"
panel="$("$probe" "$work/back.tga" 14202c 6 0 0 1024 768 | cut -d' ' -f1)"
((panel < 20000)) || fail "back: the gallery is still on the picture ($panel pixels of its panel)"
echo "offline gallery: left by Escape, a right click and the pad's B"

# The puzzle's objective outlives a visit to the gallery: the HUD, loaded
# anew on the way back, shows the "Objective:" label (light blue, at the
# top bar's left) and the objective's words (white, beside it) in the
# picture taken after the return.
log="$work/objective.log"
ZANVIL_TUTORIALS_SEEN=1 ZANVIL_INPUT_SCRIPT=gallery_objective.txt ZANVIL_QUIT_AFTER_MS=17000 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$work/objective.tga" ZANVIL_DRAWN_TEXTS="$work/objective.texts" \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "objective: exit code $code, expected 1"
(($(say "the player left the gallery") == 1)) || fail "objective: the player did not leave the gallery once"
grep -qx $'text\tHUD.gfx\tGet the ball onto the goal pad' "$work/objective.texts" ||
  fail "objective: the HUD never named the puzzle's objective"
label="$("$probe" "$work/objective.tga" 80c0ff 24 8 8 170 40 | cut -d' ' -f1)"
words="$("$probe" "$work/objective.tga" ffffff 24 185 8 720 40 | cut -d' ' -f1)"
((label > 200 && words > 600)) ||
  fail "objective: after the gallery the HUD's top bar shows $label pixels of the label and $words of the objective"
echo "offline gallery: back from the gallery, the HUD names the objective ($label and $words pixels)"
