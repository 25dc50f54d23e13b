#!/usr/bin/env bash
# Usage: publish_test.sh <path of the game program> <demo data folder>
# The scripted player solves the demo puzzle while signed in to the stand-in
# service; with ZANVIL_PUBLISH=1 the game publishes the level's creation
# (content container, thumbnail, metadata). The service's database must then
# hold the item, active, with both bodies and the container's MD5 as its hash.
# A second run starts the service again on the same database and only lists
# the player's content: the published item must be among it. A third run
# against a store that refuses the thumbnail must report a failed publish. A
# fourth opens the service's terms of service and privacy policy from the
# radial menu's help page (terms.txt).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { cat "$work/"*.log 2>/dev/null; echo "publish: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)"

ZANVIL_PUBLISH=1 ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=16000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 1: exit code $code, expected 1 (a normal quit)"
line="$(grep '^zanvil: summary: online content: published "Theme_Park" as content [0-9]* ' "$work/publish.log")"
[[ -n $line ]] || fail "run 1: the summary does not name a published content id"
id="$(sed -n 's/.* as content \([0-9]*\) .*/\1/p' <<<"$line")"
grep -q "online indicator shown" <<<"$line" || fail "run 1: the online indicator did not show the upload"
grep -q "^service_peer: content $id confirmed$" "$work/publish.log" || fail "run 1: the service did not confirm content $id"
grep -q "^zanvil: summary: online content: the thumbnail of content $id came back from the store ([0-9]* bytes, the same as sent)$" \
  "$work/publish.log" || fail "run 1: the published thumbnail did not come back from the store unchanged"

row="$(sqlite3 "$db" "SELECT locker_type, name, status, owner_id FROM items WHERE id = $id;")"
[[ $row == "Snapshot|Theme_Park|0|1001" ]] || fail "the database holds \"$row\" for content $id"
parts="$(sqlite3 "$db" "SELECT name || '=' || length(body) FROM parts WHERE item_id = $id ORDER BY position;" | tr '\n' ' ')"
[[ $parts =~ ^data=373760\ thumbnail=[1-9][0-9]*\ $ ]] || fail "the database holds the parts $parts"
md5="$(sqlite3 "$db" "SELECT hex(body) FROM parts WHERE item_id = $id AND name = 'data';" | xxd -r -p | md5sum | cut -d' ' -f1)"
hash="$(sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = 'hash';")"
[[ -n $md5 && $md5 == "$hash" ]] || fail "the stored container's MD5 $md5 is not its hash attribute \"$hash\""
# The author goes by user id, which the gallery looks the persona up by.
author="$(sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = 'original_author_name';")"
[[ $author == 1001 ]] || fail "content $id names \"$author\" as its original author, not user 1001"
thumb="$(sqlite3 "$db" "SELECT hex(substr(body, 1, 3)) FROM parts WHERE item_id = $id AND name = 'thumbnail';")"
[[ $thumb == "FFD8FF" ]] || fail "the stored thumbnail is no JPEG (it starts $thumb)"

ZANVIL_PUBLISH=list ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=8000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/list.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 2: exit code $code, expected 1 (a normal quit)"
grep -q "^zanvil: summary: online content: the service lists [0-9]* creation(s) of the player: content .*\b$id\b" \
  "$work/list.log" || fail "run 2: the restarted service does not list content $id"
# A store that refuses the thumbnail: the publish must end as a failure, the
# service is told FAILURE, and the item never becomes active.
ZANVIL_PUBLISH=1 ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_PEER_ARGS="--content-fail-part thumbnail" \
  ZANVIL_QUIT_AFTER_MS=16000 "$here/play_demo.sh" "$game" "$2" >"$work/broken.log" 2>&1
grep -q '^zanvil: summary: online content: publishing "Theme_Park" failed: a part did not reach the store (HTTP status 500)$' \
  "$work/broken.log" || fail "run 3: a refused thumbnail was not reported as a failed publish"
grep -q "^zanvil: summary: online content: published" "$work/broken.log" && fail "run 3: a refused thumbnail was called published"
failed="$(sqlite3 "$db" "SELECT count(*) FROM items WHERE status = 2;")"
[[ $failed == 1 ]] || fail "run 3: the database holds $failed failed item(s), expected 1"

grep -q "^zanvil: summary: online content: the thumbnail of content $id came back from the store" "$work/list.log" ||
  fail "run 2: the restarted store did not give the thumbnail back"

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=terms.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 \
  ZANVIL_MOVIE_SCRIPT="0.1 FeLoading.gfx Event_mcButtonProceed; 1 FeOnlineScrolled.gfx Accept; 2 FeOnlineScrolled.gfx Accept" \
  "$here/play_demo.sh" "$game" "$2" >"$work/terms.log" 2>&1
for step in "the terms of service were asked for from the radial menu's Terms and privacy" \
  "the terms of service show \\([1-9][0-9]* characters\\)" "the privacy policy shows \\([1-9][0-9]* characters\\)" \
  "the player closed the terms"; do
  grep -Eq "^zanvil: summary: gallery: $step$" "$work/terms.log" || fail "run 4: not said: $step"
done

# The service's session key and token for the demo account never reach a
# line the game printed.
if grep -Eq "key-1001|token-1001" "$work/publish.log" "$work/list.log" "$work/broken.log" "$work/terms.log"; then
  fail "a session key or token of the account reached the game's output"
fi

echo "publish: content $id published, stored and listed again after the service restarted"
