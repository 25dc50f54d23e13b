#!/usr/bin/env bash
# Usage: gallery_test.sh <path of the game program> <demo data folder> <tga_probe>
# Run 1 publishes the player's creation to the stand-in service from the
# radial menu's Save creation (publish.txt, as zanvil.publish does). Run 2, on the same saves and the same service
# database, opens the gallery from the radial menu (gallery.txt) and walks
# it: My Published lists that creation, the manage popup makes it private,
# a search for its level finds it, its details page marks it a favourite,
# Favourites then lists it and its details page downloads it (with its
# thumbnail); it is played through the snapshot load. The manage popup,
# the search form and the report's two screens are each left once by the
# player's Back (Escape or a right click). Back to the gallery
# through the radial menu, the rating screen shows: the creation is reported
# from it, and the sent report starts the pending level (the level the
# player left for the download) instead of showing the rating screen again.
# The summary must say each step and where it was opened from, and the
# service's database must hold the favourite and the petition naming the
# item and its owner, and no rating. Runs 3 and 4 get
# the container damaged (one byte changed) and cut short by the store: each
# must be refused with a message, and nothing is applied to the level.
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
saves="$work/saves"
fail() { cat "$work/"*.log 2>/dev/null; echo "gallery: $1"; exit 1; }

# Each run but those that end on a picture closes the window once its
# player is through (close_at_end.sh); its quit time is only a cap.
"$here/close_at_end.sh" "$2/publish.txt" "$work/publish.txt" || fail "no input script publish.txt"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/publish.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves" \
  ZANVIL_QUIT_AFTER_MS=30000 "$here/play_demo.sh" "$game" "$2" >"$work/publish.log" 2>&1
id="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "run 1 published nothing"

# Run 2's player walks the gallery flow (gallery.txt); runs 3 and 4 go
# straight to My Published and download its first entry
# (gallery_download.txt). Each opens the gallery from the radial menu and
# clicks the buttons the screens draw.
gallery_run() {  # <log name> <service options> <demo data> <quit after ms> [<unused>] [<input script>]
  local script="${6:-gallery_open.txt}"
  # A run that ends on a picture keeps its script as it is.
  if [[ -z ${ZANVIL_SCREENSHOT:-} ]]; then
    [[ $script == /* ]] || script="$3/$script"
    "$here/close_at_end.sh" "$script" "$work/$1.txt" || return 2
    script="$work/$1.txt"
  fi
  env ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$script" \
    ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_SAVES="$saves" ZANVIL_DEMO_PEER_ARGS="$2" ZANVIL_QUIT_AFTER_MS="$4" \
    "$here/play_demo.sh" "$game" "$3" >"$work/$1.log" 2>&1
}
# The player clicks its way from the radial menu through the gallery to the
# download and back to the rating screen (gallery.txt), and reports the
# creation from it through the report flow's screens.
ZANVIL_DRAWN_TEXTS="$work/gallery.drawn" gallery_run gallery "" "$2" 85000 "" gallery.txt
code=$?
# The run's texts go on to zanvil.texts too, when it keeps them (keep_texts.sh).
[[ -z ${ZANVIL_DRAWN_TEXTS:-} ]] || cat "$work/gallery.drawn" >>"$ZANVIL_DRAWN_TEXTS"
[[ $code -eq 1 ]] || fail "run 2: exit code $code, expected 1 (a normal quit)"
log="$work/gallery.log"
grep -q "^zanvil: the scripted player was still held on" "$log" && fail "run 2: the player was held on a screen"
expect() { grep -Eq "^zanvil: summary: gallery: $1" "$2" || fail "$3"; }
steps=(
  "the gallery flow opened on My Gallery from the radial menu's My Gallery$|run 2: the radial menu did not open the gallery"
  "My Published shows 1 of 1 item\\(s\\): content $id$|run 2 did not list content $id in My Published"
  "the player manages content $id$|run 2: the player did not manage content $id"
  "content $id is private now \\(the store changed its permission\\)$|run 2: the permission did not change"
  "My Published \\(searching: level Theme_Park\\) shows 1 of 1 item\\(s\\): content $id$|run 2: the search did not run"
  "the player marked content $id as a favourite on its details page$|run 2: no favourite was marked"
  "Favourites \\(searching: level Theme_Park\\) shows 1 of 1 item\\(s\\): content $id \\(favourite\\)$|run 2: Favourites did not show the creation"
  "opened content $id \"themepark\" by Demo .*and chose its download on the details page$|run 2 did not open content $id"
  "the store counted a use of content $id$|run 2: the use was not counted"
  "downloaded content $id \\(373760 bytes, its MD5 the item's hash\\) and applied it to the level \\([0-9]+ objects, [0-9]+ before\\)$|run 2 did not download and apply content $id"
  "the snapshot load: the profile saved first, the level Theme_Park loaded again, the Game playing a downloaded creation$|run 2 did not play content $id through the snapshot load"
  "the details page asked the service for the author \\(user 1001\\): Demo$|run 2: the details page did not name the author"
  "the rating screen opened for content $id from the radial menu's Return to My Gallery$|run 2: the radial menu's Return to My Gallery did not ask for the rating"
  "the report flow opened for content $id from the rating screen's Report$|run 2: the rating screen's Report did not open the report flow"
  "reported content $id for \"[^\"]+\"; the player was told \"Thank you. Your report has been sent.\"$|run 2: the report was not sent"
  "the pending level Theme_Park starts$|run 2: the sent report did not start the pending level"
)
for step in "${steps[@]}"; do expect "${step%%|*}" "$log" "${step#*|}"; done
# Escape on the manage popup, the report's information page and its reason
# selector, and a right click on the search form, each left its screen as
# the screen's Back button does, and the player opened it again from
# beneath; the Escape that cancelled the search's name entry left the form
# up.
backs=$(grep -c "^zanvil: back: the player left a screen by its Back button$" "$log")
manages=$(grep -c "^zanvil: summary: gallery: the player manages content $id$" "$log")
reports=$(grep -c "^zanvil: summary: gallery: the report flow opened for content $id from the rating screen's Report$" "$log")
((backs == 4 && manages == 2 && reports == 3)) ||
  fail "run 2: $backs screen(s) left by Back, the popup opened $manages and the report flow $reports time(s), not 4, 2 and 3"
# The online indicator's loading message was on the screen while the game
# waited: for the sign-in, then with the download's own text.
for words in "Waiting for the server..." "Downloading..."; do
  grep -qxF "text	FeOnlineLoadingIcon.gfx	$words" "$work/gallery.drawn" ||
    fail "run 2: the online indicator never showed \"$words\""
done
grep -q "^level storage: " "$log" && fail "run 2: the level storage reported a problem"
# A sent report carries the game on: the level the player left for the
# download loads again, and the rating screen does not come back (the
# report flow left by Back shows it again, before the report is sent). The
# player clicked the pending level's loading screen Proceed (gallery.txt):
# left in the item, they would have been held waiting for it.
grep -q "^zanvil: hub: entering the level Theme_Park$" "$log" || fail "run 2: the pending level Theme_Park did not load"
sent=$(grep -n "^zanvil: summary: gallery: reported content $id for" "$log" | head -1 | cut -d: -f1)
rated=$(grep -n "^zanvil: summary: gallery: the rating screen opened for content $id" "$log" | tail -1 | cut -d: -f1)
if grep -q "^zanvil: summary: gallery: the rating screen opened for content $id from the sent report" "$log" ||
  ((${rated:-0} > ${sent:-0})); then
  fail "run 2: the rating screen came back after the sent report"
fi
[[ $(grep -c "^zanvil: summary: gallery: the rating screen opened for content $id from the report flow's Back$" "$log") == 2 ]] ||
  fail "run 2: the report flow's Back did not show the rating screen again twice"
# What the service keeps: the item, private, under its own name; the
# player's favourite of it, no rating (the rating screen did not come back),
# and the petition naming the item and its owner.
[[ "$(sqlite3 "$db" "SELECT name || '|' || permission FROM items WHERE id = $id;")" == "themepark|1" ]] ||
  fail "run 2: the database does not hold content $id as the private \"themepark\""
[[ "$(sqlite3 "$db" "SELECT count(*) FROM favourites WHERE item_id = $id AND user_id = 1001;")" == 1 ]] ||
  fail "run 2: the database holds no favourite of content $id"
[[ "$(sqlite3 "$db" "SELECT count(*) FROM ratings WHERE item_id = $id;")" == 0 ]] ||
  fail "run 2: content $id was rated, though the rating screen should not have come back after the report"
[[ "$(sqlite3 "$db" "SELECT reason || '|' || owner_id FROM petitions WHERE item_id = $id AND user_id = 1001;")" == ChildSolicitation\|1001 ]] ||
  fail "run 2: the database holds no petition against content $id naming its owner"

# A refused download brings no level to proceed to: the player of runs 3,
# 4 and 4b clicks away the dialog that tells the refusal instead of the
# last Proceed of gallery_download.txt.
awk '{ line[NR] = $0 } /click event_mcbuttonproceed$/ { last = NR; at = $1 }
  END { for (i = 1; i <= NR; i++) if (i != last) print line[i]; print at " click event_mcbuttonresponse0" }' \
  "$2/gallery_download.txt" >"$work/refused.txt"
gallery_run damaged "--content-damage-part data" "$2" 30000 "" "$work/refused.txt"
expect "downloading failed: refused: the download's MD5 [0-9a-f]{8}\\.\\.\\. is not the item's hash \"[0-9a-f]{8}\\.\\.\\.\"; the level is as it was$" \
  "$work/damaged.log" "run 3: a damaged container was not refused for its MD5"
grep -q "applied it to the level\|local snapshot" "$work/damaged.log" && fail "run 3: a damaged container reached the level"

gallery_run cut "--content-cut-part data" "$2" 30000 "" "$work/refused.txt"
expect "downloading failed: refused: the download is 186880 bytes; a shared creation is 373760; the level is as it was$" \
  "$work/cut.log" "run 4: a container cut short was not refused for its size"
grep -q "applied it to the level\|local snapshot" "$work/cut.log" && fail "run 4: a container cut short reached the level"

# Run 4b downloads a hostile uploader's container, its hash made to match:
# its profile's type holds itself in place (the type's first row made the
# profile type). It must be refused with the reason, nothing applied.
hostile="$work/hostile.bin"
sqlite3 "$db" "SELECT writefile('$hostile', body) FROM parts WHERE item_id=$id AND name='data';" >/dev/null
word() { od -An -tx1 -j "$1" -N4 "$hostile" | tr -d ' \n'; }  # a big-endian word, in hex
info=$((36 + 16 * 48))
printf "$(word $((info + 12)) | sed 's/../\\x&/g')" |
  dd of="$hostile" bs=1 seek=$((4 + 16#$(word $info) + 12)) conv=notrunc status=none
cp "$db" "$work/hostile.db"
sqlite3 "$work/hostile.db" "UPDATE parts SET body=readfile('$hostile') WHERE item_id=$id AND name='data';
  UPDATE attributes SET value='$(md5sum "$hostile" | cut -c1-32)' WHERE item_id=$id AND name='hash';"
db="$work/hostile.db" gallery_run hostile "" "$2" 30000 "" "$work/refused.txt"
expect "downloading failed: refused: .*type 16 contains itself.*; the level is as it was$" \
  "$work/hostile.log" "run 4b: a container whose type holds itself was not refused with its reason"
grep -q "applied it to the level\|local snapshot" "$work/hostile.log" && fail "run 4b: a hostile container reached the level"

# Run 5 saves the creation in the level from the radial menu's "Save
# creation" (save_local.txt), offline under the name "ramp": the first free user
# slot, which the local gallery then lists. Run 5b (save_online.txt) saves it online: the
# save flow asks where (online), the permission (public), the name
# (typed), checks the player's free places and publishes it as a new item
# under that name.
gallery_run local "" "$2" 30000 "" save_local.txt
log="$work/local.log"
expect "the save flow opened from the radial menu's Save creation$" "$log" "run 5: the radial menu did not open the save flow"
expect "the save flow asked where; the player chose offline$" "$log" "run 5: the save flow did not ask where"
expect "saved it through the save flow as a local snapshot \"ramp\" in user slot ([0-5]); the local gallery shows (.*, )?#\\1 \"ramp\"" \
  "$log" "run 5 did not save a local snapshot that the local gallery shows"
expect "save tasks: back plane encoded in [1-9][0-9]* update\\(s\\) with the autosave held off, profile saved; the slot's thumbnail is a JPEG of [1-9][0-9]* bytes captured in play$" \
  "$log" "run 5: the local save did not run through the save tasks with a thumbnail"

# Run 5a plays that local snapshot from the gallery (manage_playing.txt,
# clicks on the drawn buttons) and then opens the manage popup of the same
# slot from its details page: the slot being played cannot be deleted, so
# the popup offers making it public or private and no third choice.
shot="$work/manage_playing.tga"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=manage_playing.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_DEMO_SAVES="$saves" ZANVIL_QUIT_AFTER_MS=50000 ZANVIL_SCREENSHOT="$shot" \
  "$here/play_demo.sh" "$game" "$2" >"$work/manage_playing.log" 2>&1
log="$work/manage_playing.log"
played="$(sed -n 's/^zanvil: summary: gallery: played local snapshot \([0-5]\) .*/\1/p' "$log")"
[[ -n $played ]] || fail "run 5a: the local snapshot was not played"
expect "the player manages local snapshot $played$" "$log" "run 5a: the manage popup of the slot being played did not open"
second_choice="$("$3" "$shot" 304050 8 282 341 742 393 | cut -d' ' -f1)"
third_choice="$("$3" "$shot" 304050 8 282 410 742 461 | cut -d' ' -f1)"
((${second_choice:-0} > 15000 && ${third_choice:-0} < 500)) ||
  fail "run 5a: the manage popup of the slot being played offers to delete it (choices drawn: ${second_choice:-0} and ${third_choice:-0} pixels)"

gallery_run online "" "$2" 40000 "" save_online.txt
log="$work/online.log"
expect "the save flow opened from the radial menu's Save creation$" "$log" "run 5b: the radial menu did not open the save flow"
expect "the save flow asked where; the player chose online$" "$log" "run 5b: the save flow did not ask where"
expect "the player chose to publish it public$" "$log" "run 5b: no permission was chosen"
expect "the player typed the name \"remix\" on the keyboard$" "$log" "run 5b: the name was not typed"
published="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "remix" (public)$/\1/p' "$log")"
[[ -n $published && $published != "$id" ]] || fail "run 5b did not publish the creation as a new item"
[[ "$(sqlite3 "$db" "SELECT name || '|' || permission || '|' || status FROM items WHERE id = $published;")" == "remix|0|0" ]] ||
  fail "run 5b: the database does not hold content $published as the public \"remix\""

# Run 6 manages the player's own snapshots (gallery_manage.txt): the local one saved in run 5 is
# published from My Gallery through the manage popup; then the newest item
# of My Published is deleted there (confirmed yes).
gallery_run manage "" "$2" 40000 "" gallery_manage.txt
log="$work/manage.log"
expect "the player manages local snapshot ([0-5])$" "$log" "run 6: the player did not manage a local snapshot"
expect "local snapshot [0-5] is published$" "$log" "run 6: the local snapshot was not published"
deleted="$(sed -n 's/^zanvil: summary: gallery: content \([0-9]*\) is deleted$/\1/p' "$log")"
[[ -n $deleted && $deleted != "$id" ]] || fail "run 6 did not delete the newest published item"
grep -q "^zanvil-service: content $deleted deleted by its owner" "$log" || fail "run 6: the service did not delete content $deleted"

# Run 7 starts in the level-select hub of Home (hub_gallery.txt): the
# hub's gallery door opens the gallery flow, which the player turns to My
# Published, where the store lists the player's items; the picture shows
# the gallery screen over the hub, each item with its thumbnail. The
# service answers each list a second late, as one across the world does:
# while a page waits, the gallery shows its busy badge.
shot="$work/hub_gallery.tga"
env ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT=hub_gallery.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=20000 \
  ZANVIL_DEMO_PEER_ARGS="--list-delay-ms 1000" ZANVIL_DRAWN_TEXTS="$work/hub.drawn" \
  ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$game" "$2" >"$work/hub.log" 2>&1
log="$work/hub.log"
grep -qxF "text	FeGallery6.gfx	Busy" "$work/hub.drawn" || fail "run 7: no busy badge while the gallery's page loaded"
grep -q "^zanvil: hub: the door to MyGallery opens its page$" "$log" || fail "run 7: the hub's gallery door did not open"
expect "the gallery flow opened on My Gallery from the hub's gallery door$" "$log" "run 7: the gallery flow did not open from the hub"
expect "My Published shows [1-9][0-9]* of [1-9][0-9]* item\\(s\\): (.*, )?content $id( |,|$)" "$log" "run 7: My Published did not list content $id"
# The gallery screen in the picture: its yellow title at the top left, a
# panel for each entry the page lists (about 59,000 pixels each; none for a
# place without an item), and the listed item's white title in the first.
count() { local n; n="$("$probe_tool" "$shot" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
probe_tool="$3"
(($(count f0c040 60 0 0 400 100) > 500)) || fail "run 7: the gallery's title is not in the picture"
listed="$(sed -n 's/^zanvil: summary: gallery: My Published shows \([0-9]*\) of .*/\1/p' "$log" | tail -1)"
((listed > 6)) && listed=6
panels="$(count 223246 12)"
((${listed:-0} >= 1 && panels > listed * 40000 && panels < listed * 80000)) ||
  fail "run 7: the gallery's entry panels are not in the picture ($panels pixels for ${listed:-no} listed item(s))"
(($(count ffffff 10 40 140 500 300) > 300)) || fail "run 7: the first panel shows no item's title"
# Under each listed item's title, its thumbnail as the store's picture
# cache holds it: the level's pale sky where the panel is dark elsewhere
# (the page fills its panels a row at a time, two to a row, rows 170
# pixels apart).
for ((i = 0; i < listed; i++)); do
  x=$((i % 2 == 0 ? 74 : 560)) y=$((226 + 170 * (i / 2)))
  (($(count dce6f5 40 $x $y $((x + 78)) $((y + 57))) > 1500)) ||
    fail "run 7: the panel of item $((i + 1)) of $listed shows no thumbnail"
done
grep -q "^overflow	FeGallery6.gfx" "$work/hub.drawn" && fail "run 7: a text of the gallery runs off the screen"
# The list came: the busy badge (its navy box and light blue square in the
# top right corner, (870, 24) to (1006, 68)) is gone.
(($(count 80c0ff 30 870 20 1010 72) == 0 && $(count 182838 4 870 20 1010 72) < 100)) ||
  fail "run 7: the busy badge is still up once the gallery's page is listed"
# Run 8: the connection is lost while a radial-menu action is pending. The
# player opens the gallery from the radial menu's My Gallery and turns it to
# My Published (gallery_disconnect.txt). The test stops the service (SIGSTOP)
# once My Gallery is up, so My Published waits: the gallery's busy badge
# shows in its corner, and stays until the picture at 16.5 s of the game
# clock is taken (the badge shows from about 13.5 s). Then the service is
# ended. The game tells the player the connection was lost and, once the
# player clicks the message's OK, leaves the gallery the way it was opened
# (the back delegate): the level and its HUD come back, not My Gallery.
log="$work/disconnect.log"
drawn="$work/disconnect.drawn"
shot="$work/disconnect.tga" busy_shot="$work/disconnect-16500.tga" level_shot="$work/disconnect-21800.tga"
: >"$drawn"
ZANVIL_DRAWN_TEXTS="$drawn" ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=16500,21800 \
  ZANVIL_DEMO_PEER_PID_FILE="$work/peer.pid" gallery_run disconnect "" "$2" 22000 "" gallery_disconnect.txt &
game_run=$!
# Until the running game writes <pattern> to <file>, or ends (its summary: the
# run's service may be held stopped, so the run itself is not over yet).
wait_for() {  # <pattern> <file>
  until grep -q "$1" "$2" 2>/dev/null || grep -q "^zanvil: summary: " "$log" 2>/dev/null ||
    ! kill -0 "$game_run" 2>/dev/null; do
    sleep 0.05
  done
}
wait_for "^zanvil: gallery: My Gallery shows" "$log"
peer="$(cat "$work/peer.pid" 2>/dev/null)"
[[ -n $peer ]] && kill -STOP "$peer" 2>/dev/null
wait_for "^text	FeGallery6.gfx	Busy$" "$drawn"
early=""
grep -q "^text	FeGallery6.gfx	Busy$" "$drawn" && grep -q "^zanvil: screenshot of the frame at 16500 ms" "$log" &&
  early=" (taken before the badge showed)"
wait_for "^zanvil: screenshot of the frame at 16500 ms" "$log"
[[ -n $peer ]] && kill -TERM "$peer" 2>/dev/null && kill -CONT "$peer" 2>/dev/null
wait "$game_run"
[[ -z ${ZANVIL_DRAWN_TEXTS:-} ]] || cat "$drawn" >>"$ZANVIL_DRAWN_TEXTS"
grep -qxF "text	FeGallery6.gfx	Busy" "$drawn" || fail "run 8: the gallery's busy badge never showed while My Published waited"
# The badge in the picture while My Published waits: its light blue square
# (nowhere else on the gallery) and "Busy" in its navy box.
square=($("$3" "$busy_shot" 80c0ff 30)) || fail "run 8: no picture while My Published waited$early"
box="$("$3" "$busy_shot" 182838 4 870 20 1010 72 | cut -d' ' -f1)"
words="$("$3" "$busy_shot" ffffff 40 870 20 1010 72 | cut -d' ' -f1)"
((square[0] >= 300 && square[1] >= 876 && square[3] <= 894 && square[2] >= 32 && square[4] <= 60 &&
  ${box:-0} > 4000 && ${words:-0} > 50)) ||
  fail "run 8: the busy badge is not in the gallery's corner while My Published waited$early (square ${square[*]}, box ${box:-0}, words ${words:-0} pixels)"
grep -qxF "text	HudDialog1.gfx	service was lost." "$drawn" ||
  fail "run 8: the player was not told the connection was lost"
after="$(sed -n '/^zanvil: gallery: the dialog says $GUI_ONLINE_DISCONNECTED_BODY_TEXT$/,$p' "$log" | grep "^zanvil: gallery: ")"
[[ $after == *"the player left the gallery"* ]] || fail "run 8: the gallery was not left through its back delegate"
[[ $after == *"My Gallery shows"* ]] && fail "run 8: the lost connection took the player to My Gallery, not back to the level"
# The level's HUD in the picture (its green Play button), the gallery's
# yellow title gone.
play="$("$3" "$level_shot" 208040 24 900 640 1020 720 | cut -d' ' -f1)"
title="$("$3" "$level_shot" f0c040 60 0 0 400 100 | cut -d' ' -f1)"
((${play:-0} > 3000 && ${title:-0} < 50)) ||
  fail "run 8: the picture is not the level's HUD (${play:-0} pixels of its Play button, ${title:-0} of the gallery's title)"
echo "gallery: from the radial menu, content $id listed, managed, searched, marked a favourite, opened with its thumbnail, downloaded, played through the snapshot load, reported, the pending level started; damaged and short downloads refused; the creation saved offline and online from Save creation; a local snapshot published and an item deleted; the hub's gallery door opened the gallery, its busy badge shown while a slow service listed the items and gone after, each item with its thumbnail; the badge in the picture while a stopped service held My Published; a lost connection left the gallery back to the level"
