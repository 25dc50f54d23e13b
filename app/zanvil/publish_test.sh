#!/usr/bin/env bash
# Usage: publish_test.sh <path of the game program> <demo data folder>
# Signed in to the stand-in service, the scripted player (publish.txt) plays the
# level a moment, opens the radial menu's Save creation (leaving it by Escape
# once and opening it again) and publishes the
# creation online under the name "themepark", clicking the buttons its
# screens draw. The service's database must then hold the item, active, with
# both bodies (the container and its JPEG thumbnail) and the container's MD5
# as its hash. A second run starts the service again on the same database
# and opens the gallery from the radial menu: My Published must list the
# item, whose details Escape leaves. A third run against a store that refuses the thumbnail must report a
# failed publish (publish_refused.txt), and the item never becomes active. A fourth opens the
# service's terms of service and privacy policy from the radial menu's help
# page and leaves them by Escape and by the pad's B (terms.txt).
set -uo pipefail
# The players here try the online screens on Theme_Park without its puzzle,
# where a new player's first-visit tutorial would hold the menu's save,
# gallery and terms: they have been through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { cat "$work/"*.log 2>/dev/null; echo "publish: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)"

# The publisher first leaves the save flow's first screen by Escape, as by
# its Back button: the menu comes back on its main page, whose "Save
# creation" lies under that screen's panel, so the click on it opens the
# save flow again only once the screen has gone.
sed '/^6.6 mouse click 0$/a 7 see select:0\n7.2 key tap escape\n7.9 click selectitem3' "$2/publish.txt" >"$work/publish.txt"
grep -q selectitem3 "$work/publish.txt" || fail "the publisher's click on Save creation was not found"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/publish.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 1: exit code $code, expected 1 (a normal quit)"
opened=$(grep -c "^zanvil: summary: gallery: the save flow opened from the radial menu's Save creation$" "$work/publish.log")
[[ $opened -eq 2 ]] || fail "run 1: the radial menu opened the save flow $opened times, not twice"
grep -q "^zanvil: summary: gallery: saving a snapshot failed: the player left the save flow$" "$work/publish.log" ||
  fail "run 1: Escape did not leave the save flow"
id="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "run 1: the summary does not name a published content id"
grep -q "^zanvil-service: content $id confirmed$" "$work/publish.log" || fail "run 1: the service did not confirm content $id"

row="$(sqlite3 "$db" "SELECT locker_type, name, status, owner_id, permission FROM items WHERE id = $id;")"
[[ $row == "Snapshot|themepark|0|1001|0" ]] || fail "the database holds \"$row\" for content $id"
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

# This player lists the gallery: the downloading player up to My
# Published. It opens the first item's details, leaves them by Escape as by
# their Back button and opens them again: the page's button for them lies
# under the details' panel, so the second click lands only once the details
# have gone.
{
  sed '/click event_details/,$d' "$2/gallery_download.txt"
  printf '%s\n' "6.5 click event_details:0" "7.5 see event_view" "7.7 key tap escape" "8.5 click event_details:0" \
    "9.5 see event_view"
} >"$work/gallery_list.txt"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/gallery_list.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/list.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 2: exit code $code, expected 1 (a normal quit)"
details=$(grep -c "^zanvil: summary: gallery: the details page asked the service for the author" "$work/list.log")
back=$(grep -c "^zanvil: summary: gallery: the player pressed back in the gallery$" "$work/list.log")
((details == 2 && back == 1)) || fail "run 2: the details opened $details times and took $back back presses, not 2 and 1"
grep -Eq "^zanvil: summary: gallery: My Published shows [1-9][0-9]* of [1-9][0-9]* item\(s\): (.*, )?content $id( |,|$)" \
  "$work/list.log" || fail "run 2: the restarted service does not list content $id"

# A store that refuses the thumbnail: the publish must end as a failure (the
# player answers the offer to try again with no), the service is told
# FAILURE, and the item never becomes active.
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=publish_refused.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_DEMO_PEER_ARGS="--content-fail-part thumbnail" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/broken.log" 2>&1
grep -q '^zanvil: summary: gallery: publishing through the save flow failed: a part did not reach the store (HTTP status 500); nothing was published$' \
  "$work/broken.log" || fail "run 3: a refused thumbnail was not reported as a failed publish"
grep -q "^zanvil: summary: gallery: published" "$work/broken.log" && fail "run 3: a refused thumbnail was called published"
failed="$(sqlite3 "$db" "SELECT count(*) FROM items WHERE status = 2;")"
[[ $failed == 1 ]] || fail "run 3: the database holds $failed failed item(s), expected 1"

# The terms are left by Escape and the privacy policy by the pad's B, as by
# their Back buttons: the menu's "Terms and privacy", under the terms'
# panel, opens them a second time only once they have gone, and the
# sequence closes twice.
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=terms.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/terms.log" 2>&1
while read -r times step; do
  said=$(grep -Ec "^zanvil: summary: radial screens: $step$" "$work/terms.log")
  [[ $said -eq $times ]] || fail "run 4: said $said times, not $times: $step"
done <<'STEPS'
2 terms and privacy sequence started
2 terms and privacy: both texts arrived
2 terms of service screen shown \(FeOnlineScrolled.gfx\)
1 privacy policy screen shown \(FeOnlineScrolled.gfx\)
2 terms and privacy sequence closed, back to the radial menu
STEPS

# The service's session key and token for the demo account never reach a
# line the game printed.
if grep -Eq "key-1001|token-1001" "$work/publish.log" "$work/list.log" "$work/broken.log" "$work/terms.log"; then
  fail "a session key or token of the account reached the game's output"
fi

echo "publish: content $id published from the radial menu's Save creation, stored and listed again after the service restarted; a refused part reported; the terms shown from the menu"
