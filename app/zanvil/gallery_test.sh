#!/usr/bin/env bash
# Usage: gallery_test.sh <path of the game program> <demo data folder>
# Run 1 publishes the player's creation to the stand-in service (as
# zanvil.publish does). Run 2, on the same saves and the same service
# database, lists the service's gallery on the FeGallery6 screen, where the
# player picks that creation and chooses its download on its details page;
# it opens with its thumbnail, downloads it, plays it and saves it as a local snapshot: the
# summary must say each step. Runs 3 and 4 get the container damaged (one
# byte changed) and cut short by the store: each must be refused with a
# message, and nothing is applied to the level.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
saves="$work/saves"
fail() { cat "$work/"*.log 2>/dev/null; echo "gallery: $1"; exit 1; }

ZANVIL_PUBLISH=1 ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves" ZANVIL_QUIT_AFTER_MS=16000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
id="$(sed -n 's/^zanvil: summary: online content: published "Theme_Park" as content \([0-9]*\) .*/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "run 1 published nothing"

# Run 2's player picks the first frame of the gallery screen; the others
# name the content.
presses="0.1 FeLoading.gfx Event_mcButtonProceed; 1 FeGallery6.gfx Event_Details:0; 1 FeOnlineGalleryDetailed.gfx Event_View"
gallery_run() {  # <log name> <service options> <demo data> [<content id>]
  ZANVIL_GALLERY=1 ZANVIL_GALLERY_CONTENT="${4:-}" ZANVIL_MOVIE_SCRIPT="$presses" ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery.txt \
    ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves" ZANVIL_DEMO_PEER_ARGS="$2" ZANVIL_QUIT_AFTER_MS=20000 \
    "$here/play_demo.sh" "$game" "$3" >"$work/$1.log" 2>&1
}
gallery_run gallery "" "$2"
code=$?
[[ $code -eq 1 ]] || fail "run 2: exit code $code, expected 1 (a normal quit)"
log="$work/gallery.log"
expect() { grep -Eq "^zanvil: summary: gallery: $1" "$2" || fail "$3"; }
expect "the service's gallery lists [1-9][0-9]* creation\(s\); its first page shows [1-6]: content (.*, )?$id\b" "$log" \
  "run 2 did not list content $id in the gallery"
expect "FeGallery6 showed the page; the player picked the creation on it and chose its download on the details page$" "$log" \
  "run 2: the player did not pick the creation on the gallery screen"
expect "opened content $id \"Theme_Park\" by Demo with its thumbnail \([1-9][0-9]* bytes, a JPEG\)$" "$log" \
  "run 2 did not open content $id with its thumbnail"
expect "downloaded content $id \(373760 bytes, its MD5 the item's hash\) and applied it to the level" "$log" \
  "run 2 did not download and apply content $id"
expect "played it for [0-9.]* s$" "$log" "run 2 did not play the downloaded creation"
expect "saved it as a local snapshot in user slot ([0-5]); the local gallery shows (.*, )?#\\1 \"Theme_Park\"" "$log" \
  "run 2 did not save a local snapshot that the local gallery shows"
grep -q "^level storage: " "$log" && fail "run 2: the level storage reported a problem"

gallery_run damaged "--content-damage-part data" "$2" "$id"
expect "downloading failed: refused: the download's MD5 [0-9a-f]{8}\\.\\.\\. is not the item's hash \"[0-9a-f]{8}\\.\\.\\.\"; the level is as it was$" \
  "$work/damaged.log" "run 3: a damaged container was not refused for its MD5"
grep -q "applied it to the level\|local snapshot" "$work/damaged.log" && fail "run 3: a damaged container reached the level"

gallery_run cut "--content-cut-part data" "$2" "$id"
expect "downloading failed: refused: the download is 186880 bytes; a shared creation is 373760; the level is as it was$" \
  "$work/cut.log" "run 4: a container cut short was not refused for its size"
grep -q "applied it to the level\|local snapshot" "$work/cut.log" && fail "run 4: a container cut short reached the level"

echo "gallery: content $id listed, opened with its thumbnail, downloaded, played and saved; damaged and short downloads refused"
