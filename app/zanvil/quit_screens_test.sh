#!/usr/bin/env bash
# Usage: quit_screens_test.sh <path of the game program> <demo data folder> [more | online | signup]
# Any screen can be quit. The demo's player (solve.txt) goes as far as one
# screen, waits until that screen's button is drawn and closes the window
# there (the title bar's close button, "window close"); on the results
# screen ("Puzzle solved") the game is sent SIGTERM and, in another run,
# SIGINT (Ctrl+C) instead. Each time the game must end through its quit
# sequence, with its normal exit code 1, and once the level was in its save
# is written and read back with the level's look (in a hub, the profile's
# save is read back). The same for the kit's drawer, a context menu, the
# puzzle brief, the hints, the paint page, the credits, the welcome, a
# tutorial box, the profiles menu, its name entry, the hubs of Home and
# Theme Park, the profile statistics, a level start screen, the profile
# delete question, the options, a dialog and, with the stand-in service,
# the sign-in form and the gallery page. The game's own time-out is an hour
# of game time away, so a quit sequence that hangs shows as a run the
# wall-clock time-out ends (exit code 124). A signal must end the game
# within 10 s. "more" tries the puzzle's genius and unlock messages, the
# radial menu's Controls and About this mode, and a puzzle of the player's
# own; with the stand-in service, "online" the save flow, the gallery's
# search, details and manage popup and the report, "signup" the terms, the
# challenge and the new account's screens.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$1" demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { [[ -f "$work/log" ]] && tail -30 "$work/log"; echo "quit screens: $1"; exit 1; }

# A player's lines up to (not including) a time of its script.
lines_until() { awk -v t="$2" '$1 ~ /^[0-9.]+$/ && $1 < t' "$demo/$1"; }
player_until() { lines_until solve.txt "$1"; }
check_run() {  # <name> <save: 0 none, 1 the level's look, profile> <exit code>
  local name="$1" in_level="$2" code="$3"
  [[ $code -eq 1 ]] || fail "$name: exit code $code, expected 1 (124: the game did not end)"
  grep -q "^zanvil: quit: the quit sequence has faded out; the game quits$" "$work/log" ||
    fail "$name: the game did not end through its quit sequence"
  # The close's game update against the run's last: at most 10 s between.
  local closed ended
  closed="$(sed -n 's/^zanvil: quit: the window was closed at game update \([0-9]*\)$/\1/p' "$work/log" | head -n1)"
  ended="$(sed -n 's/^zanvil: summary: \([0-9]*\) game updates of 40 ms.*/\1/p' "$work/log" | tail -n1)"
  [[ -n $closed && -n $ended ]] || fail "$name: the log does not say when the window closed and the game ended"
  (((ended - closed) * 40 <= 10000)) ||
    fail "$name: the game ended $(((ended - closed) * 40)) ms of game time after the window's close"
  local entry="$work/$name.saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" look
  case $in_level in
    1)
      [[ -s $entry ]] || fail "$name: no save was written"
      look="$(python3 "$here/read_save.py" "$entry" Theme_Park)" || fail "$name: the save could not be read back"
      [[ $look == theme=DemoTheme* ]] || fail "$name: the save does not hold the level ($look)"
      ;;
    profile)
      [[ -s $entry ]] || fail "$name: no save was written"
      look="$(python3 "$here/read_save.py" "$entry" Home sparks)" || fail "$name: the save could not be read back"
      [[ $look == sparks=* ]] || fail "$name: the save holds no profile ($look)"
      ;;
  esac
}
with=()  # more of the environment for the next run_closed
run_closed() {  # <name> <save: as check_run> <script lines...>
  local name="$1" in_level="$2"
  shift 2
  printf '%s\n' "$@" >"$work/$name.txt"
  env ZANVIL_INPUT_SCRIPT="$work/$name.txt" ZANVIL_QUIT_AFTER_MS=3600000 ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$work/$name.saves" "${with[@]}" \
    timeout 300 "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
  check_run "$name" "$in_level" $?
  with=()
}
# What the run drew (ZANVIL_DRAWN_TEXTS in its environment) shows a screen
# that has no button to wait on was up at the close: its movie was drawn and
# the screen that follows it never was.
drawn_until() {  # <name> <movie drawn> <movie after it>
  grep -q $'^[a-z]*\t'"$2"$'\t' "$work/$1.drawn" || fail "$1: $2 was never drawn"
  grep -q $'^[a-z]*\t'"$3"$'\t' "$work/$1.drawn" && fail "$1: $3 was drawn before the close, not $2"
  return 0
}

if [[ ${3:-} == more ]]; then
  # The puzzle's own messages, which draw no button, seen by their words:
  # the genius notice while the solved puzzle still plays (it shows about
  # 4.5 s after Play, for 2 s) and the unlocked challenge's after the
  # results' Next (for 3 s).
  with=(ZANVIL_DRAWN_TEXTS="$work/genius.drawn")
  run_closed genius 1 "$(player_until 7.6)" "7.6 see genius!" "7.7 window close"
  drawn_until genius FeGeniusMsg.gfx FePuzzleResultsPO.gfx
  with=(ZANVIL_DRAWN_TEXTS="$work/unlock.drawn")
  run_closed unlock 1 "$(player_until 9.6)" "9.6 see new challenge unlocked" "9.7 window close"
  drawn_until unlock FePuzzleUnlockMsg.gfx FePuzzleResultsSummary.gfx
  # The radial menu's help page (F1 while placing, as paint_help.txt opens
  # it), its Controls, and its About this mode.
  help=("$(lines_until paint_help.txt 6.5)" "6.5 key tap f1")
  run_closed help_page 1 "${help[@]}" "6.6 see about this mode" "6.7 window close"
  run_closed controller 1 "${help[@]}" "7 click controls" "7.1 see event_back" "7.2 window close"
  run_closed about_mode 1 "${help[@]}" "7 click about this mode" "7.1 see event_mcbuttonresponse0" "7.2 window close"
  # A puzzle of the player's own (ugp.txt) on the sparks the unlock run
  # earned: its verified screen, and its test's start screen.
  for screen in "ugp_verified 23 event_mtestugp" "ugp_start 23.5 event_mok"; do
    read -r name at button <<<"$screen"
    cp -r "$work/unlock.saves" "$work/$name.saves"
    with=(ZANVIL_PUZZLE= ZANVIL_TUTORIALS_SEEN=1)
    run_closed "$name" 1 "$(lines_until ugp.txt "$at")" "$at see $button" "$(awk "BEGIN{print $at + 0.1}") window close"
  done
  echo "quit screens: the genius notice, the unlocked challenge's message, the radial menu's help page, the" \
    "controls, About this mode, a puzzle of the player's own verified and its test's start screen each closed" \
    "through the quit sequence within 10 s of game time (the save read back)"
  exit 0
fi
# Signed in to the stand-in service, the online players' Theme_Park without
# its puzzle.
online=(ZANVIL_DEMO_OFFLINE=0 ZANVIL_PUZZLE= ZANVIL_TUTORIALS_SEEN=1)
if [[ ${3:-} == online ]]; then
  # The save flow's name keyboard, the name half typed, and the flow
  # publishing the creation, closed on the dialog that says so; on the item
  # it published, the gallery's search form, an item's details page, its
  # manage popup and the report flow's information page.
  command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (scripts/deps installs it)"
  with=("${online[@]}"); run_closed save_name 1 "$(lines_until publish.txt 11)" "11 see complete" "11.1 window close"
  with=("${online[@]}" ZANVIL_DEMO_CONTENT_DB="$work/content.db")
  run_closed save_flow 1 "$(lines_until publish.txt 13)" "13 see event_mcbuttonresponse0" "13.1 window close"
  [[ -n $(sqlite3 "$work/content.db" "SELECT id FROM items WHERE name = 'themepark';" 2>/dev/null) ]] ||
    fail "save_flow: the creation was not published"
  gallery=("$(lines_until gallery.txt 4.5)" "4.5 click event_categoryincrement")
  with=("${online[@]}" ZANVIL_DEMO_CONTENT_DB="$work/content.db")
  run_closed gallery_search 1 "${gallery[@]}" "5.5 click event_search" "5.6 see event_submitbutton" "5.7 window close"
  with=("${online[@]}" ZANVIL_DEMO_CONTENT_DB="$work/content.db")
  run_closed gallery_details 1 "${gallery[@]}" "5.5 click event_details:0" "5.6 see event_favourite" "5.7 window close"
  with=("${online[@]}" ZANVIL_DEMO_CONTENT_DB="$work/content.db")
  run_closed gallery_manage 1 "${gallery[@]}" "5.5 click event_manage:0" "5.6 see select:0" "5.7 window close"
  # The report: the item's download played (gallery.txt's way from its
  # details page), then the radial menu's Return to My Gallery, the rating
  # screen's Report and the warning's Continue. The level then is another
  # player's creation, not one of the player's own: the profile is saved.
  with=("${online[@]}" ZANVIL_DEMO_CONTENT_DB="$work/content.db")
  run_closed report profile "${gallery[@]}" "5.5 click event_details:0" "7.5 click event_view" \
    "8.5 click event_mcbuttonproceed" "10 key tap escape" "10.8 mouse to 224 240" "11.1 mouse click 0" \
    "12.1 click event_report" "12.6 click event_mcbuttonresponse0" "12.7 see accept" "12.8 window close"
  echo "quit screens: online the save flow's name keyboard and published dialog, the gallery's search, an item's" \
    "details and its manage popup and the report's information page each closed through the quit sequence within" \
    "10 s of game time (the save read back)"
  exit 0
fi
if [[ ${3:-} == signup ]]; then
  # The radial menu's terms; the challenge's introduction and screen; the
  # new account: "New account" on the sign-in form, its date of birth, and,
  # the date 20 years back and the terms, privacy and rules accepted
  # (play_demo.sh's ZANVIL_DEMO_REGISTER player), the account form.
  with=("${online[@]}"); run_closed terms 1 "$(lines_until terms.txt 4.2)" "4.2 see accept" "4.3 window close"
  with=("${online[@]}"); run_closed challenge_intro 1 "$(lines_until community_return.txt 9.5)" "9.5 see accept" "9.6 window close"
  with=("${online[@]}"); run_closed challenge 1 "$(lines_until community_return.txt 10.5)" "10.5 see event_submit" "10.6 window close"
  account=("$(lines_until login.txt 0.6)" "0.6 click create")
  with=(ZANVIL_DEMO_OFFLINE=0 ZANVIL_DEMO_LOGIN=form ZANVIL_PUZZLE=)
  run_closed birth_date 1 "${account[@]}" "0.7 see yeardecrement" "0.8 window close"
  for i in $(seq 1 20); do account+=("$(awk "BEGIN{print 0.6 + $i * 0.1}") click yeardecrement"); done
  account+=("3 click continue" "3.5 click accept" "4 click accept" "4.5 click accept")
  with=(ZANVIL_DEMO_OFFLINE=0 ZANVIL_DEMO_LOGIN=form ZANVIL_PUZZLE=)
  run_closed new_account 1 "${account[@]}" "5 see nickname" "5.1 window close"
  echo "quit screens: online the terms, the challenge's introduction and screen and the new account's date of" \
    "birth and form each closed through the quit sequence within 10 s of game time (the save read back)"
  exit 0
fi

# The screens the player passes on the way, each closed once it shows.
# play_demo.sh puts the title's wait and start press in front of each
# script; at the title it leaves the press out.
ZANVIL_DEMO_AT_TITLE=1 run_closed title 0 "1 window close"
run_closed loading 0 "0.5 see proceed" "0.6 window close"
run_closed puzzle_start 1 "$(player_until 0.55)" "0.55 see ok" "0.6 window close"
run_closed building 1 "$(player_until 7.3)" "7.2 see play" "7.3 window close"
run_closed results 1 "$(player_until 8)" "8 see next" "8.1 window close"
run_closed summary 1 "$(player_until 9.6)" "9.6 see back to puzzle" "9.7 window close"
run_closed radial_menu 1 "$(player_until 12.1)" "12.5 window close"
# Over building: the kit's drawer (coverflow.txt's pointer at the bottom),
# an object's context menu (radial.txt's right click) and the puzzle's
# brief from the radial menu's help page; the brief and the welcome draw no
# button of their own, so the close waits on the brief's announcement and
# comes 3 s after the welcome showed.
run_closed kit_drawer 1 "$(lines_until coverflow.txt 6.1)" "6.5 see long plank" "6.6 window close"
run_closed context_menu 1 "$(lines_until radial.txt 9.7)" "9.7 see flip" "9.8 window close"
run_closed puzzle_brief 1 "$(lines_until radial_screens.txt 10.5)" "10.5 see \"press the a button to continue\"" "10.6 window close"
# The radial menu's help page's hints, and its paint page.
run_closed hints 1 "$(lines_until radial_screens.txt 8.1)" "8.5 see event_mcbuttonproceed" "8.6 window close"
run_closed paint_page 1 "$(lines_until paint_help.txt 11.1)" "11.1 see decorators" "11.2 window close"
run_closed credits 1 "$(lines_until credits.txt 10)" "10 see event_back" "10.1 window close"
with=(ZANVIL_SKIP_WELCOME=0); run_closed welcome 1 "0 mouse move 320 250" "6 window close"
# The go-kart puzzle's first tutorial box, up from about 7 s on.
with=("ZANVIL_PUZZLE=7_Go_Kart_Skills_(Tallyrama)"); run_closed tutorial_box profile "0 mouse move 320 250" "7.9 window close"
# The new player's way of hub.txt: the profiles menu, its name entry half
# typed, Home's hub and Theme Park's hub once each is in.
hub=(ZANVIL_LEVEL= ZANVIL_SKIP_PROFILES_MENU=0)
with=("${hub[@]}"); run_closed profiles_menu 0 "$(lines_until hub.txt 4.5)" "4.5 see event_panelslot0" "4.6 window close"
with=("${hub[@]}"); run_closed name_entry 0 "$(lines_until hub.txt 6.3)" "6.3 window close"
with=("${hub[@]}"); run_closed home_hub profile "$(lines_until hub.txt 7.5)" "7.5 window close"
# The profile statistics, over Home while the progress is saved.
with=("${hub[@]}"); run_closed statistics profile "$(lines_until hub.txt 8.4)" "8.4 see event_ok" "8.5 window close"
# Home's level start screen for Theme Park, before its OK.
with=("${hub[@]}"); run_closed level_start profile "$(lines_until hub.txt 8.1)" "8.1 see event_mok" "8.2 window close"
with=("${hub[@]}"); run_closed theme_park_hub profile "$(lines_until hub.txt 9.1)" "9.5 window close"
# The profile Home's run saved, asked to be deleted: a close on the
# question keeps it.
cp -r "$work/home_hub.saves" "$work/delete_question.saves"
with=("${hub[@]}"); run_closed delete_question profile "4.5 see event_deleteslot0" "5.5 click event_deleteslot0" \
  "5.6 see no" "5.7 window close"
# The options' sound page, and the reset puzzle's question.
run_closed options 1 "$(lines_until options.txt 10)" "10 see event_sfxlower" "10.1 window close"
run_closed dialog 1 "$(lines_until dialog_click.txt 7.8)" "7.8 see event_mcbuttonresponse1" "7.9 window close"
# Signed in to the stand-in service: its sign-in form, and My Gallery's
# page reached through Home's door.
# (The form stands over the level: no puzzle start screen waits under it.)
with=(ZANVIL_DEMO_OFFLINE=0 ZANVIL_DEMO_LOGIN=form ZANVIL_PUZZLE=); run_closed sign_in 1 "$(lines_until login.txt 0.6)" \
  "0.6 see username" "0.7 see continue" "0.8 window close"
with=("${hub[@]}" ZANVIL_DEMO_OFFLINE=0); run_closed gallery_page profile "$(lines_until hub_gallery.txt 9.5)" \
  "9.5 see event_categoryincrement" "9.6 window close"

# Ctrl+C and a kill on the results screen: the player stops there, and once
# the screen has drawn its Next the game (the child of play_demo.sh's
# time-out) is sent the signal.
for signal in TERM INT; do
  name="results_$signal"
  { player_until 8; echo "8 see next"; } >"$work/$name.txt"
  ZANVIL_INPUT_SCRIPT="$work/$name.txt" ZANVIL_QUIT_AFTER_MS=3600000 ZANVIL_DEMO_OFFLINE=1 \
    ZANVIL_DEMO_SAVES="$work/$name.saves" ZANVIL_DRAWN_TEXTS="$work/$name.texts" \
    setsid "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 1 1200); do
    grep -q $'^button\tFePuzzleResultsPO.gfx\tEvent_OnOutroEnd\tNext$' "$work/$name.texts" 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.5
  done
  grep -q $'^button\tFePuzzleResultsPO.gfx' "$work/$name.texts" 2>/dev/null || {
    kill -KILL -- "-$demo_pid" 2>/dev/null
    fail "$name: the results screen never showed"
  }
  runner="$(pgrep -P "$demo_pid" -x timeout)" || fail "$name: the game's process was not found"
  kill -"$signal" "$runner"
  # The 10 s are judged on the game's clock (check_run); the wall clock only
  # catches a game that never ends, as a loaded machine may take longer to
  # run the same updates and hand back its memory.
  ended=""
  for _ in $(seq 1 1200); do
    kill -0 "$demo_pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [[ -z $ended ]]; then
    kill -KILL -- "-$demo_pid" 2>/dev/null
    fail "$name: the game was still running 2 min after SIG$signal on the results screen"
  fi
  wait "$demo_pid"
  check_run "$name" 1 $?
done
echo "quit screens: the title, the loading screen, the puzzle's start screen, building, the results, the summary," \
  "the radial menu, the kit's drawer, a context menu, the puzzle brief, the hints, the paint page, the credits, the welcome, a tutorial box," \
  "the profiles menu, the name entry, Home's and Theme Park's hubs, the profile statistics, a level start screen," \
  "the delete question, the options, a dialog, the" \
  "sign-in form and the gallery page each closed through the quit sequence within 10 s of game time (the save" \
  "read back); SIGTERM and SIGINT on the results screen ended the game within 10 s"
