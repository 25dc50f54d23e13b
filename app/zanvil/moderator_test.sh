#!/usr/bin/env bash
# Usage: moderator_test.sh <path of the game program> <demo data folder>
# Developer builds only. Signed in to the stand-in service, a scripted
# moderator (ZANVIL_MODERATOR) chooses "Moderator Only", "Qv Picks" and
# "Upload QvPick" in the console once the level is in play: the creation in
# play is written into user slot 0 and goes up as a pick. The console must
# come back to its menu, and the service's database must hold the item as a
# QvPick of the player, moderated as a pick, naming the player's user id as
# its original author, with the container (its MD5 the item's hash) and a
# JPEG thumbnail. Then a published creation is listed through the console's
# Search Content > TopRated, from the stand-in service; the listed
# creation is copied as a pick with a test video, whose video is then put
# again through "Upload QvPick Video".
set -uo pipefail
# The publishing player saves on Theme_Park without its puzzle, where a new
# player's first-visit tutorial would hold the menu's save: they have been
# through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { cat "$work/"*.log 2>/dev/null; echo "moderator: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)"

# The service takes picks only from a moderator's account.
ZANVIL_MODERATOR="Moderator Only/Qv Picks/Upload QvPick" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  ZANVIL_DEMO_PEER_ARGS="--moderator" "$here/play_demo.sh" "$game" "$2" >"$work/upload.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1 (a normal quit)"
grep -q '^zanvil: summary: moderator: chose "Moderator Only" > "Qv Picks" > "Upload QvPick"; the command ended and the console is back on "Upload QvPick"$' \
  "$work/upload.log" || fail "the console's Upload QvPick did not end on its menu"
id="$(sed -n 's/^zanvil: moderator: user slot 0 went up as pick content \([0-9]*\)$/\1/p' "$work/upload.log")"
[[ -n $id ]] || fail "no pick was uploaded"
grep -q "^zanvil-service: content $id confirmed$" "$work/upload.log" || fail "the service did not confirm content $id"

attribute() { sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = '$1';"; }
row="$(sqlite3 "$db" "SELECT locker_type, status, owner_id, permission FROM items WHERE id = $id;")"
[[ $row == "QvPick|0|1001|0" ]] || fail "the database holds \"$row\" for content $id"
[[ "$(attribute moderation_state)" == QVPick ]] || fail "content $id is not moderated as a pick"
[[ "$(attribute original_author_name)" == 1001 ]] || fail "content $id does not name user 1001 as its author"
parts="$(sqlite3 "$db" "SELECT name || '=' || length(body) FROM parts WHERE item_id = $id ORDER BY position;" | tr '\n' ' ')"
[[ $parts =~ ^data=373760\ thumbnail=[1-9][0-9]*\ $ ]] || fail "the database holds the parts $parts"
md5="$(sqlite3 "$db" "SELECT hex(body) FROM parts WHERE item_id = $id AND name = 'data';" | xxd -r -p | md5sum | cut -d' ' -f1)"
[[ -n $md5 && $md5 == "$(attribute hash)" ]] || fail "the stored container's MD5 $md5 is not its hash attribute"
thumb="$(sqlite3 "$db" "SELECT hex(substr(body, 1, 3)) FROM parts WHERE item_id = $id AND name = 'thumbnail';")"
[[ $thumb == "FFD8FF" ]] || fail "the stored thumbnail is no JPEG (it starts $thumb)"
# The console's store answers a listing against the service: the player's
# creation is published from the radial menu's Save creation first, then the
# moderator lists Top Rated and highlights that row (its details).
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=publish.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
published="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $published ]] || fail "nothing was published for the listing"
ZANVIL_MODERATOR="Search Content/TopRated/themepark" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/listing.log" 2>&1
grep -q '^zanvil: moderator: the listing holds [1-9][0-9]* row(s): .*"themepark"' "$work/listing.log" ||
  fail "the console's Top Rated listing did not hold the published creation"
grep -q 'There was an error' "$work/listing.log" && fail "the console showed an error for the listing"

# "Copy to QvPick" republishes the highlighted row as a pick, with a test
# video read whole from the working folder ("Test1.mp4" to "Test4.mp4", one
# drawn at random): the four are in the demo data here, each its own bytes.
# The moderator lists Top Rated, moves onto the published creation, goes
# back to the main menu and copies it. The service keeps a new pick of the
# creation whose "video" part is one of the four files.
demo="$work/demo"
cp -r "$2" "$demo"
videos() { for n in 1 2 3 4; do head -c $((20000 + n * 1000)) /dev/urandom >"$demo/Test$n.mp4"; done; }
video_of() {  # <item id>: which of the four files the item's video part is (none: 0)
  local sum n
  sum="$(sqlite3 "$db" "SELECT hex(body) FROM parts WHERE item_id = $1 AND name = 'video';" | xxd -r -p | md5sum | cut -d' ' -f1)"
  for n in 1 2 3 4; do [[ $sum == "$(md5sum <"$demo/Test$n.mp4" | cut -d' ' -f1)" ]] && { echo $n; return; }; done
  echo 0
}
videos
ZANVIL_MODERATOR="Search Content/TopRated/themepark/</Moderator Only/Qv Picks/Copy to QvPick" \
  ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=34000 ZANVIL_DEMO_PEER_ARGS="--moderator" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/copy.log" 2>&1
grep -q '^zanvil: summary: moderator: chose .* > "Copy to QvPick"; the command ended and the console is back on "Copy to QvPick"$' \
  "$work/copy.log" || fail "the console's Copy to QvPick did not end on its menu"
grep -q '^zanvil: moderator: test video Test[1-4]\.mp4 loaded' "$work/copy.log" || fail "Copy to QvPick loaded no test video"
copy="$(sqlite3 "$db" "SELECT max(id) FROM items WHERE locker_type = 'QvPick' AND status = 0;")"
[[ -n $copy && $copy != "$id" ]] || fail "Copy to QvPick made no pick"
[[ "$(sqlite3 "$db" "SELECT name FROM items WHERE id = $copy;")" == themepark ]] || fail "pick $copy is not the copied creation"
(($(video_of "$copy") > 0)) || fail "pick $copy holds no test video"
# "Upload QvPick Video" puts a test video into that pick's video part
# again: the four files are made anew, so the part then holds one of the
# new ones, whichever is drawn.
videos
ZANVIL_MODERATOR="Search Content/QvPicks/themepark/</Moderator Only/Qv Picks/Upload QvPick Video" \
  ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=34000 ZANVIL_DEMO_PEER_ARGS="--moderator" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/video.log" 2>&1
grep -q '^zanvil: summary: moderator: chose .* > "Upload QvPick Video"; the command ended and the console is back on ' \
  "$work/video.log" || fail "the console's Upload QvPick Video did not end on its menu"
(($(video_of "$copy") > 0)) || fail "Upload QvPick Video did not put a new test video into pick $copy"
echo "moderator: the creation in play went up as pick content $id through the console's Upload QvPick; Top Rated listed content $published; Copy to QvPick made pick $copy with a test video, and Upload QvPick Video put another there"
