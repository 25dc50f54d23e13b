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
# Search Content > TopRated, from the stand-in service.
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
ZANVIL_MODERATOR="Moderator Only/Qv Picks/Upload QvPick" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=16000 \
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
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=save.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
published="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $published ]] || fail "nothing was published for the listing"
ZANVIL_MODERATOR="Search Content/TopRated/themepark" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=16000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/listing.log" 2>&1
grep -q '^zanvil: moderator: the listing holds [1-9][0-9]* row(s): .*"themepark"' "$work/listing.log" ||
  fail "the console's Top Rated listing did not hold the published creation"
grep -q 'There was an error' "$work/listing.log" && fail "the console showed an error for the listing"
echo "moderator: the creation in play went up as pick content $id through the console's Upload QvPick; Top Rated listed content $published"
