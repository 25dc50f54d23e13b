#!/usr/bin/env bash
# Usage: ipv6_service_test.sh <path of the game program> <demo data folder>
# The service listens on the IPv6 loopback only (::1; nothing on IPv4) and
# keeps its bodies as files in a folder. The game reaches its redirector at
# [::1]:port, signs in at the server instance it names (::1) and publishes
# the creation through the radial menu's Save creation (publish.txt): the
# bodies go over HTTP to [::1] and land in the folder, whole. A second run
# (gallery_download.txt) opens the gallery from the radial menu and downloads the creation from
# there, its MD5 checked against the item's hash, and plays it.
set -uo pipefail
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
bodies="$work/bodies"
fail() { cat "$work/"*.log 2>/dev/null; echo "ipv6 service: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)"
[[ -e /proc/net/if_inet6 ]] && grep -q '^0\{31\}1 ' /proc/net/if_inet6 || {
  echo "ipv6 service: this machine has no IPv6 loopback; skipped"
  exit 0
}
export ZANVIL_DEMO_PEER_HOST=::1 ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$work/saves"
export ZANVIL_DEMO_PEER_ARGS="--body-folder $bodies"

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=publish.txt ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 1: exit code $code, expected 1 (a normal quit)"
grep -q "^zanvil-service: redirector on ::1:[0-9]* (SSL), naming server instance ::1:" "$work/publish.log" ||
  fail "run 1: the service did not serve on ::1 alone"
grep -q "^zanvil: online: connecting through the redirector at \[::1\]:[0-9]*" "$work/publish.log" ||
  fail "run 1: the game did not connect to [::1]"
id="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "run 1: the summary does not name a published content id"
grep -q "^zanvil-service: content $id confirmed$" "$work/publish.log" || fail "run 1: the service did not confirm content $id"

# The bodies are files named by the item, the database keeps their sizes.
[[ "$(sqlite3 "$db" "SELECT status || '|' || count(p.body) FROM items i JOIN parts p ON p.item_id = i.id WHERE i.id = $id;")" == "0|0" ]] ||
  fail "content $id is not active with its bodies out of the database"
[[ "$(stat -c %s "$bodies/$id-0.body" 2>/dev/null)" == 373760 ]] || fail "the container's file is not there whole"
md5="$(md5sum <"$bodies/$id-0.body" | cut -d' ' -f1)"
hash="$(sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = 'hash';")"
[[ -n $md5 && $md5 == "$hash" ]] || fail "the container's file has the MD5 $md5, not its hash attribute \"$hash\""
[[ "$(head -c 3 "$bodies/$id-1.body" | xxd -p)" == ffd8ff ]] || fail "the thumbnail's file is no JPEG"

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=gallery_download.txt ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/download.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "run 2: exit code $code, expected 1 (a normal quit)"
grep -Eq "^zanvil: summary: gallery: downloaded content $id \(373760 bytes, its MD5 the item's hash\) and applied it to the level" \
  "$work/download.log" || fail "run 2 did not download and apply content $id over [::1]"
echo "ipv6 service: the game signed in, published content $id and downloaded it again over [::1]; its bodies were files"
