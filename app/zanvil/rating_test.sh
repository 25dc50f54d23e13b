#!/usr/bin/env bash
# Usage: rating_test.sh <path of the game program> <demo data folder> <tga_probe>
# A player publishes the level's creation to the stand-in service from the
# radial menu's Save creation (publish.txt). A second
# run opens the challenges flow from the radial menu's My Community
# (community.txt): its introduction, the challenge the service announced at
# the sign-in; Submit opens the gallery on the player's published
# creations, and the first is entered; back on the challenge screen, View
# opens the challenge's entries, and the player downloads and plays the
# entry; the radial menu's Return to Challenges rates it and goes back to
# the challenges (community_return.txt). The service's database must hold
# the entry and its rating, and the item must keep its name and permission
# (the entry is the item read and sent back whole). The challenge's
# gallery lists its entries in the challenge's order, and the entry played
# from Home asks for its rating when the player leaves it by Return home.
# A third run, against a service that refuses ratings, downloads the
# creation from the gallery and chooses the radial menu's Remix
# (remix.txt): the remix prompt's rating is refused and told, and the
# creation is saved as the player's own in a user slot. A fourth run,
# another player, remixes it and publishes the remix (remix_publish.txt):
# the service keeps the remix with its origin. Closing the window on the
# rating screen ends the game through its quit sequence, the profile saved.
set -uo pipefail
# The players here try the online screens on Theme_Park without its puzzle,
# where a new player's first-visit tutorial would hold the menu's save,
# gallery and terms: they have been through the tutorials before.
export ZANVIL_TUTORIALS_SEEN=1
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
demo="$2"
probe="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/content.db"
fail() { cat "$work/$2.log" 2>/dev/null; echo "rating: $1"; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)" none
expect() { grep -Eq "^zanvil: summary: gallery: $1" "$work/$2.log" || fail "$3" "$2"; }
count() { local n; n="$("$probe" "$shot" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
# The runs that do not end on a picture close the window once their player
# is through (close_at_end.sh); their quit times are only caps.
for script in publish.txt community_return.txt remix.txt; do
  "$here/close_at_end.sh" "$demo/$script" "$work/closing_$script" || fail "no input script $script" none
done

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/closing_publish.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=30000 \
  "$here/play_demo.sh" "$game" "$demo" >"$work/publish.log" 2>&1
id="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "themepark" (public)$/\1/p' "$work/publish.log")"
[[ -n $id ]] || fail "nothing was published" publish
before="$(sqlite3 "$db" "SELECT name || '|' || description || '|' || permission FROM items WHERE id = $id;")"
[[ $before == "themepark||0" ]] || fail "the database holds \"$before\" for the published content $id" publish

ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/closing_community_return.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=48000 \
  ZANVIL_DRAWN_TEXTS="$work/community.drawn" "$here/play_demo.sh" "$game" "$demo" >"$work/community.log" 2>&1
code=$?
# The run's texts go on to zanvil.texts too, when it keeps them (keep_texts.sh).
[[ -z ${ZANVIL_DRAWN_TEXTS:-} ]] || cat "$work/community.drawn" >>"$ZANVIL_DRAWN_TEXTS"
[[ $code -eq 1 ]] || fail "community: exit code $code, expected 1" community
expect "the challenges flow opened from the radial menu's My Community \\(1 challenge\\(s\\) announced\\)$" community \
  "community: the radial menu did not open the challenges flow"
expect "the challenge screen's Submit opened the gallery on challenge 1 \"The longest drop\" \\(the player's published creations\\)$" \
  community "community: Submit did not open the player's published creations"
expect "entered content $id in challenge 1 \"The longest drop\"; the store took it$" community \
  "community: the creation was not entered in the challenge"
# The player is told so in words, not in the string table's key (wrapped on
# the dialog's lines).
grep -q "^text	HudDialog1.gfx	Your creation is entered in the" "$work/community.drawn" ||
  fail "community: the dialog did not tell the player the creation is entered" community
expect "the challenge screen's View opened the gallery on challenge 1 \"The longest drop\" \\(its entries\\)$" community \
  "community: View did not open the challenge's entries"
expect "downloaded content $id \\(373760 bytes, its MD5 the item's hash\\) and applied it to the level" community \
  "community: the challenge's entry was not downloaded and played"
[[ "$(sqlite3 "$db" "SELECT item_id FROM challenge_entries WHERE challenge_id = 1 AND user_id = 1001;")" == "$id" ]] ||
  fail "the database holds no entry of content $id in challenge 1" community
# The radial menu's Return to Challenges asks for the entry's rating first,
# which the service keeps, and then opens the challenges again.
expect "the rating screen opened for content $id from the radial menu's Return to Challenges$" community \
  "community: the radial menu's Return to Challenges did not ask for the entry's rating"
expect "the challenges flow opened from the rating screen's Continue " community \
  "community: the rating did not go on to the challenges"
stars="$(sqlite3 "$db" "SELECT stars FROM ratings WHERE item_id = $id AND user_id = 1001;")"
[[ -n $stars ]] && ((stars >= 1)) || fail "the database holds no rating of the challenge entry $id" community
# The entry is the item sent back whole: its name and permission stay.
after="$(sqlite3 "$db" "SELECT name || '|' || description || '|' || permission FROM items WHERE id = $id;")"
[[ $after == "$before" ]] || fail "entering the challenge changed content $id from \"$before\" to \"$after\"" community
[[ "$(sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $id AND name = 'challenge_id';")" == 1 ]] ||
  fail "content $id does not carry the challenge it entered" community

# A challenge's gallery lists its entries in the challenge's order, which
# the service announces at the sign-in (oldest entry first), not in the
# order of its board (newest first). A second entry, newer and named "ii",
# is entered after content $id; the player opens the challenge's entries
# from the radial menu's My Community with clicks (challenge_entries.txt).
# In the picture the first frame holds the first entry's name
# ("themepark"), the second frame the second entry's much shorter one.
# (On a copy of the store: the runs below list content $id first.)
entries_db="$work/entries.db"
cp "$db" "$entries_db"
sqlite3 "$entries_db" "INSERT INTO items (locker_type, name, description, owner_id, owner_name, permission, status, created, access_key)
    SELECT locker_type, 'ii', description, owner_id, owner_name, permission, status, created + 1, access_key
    FROM items WHERE id = $id;"
second="$(sqlite3 "$entries_db" "SELECT max(id) FROM items;")"
sqlite3 "$entries_db" "INSERT INTO attributes SELECT $second, position, name, value FROM attributes WHERE item_id = $id;
  INSERT INTO parts SELECT $second, position, name, body, file_size, file_digest FROM parts WHERE item_id = $id;
  INSERT INTO challenge_entries (challenge_id, item_id, user_id) VALUES (1, $second, 1001);"
shot="$work/entries.tga"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=challenge_entries.txt ZANVIL_DEMO_CONTENT_DB="$entries_db" ZANVIL_QUIT_AFTER_MS=31000 \
  ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$game" "$demo" >"$work/entries.log" 2>&1
expect "the challenge screen's View opened the gallery on challenge 1 \"The longest drop\" \\(its entries\\)$" entries \
  "entries: View did not open the challenge's entries"
# On the way the introduction is left by Escape and the challenge screen by
# a right click, each ending the flow as its Back button does.
backs=$(grep -c "^zanvil: back: the player left a screen by its Back button$" "$work/entries.log")
ended=$(grep -c "^zanvil: summary: gallery: the challenges flow ended$" "$work/entries.log")
((backs == 2 && ended == 2)) ||
  fail "entries: $backs screen(s) left by Back and the challenges flow ended $ended time(s), not 2 and 2" entries
first_frame=$(count ffffff 10 51 154 486 290)
second_frame=$(count ffffff 10 538 154 973 290)
((first_frame > 500 && second_frame * 3 < first_frame)) ||
  fail "entries: the challenge's entries are not in its order ($first_frame and $second_frame white pixels in the first two frames)" entries

# Leaving a shared item for Home asks for its rating first. The game starts
# in Home's level-select hub; the player plays the challenge's entry from
# the community door and then chooses the radial menu's "Return home" and
# Yes (hub_return_home.txt, clicks on the drawn buttons): the entry's rating
# screen comes, not the profile statistics. There the player first reports
# the entry, but the service takes no report from this player (its daily
# quota is none): the game tells the player the report could not be sent
# and shows the rating screen again; the service holds no petition. Then the
# player clicks one more star and Continue: the service keeps 4 stars from
# the player (the 5 of the community run replaced), and Continue goes Home,
# whose loading screen is the last picture: the rating screen's green
# Continue is gone, the loading screen's orange Proceed is there.
shot="$work/return_home.tga"
cp "$db" "$work/home.db"
ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT=hub_return_home.txt ZANVIL_DEMO_CONTENT_DB="$work/home.db" \
  ZANVIL_DEMO_PEER_ARGS="--petitions-per-day 0" ZANVIL_DRAWN_TEXTS="$work/home.drawn" \
  ZANVIL_QUIT_AFTER_MS=75000 ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$game" "$demo" >"$work/home.log" 2>&1
# The run's texts go on to zanvil.texts too, when it keeps them (keep_texts.sh).
[[ -z ${ZANVIL_DRAWN_TEXTS:-} ]] || cat "$work/home.drawn" >>"$ZANVIL_DRAWN_TEXTS"
expect "downloaded content $id \\(373760 bytes, its MD5 the item's hash\\) and applied it to the level" home \
  "home: the challenge's entry was not played from Home"
expect "the rating screen opened for content $id from the radial menu's Return home$" home \
  "home: Return home did not ask for the entry's rating"
grep -q "^zanvil: hub: going home after the profile statistics" "$work/home.log" &&
  fail "home: Return home showed the profile statistics instead of the rating" home
expect "did not report content $id for \"[^\"]+\"; the player was told \"Your report could not be sent. Please try again later.\"$" \
  home "home: the refused report was not told"
grep -qxF "text	HudDialog1.gfx	Your report could not be sent." "$work/home.drawn" ||
  fail "home: the dialog telling the report failed was not drawn" home
expect "the rating screen opened for content $id from the report flow's Back$" home \
  "home: the rating screen did not come back after the refused report"
[[ "$(sqlite3 "$work/home.db" "SELECT count(*) FROM petitions WHERE item_id = $id;")" == 0 ]] ||
  fail "home: the service holds a petition it refused" home
[[ "$(sqlite3 "$work/home.db" "SELECT stars FROM ratings WHERE item_id = $id AND user_id = 1001;")" == 4 ]] ||
  fail "home: the star given on the rating screen was not kept by the service" home
expect "the rating screen's Continue goes Home$" home "home: the rating screen's Continue did not go Home"
grep -q "^zanvil: front end: level Home loaded by the game flow" <(sed -n '/rating screen.s Continue goes Home/,$p' "$work/home.log") ||
  fail "home: Home did not load after the rating" home
(($(count 306040 12 538 495 742 555) < 100 && $(count e0a020 24 768 614 947 683) > 8000)) ||
  fail "home: the last picture is not Home's loading screen with the rating screen gone" home

# The rating screen can be quit too: the same player, on a copy of the
# database, closes the window once the rating screen has drawn its Report.
# The game must end through its quit sequence within 10 s of game time of
# the close, with its normal exit code 1, and the profile made on the way
# read back from its save. The game's own time-out is an hour away, so a
# quit sequence that hangs shows as the wall-clock time-out's 124.
cp "$db" "$work/closed.db"
{ awk '$1 ~ /^[0-9.]+$/ && $1 < 39.5' "$demo/hub_return_home.txt"; echo "39.5 see event_report"; echo "39.6 window close"; } \
  >"$work/closed.txt"
ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT="$work/closed.txt" ZANVIL_DEMO_CONTENT_DB="$work/closed.db" \
  ZANVIL_DEMO_SAVES="$work/closed.saves" ZANVIL_QUIT_AFTER_MS=3600000 \
  timeout 300 "$here/play_demo.sh" "$game" "$demo" >"$work/closed.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "closed: exit code $code, expected 1 (124: the game did not end)" closed
expect "the rating screen opened for content $id from the radial menu's Return home$" closed \
  "closed: the rating screen did not show before the window's close"
grep -q "^zanvil: quit: the quit sequence has faded out; the game quits$" "$work/closed.log" ||
  fail "closed: the game did not end through its quit sequence" closed
closed="$(sed -n 's/^zanvil: quit: the window was closed at game update \([0-9]*\)$/\1/p' "$work/closed.log" | head -n1)"
ended="$(sed -n 's/^zanvil: summary: \([0-9]*\) game updates of 40 ms.*/\1/p' "$work/closed.log" | tail -n1)"
[[ -n $closed && -n $ended ]] || fail "closed: the log does not say when the window closed and the game ended" closed
(((ended - closed) * 40 <= 10000)) ||
  fail "closed: the game ended $(((ended - closed) * 40)) ms of game time after the window's close" closed
entry="$work/closed.saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"
[[ -s $entry ]] || fail "closed: no save was written" closed
look="$(python3 "$here/read_save.py" "$entry" Home sparks)" || fail "closed: the save could not be read back" closed
[[ $look == sparks=* ]] || fail "closed: the save holds no profile ($look)" closed

# A service that refuses every rating: the remix prompt tells it, and the
# creation is remixed into a user slot all the same.
ratings="$(sqlite3 "$db" "SELECT count(*) || ':' || coalesce(sum(stars), 0) FROM ratings WHERE item_id = $id;")"
ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT="$work/closing_remix.txt" ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_DEMO_PEER_ARGS="--refuse-ratings" \
  ZANVIL_QUIT_AFTER_MS=45000 "$here/play_demo.sh" "$game" "$demo" >"$work/remix.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "remix: exit code $code, expected 1" remix
expect "the remix prompt opened for content $id from the radial menu's Remix$" remix \
  "remix: the radial menu's Remix did not open the remix prompt"
expect "content $id not rated: the store refused 4 stars on the rating screen$" remix \
  "remix: the refused rating was not said"
expect "remixed: the creation is the player's own in user slot [0-5] \\(the Game in content mode 6\\)$" remix \
  "remix: the creation was not saved as the player's own"
[[ "$(sqlite3 "$db" "SELECT count(*) || ':' || coalesce(sum(stars), 0) FROM ratings WHERE item_id = $id;")" == "$ratings" ]] ||
  fail "remix: the refusing service took a rating" remix
# Another player (the service's guest) remixes the creation and publishes
# the remix (remix_publish.txt): Top Rated lists the creation, its details
# page downloads it, the radial menu's Remix takes it into a user slot of
# the guest's, and the radial menu's Save creation publishes it as "mix".
# The service keeps the remix as the guest's own item with its origin: the
# content it was made from and that content's author. The guest's My
# Published then shows it: the picture holds the gallery's title and one
# panel with the remix's name.
shot="$work/remix.tga"
ZANVIL_SIGNIN=guest ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=remix_publish.txt ZANVIL_DEMO_CONTENT_DB="$db" \
  ZANVIL_QUIT_AFTER_MS=45000 ZANVIL_SCREENSHOT="$shot" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/remixed.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "remix publish: exit code $code, expected 1" remixed
expect "Top Rated shows [1-9][0-9]* of [1-9][0-9]* item\\(s\\): content $id" remixed "remix publish: Top Rated did not list content $id"
expect "the remix prompt opened for content $id from the radial menu's Remix$" remixed \
  "remix publish: the radial menu's Remix did not open the remix prompt"
expect "remixed: the creation is the player's own in user slot [0-5] \\(the Game in content mode 6\\)$" remixed \
  "remix publish: the creation was not saved as the player's own"
remix="$(sed -n 's/^zanvil: summary: gallery: published it through the save flow as content \([0-9]*\) "mix" (public)$/\1/p' "$work/remixed.log")"
[[ -n $remix && $remix != "$id" ]] || fail "remix publish: the remix was not published as an item of its own" remixed
guest="$(sed -n 's/^zanvil: summary: sign-in: logged in as a guest as .* (user \([0-9]*\))$/\1/p' "$work/remixed.log")"
[[ -n $guest && $guest != 1001 ]] || fail "remix publish: the remix was not made by another player" remixed
[[ "$(sqlite3 "$db" "SELECT name || '|' || owner_id FROM items WHERE id = $remix;")" == "mix|$guest" ]] ||
  fail "remix publish: the database does not hold content $remix as the guest's \"mix\"" remixed
origin() { sqlite3 "$db" "SELECT value FROM attributes WHERE item_id = $1 AND name = '$2';"; }
[[ "$(origin "$remix" original_content_id)|$(origin "$remix" original_author_name)" == "$id|1001" ]] ||
  fail "remix publish: the database does not hold content $remix as a remix of content $id by user 1001" remixed
expect "My Published shows 1 of 1 item\\(s\\): content $remix$" remixed "remix publish: My Published did not list the remix"
(($(count f0c040 60 0 0 400 100) > 500)) || fail "remix publish: the gallery's title is not in the picture" remixed
panels="$(count 223246 12)"
((panels > 40000 && panels < 80000)) || fail "remix publish: the picture holds $panels pixels of panels, not one" remixed
(($(count ffffff 10 40 140 500 300) > 100)) || fail "remix publish: the panel shows no name" remixed

# Home's level-select hub shows a community door beside the gallery's: its
# icon opens the challenges flow (hub_community.txt), whose introduction is
# in the picture: its dark panel, its green Accept button and its yellow
# title over the hub.
shot="$work/hub_community.tga"
env ZANVIL_LEVEL= ZANVIL_INPUT_SCRIPT=hub_community.txt ZANVIL_DEMO_CONTENT_DB="$db" ZANVIL_QUIT_AFTER_MS=14000 \
  ZANVIL_SCREENSHOT="$shot" "$here/play_demo.sh" "$game" "$demo" >"$work/hub.log" 2>&1
grep -q "^zanvil: hub: the door to MyCommunity opens its page$" "$work/hub.log" ||
  fail "the hub's community door did not open" hub
expect "the challenges flow opened from the hub's community door \\(1 challenge\\(s\\) announced\\)$" hub \
  "the challenges flow did not open from the hub's community door"
(($(count 101828 12 192 102 832 665) > 250000)) || fail "the challenges' introduction panel is not in the picture" hub
(($(count 306040 12 200 560 500 660) > 12000)) || fail "the introduction's Accept button is not in the picture" hub
(($(count ffe070 40 200 110 820 170) > 800)) || fail "the introduction's title is not in the picture" hub
echo "rating: content $id entered in a challenge from My Community with its name kept, played from the challenge's entries and rated on the way back through Return to Challenges; the rating screen closed through the quit sequence with the save written; a refused rating told before a remix from the radial menu; another player's remix published with its origin; the hub's community door opened the challenges"
