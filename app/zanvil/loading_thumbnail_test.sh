#!/usr/bin/env bash
# Usage: loading_thumbnail_test.sh <path of the game program> <demo data folder>
# The level-loading screen shows while the demo level loads, with one of the
# interface table's hints, until the scripted player presses its proceed
# button (play_demo.sh scripts the press); in play the level's thumbnail is
# captured, saved with the level and read back, and ZANVIL_THUMBNAIL receives
# its JPEG.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
picture="$(mktemp --suffix=.jpg)"
trap 'rm -f "$log" "$picture"' EXIT
rm -f "$picture"
ZANVIL_QUIT_AFTER_MS=19000 ZANVIL_THUMBNAIL="$picture" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "loading screen and thumbnail: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "zanvil: summary: interface movies opened: .*FeLoading.gfx" "$log" || fail "the loading screen's movie never opened"
grep -Eq "zanvil: summary: loading screen FeLoading.gfx shown while the level loaded, with hint \\\$GAME_HINTS_[0-9]+ \"[^\"]+\"" "$log" ||
  fail "the loading screen showed no hint from the interface table"
grep -q "zanvil: summary: loading screen: the player pressed proceed and it closed as the level began" "$log" ||
  fail "the loading screen did not close on the player's proceed"
line="$(grep "zanvil: summary: thumbnail: captured in play" "$log")" || fail "no thumbnail was captured in play"
[[ "$line" =~ as\ a\ 512\ x\ 288\ JPEG\ of\ ([0-9]+)\ bytes\ and\ read\ back\ intact ]] ||
  fail "the thumbnail was not saved and read back: $line"
bytes="${BASH_REMATCH[1]}"
(( bytes > 0 && bytes < 40960 )) || fail "the thumbnail's size $bytes is outside the room it has"
[[ -f "$picture" && "$(stat -c %s "$picture")" -eq $bytes ]] || fail "ZANVIL_THUMBNAIL did not receive the $bytes-byte JPEG"
[[ "$(head -c 2 "$picture" | od -An -tx1 | tr -d ' ')" == "ffd8" ]] || fail "the written thumbnail is not a JPEG"
# The thumbnail is the level alone, at its own aspect: none of the HUD's
# green Play button, and the floor's light top as many rows thick as the
# screen's middle band gives it at half scale (squashed from the whole 4:3
# screen it would be three quarters of that).
read -r green floor < <(ffmpeg -loglevel error -i "$picture" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 |
  awk '{ i = NR - 1; y = int(i / 512)
         if ($2 > 90 && $1 < 80 && $3 < 110 && $2 > $1 + 40) g++
         if ($1 > 200 && $2 > 200 && $3 > 200) c[y]++ }
       END { for (y = 0; y < 288; y++) if (c[y] > 400) n++; print g + 0, n + 0 }')
[[ -n "$green" ]] || fail "the thumbnail could not be read"
(( green < 20 )) || fail "the thumbnail shows the HUD's Play button ($green green pixels)"
(( floor >= 13 )) || fail "the thumbnail's floor is $floor rows thick: squashed"
echo "loading screen and thumbnail: $(grep "summary: loading screen FeLoading" "$log" | sed 's/.*with //'); thumbnail $bytes bytes" \
  "without the HUD, its floor $floor rows thick"
