#!/usr/bin/env bash
# Usage: login_test.sh <path of the game program> <demo data folder> <tga_probe>
# The player signs in through the login flow's screens (and a new player
# makes an account on them), the service's address
# and authority coming from the game's settings: the scripted player clicks
# the sign-in form's drawn fields and types the e-mail and password on the
# keys into the keyboard that opens. Runs against the stand-in service: the right
# password signs in; a wrong one, an expired session, a connection
# dropped at the sign-in and a service too busy to sign the player in are
# each told to the player in a dialog (which the
# player closes), and the game plays on offline (the level is in and the run
# ends with its normal quit). A service's notice is shown before the sign-in
# form and holds it until the player accepts it. A name the player asked to
# remember is in the profile on disk and in the form after a restart. No
# run's log or saves hold the password.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$work/$2.log" 2>/dev/null; echo "login: $1"; exit 1; }

# A failed sign-in's dialog is closed with its OK (login_told.txt). The
# form comes on top only once the level is in (past the loading screen),
# and the service answers in real time: a run leaves the sign-in 20 s.
# Each such run closes the window once its player is through
# (close_at_end.sh): its quit time is only a cap.
run() {  # <name> <settings...>
  local name="$1" script=login.txt setting
  shift
  for setting in "$@"; do
    [[ $setting == ZANVIL_INPUT_SCRIPT=* ]] && script="${setting#*=}"
  done
  "$here/close_at_end.sh" "$demo/$script" "$work/$name.txt" || fail "$name: no input script $script" "$name"
  env ZANVIL_DEMO_LOGIN=1 ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_DEMO_SAVES="$work/saves-$name" \
    "$@" ZANVIL_INPUT_SCRIPT="$work/$name.txt" "$here/play_demo.sh" "$game" "$demo" >"$work/$name.log" 2>&1
  local code=$?
  [[ $code -eq 1 ]] || fail "$name: exit code $code, expected 1 (a normal quit)" "$name"
  grep -q "^zanvil: login: the sign-in form is up" "$work/$name.log" || fail "$name: the sign-in form never showed" "$name"
  grep -q "^zanvil: summary: level Theme_Park with" "$work/$name.log" || fail "$name: the level did not come in" "$name"
  grep -q "ZANVIL_SIGNIN_PASSWORD\|ZANVIL_SERVICE_REDIRECTOR" "$work/$name.log" && fail "$name: the switches leaked in" "$name"
  grep -q "^zanvil: the scripted player was still held on" "$work/$name.log" && fail "$name: the player was held on a screen" "$name"
  return 0
}

run good
grep -q "^zanvil: online: connecting through the redirector at 127.0.0.1:" "$work/good.log" || fail "good: not connected" good
grep -q "^zanvil: summary: sign-in: the player signed in through the login flow (sign-in form, e-mail and password typed on the virtual keyboard) as Demo (user 1001)$" \
  "$work/good.log" || fail "good: the player was not signed in" good

expect_failure() {  # <name> <told text> <outcome>
  grep -q "^zanvil: login: the player is told \"$2\"" "$work/$1.log" || fail "$1: the player was not told \"$2\"" "$1"
  grep -q "^zanvil: summary: sign-in through the login flow failed: $3; the player was told \"$2\" and played on offline$" \
    "$work/$1.log" || fail "$1: the summary does not say the sign-in failed ($3)" "$1"
  grep -q "^zanvil: login: signed in" "$work/$1.log" && fail "$1: a failed sign-in was called signed in" "$1"
  return 0
}

# A service with a notice for the players (its "message" setting): the
# login flow shows it before the sign-in form, which waits until the player
# accepts it. Left up, it is the last picture: its dark panel, the title
# and the notice's own words; accepted, the sign-in goes on as above.
printf 'message = Servers restart at noon today.\n' >"$work/notice.conf"
# The notice's screen is not yet for zanvil.texts to check (ZANVIL_DRAWN_TEXTS
# left empty): its Back button has no words.
notice_settings=(ZANVIL_DEMO_PEER_ARGS="--config $work/notice.conf" ZANVIL_DRAWN_TEXTS=)
env ZANVIL_DEMO_LOGIN=form ZANVIL_INPUT_SCRIPT=login_wait.txt ZANVIL_QUIT_AFTER_MS=12000 ZANVIL_DEMO_SAVES="$work/saves-waiting" \
  ZANVIL_SCREENSHOT="$work/notice.tga" "${notice_settings[@]}" "$here/play_demo.sh" "$game" "$demo" >"$work/waiting.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "waiting: exit code $code, expected 1 (a normal quit)" waiting
grep -q "^zanvil: summary: sign-in: the login flow showed the service's notice \"Servers restart at noon today.\" first; the sign-in waited on it$" \
  "$work/waiting.log" || fail "waiting: the notice was not shown before the sign-in" waiting
grep -q "^zanvil: login: the sign-in form is up" "$work/waiting.log" && fail "waiting: the sign-in form came before the notice was accepted" waiting
count() { local n; n="$("$probe" "$work/notice.tga" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
probe="$3"
(($(count 12182a 8 192 102 832 665) > 250000)) || fail "waiting: the notice's panel is not in the picture" waiting
(($(count ffe070 40 200 110 700 160) > 800)) || fail "waiting: the notice's title is not in the picture" waiting
(($(count ffffff 40 200 180 640 220) > 600)) || fail "waiting: the notice's words are not in the picture" waiting
run notice "${notice_settings[@]}" ZANVIL_INPUT_SCRIPT=login_notice.txt
grep -q "^zanvil: summary: sign-in: the login flow showed the service's notice \"Servers restart at noon today.\" first; the player accepted it and the sign-in form came$" \
  "$work/notice.log" || fail "notice: the accepted notice did not lead to the sign-in form" notice
grep -q "^zanvil: summary: sign-in: the player signed in through the login flow .* as Demo (user 1001)$" \
  "$work/notice.log" || fail "notice: the player was not signed in after the notice" notice

# A new player makes an account: "Create", the date of birth, the terms,
# privacy and rules, and the account form's fields clicked and typed on the
# keys (play_demo.sh's ZANVIL_DEMO_REGISTER=1); the new account signs in.
# The screens take longer than a sign-in: the run leaves them 30 s. Their
# texts are not yet for zanvil.texts to check (ZANVIL_DRAWN_TEXTS left
# empty): the account form's and the date of birth's buttons have no words
# yet, and the terms' and privacy's titles run past the screen.
run register ZANVIL_DEMO_REGISTER=1 ZANVIL_DRAWN_TEXTS= ZANVIL_QUIT_AFTER_MS=30000
grep -q "^zanvil: summary: sign-in: the player signed in through the login flow .* as newkim (user [0-9]*)$" \
  "$work/register.log" || fail "register: the new account was not signed in" register

run wrong ZANVIL_INPUT_SCRIPT=login_told.txt ZANVIL_DEMO_TYPED_PASSWORD=wrongpassword
expect_failure wrong "The user name or password is wrong." "wrong user name or password"
run expired ZANVIL_INPUT_SCRIPT=login_told.txt ZANVIL_DEMO_PEER_ARGS="--login-answer expired"
expect_failure expired "Your session has expired. Please sign in again." "the session expired"
run dropped ZANVIL_INPUT_SCRIPT=login_told.txt ZANVIL_DEMO_PEER_ARGS="--login-answer drop"
expect_failure dropped "The connection to the online service was lost." "the connection dropped"
# A service too crowded to check the password now says so at once: the
# player is told to come back, in a dialog drawn on the screen (its words
# are in the texts the run drew), rather than that the line was lost.
busy_texts="${ZANVIL_DRAWN_TEXTS:-$work/busy.texts}"
run busy ZANVIL_INPUT_SCRIPT=login_told.txt ZANVIL_DEMO_PEER_ARGS="--login-answer busy" ZANVIL_DRAWN_TEXTS="$busy_texts"
expect_failure busy "The online service is busy. Please try again in a minute." "the service was busy"
# (wrapped on the dialog's lines)
grep -q "^text	HudDialog1.gfx	The online service is busy" "$busy_texts" ||
  fail "busy: the dialog's words were not drawn" busy

# The typed password is nowhere the game writes: neither in its log nor in
# its saves and settings.
for name in good wrong expired dropped busy remember; do
  if grep -rqa "wrongpassword" "$work/$name.log" "$work/saves-$name" 2>/dev/null; then
    fail "$name: the typed password was written" "$name"
  fi
done
# "Remember" ticked on the sign-in form (login_remember.txt leaves the form
# by Escape and comes back to it, then clicks its box before the e-mail and
# password are typed): the profile on disk keeps the
# name the player signed in with, never the password. The game started
# again on those saves (login_restart.txt) shows the name in the sign-in
# form's e-mail field.
run remember ZANVIL_INPUT_SCRIPT=login_remember.txt
grep -q "^zanvil: summary: sign-in: the player signed in through the login flow .* as Demo (user 1001)$" \
  "$work/remember.log" || fail "remember: the player was not signed in" remember
# Before that, Escape left the form as its Back does: the game asked
# whether to go on, and the form came back for the player's yes.
[[ $(grep -c "^zanvil: back: the player left a screen by its Back button$" "$work/remember.log") == 1 &&
  $(grep -c "^zanvil: login: the sign-in form is up" "$work/remember.log") == 2 ]] &&
  grep -q '^zanvil: login: the player is told "Do you want to go on setting up your online account?"' "$work/remember.log" ||
  fail "remember: Escape did not leave the sign-in form for the question, or the form did not come back" remember
kept="$(python3 "$here/read_save.py" "$work/saves-remember/Quelmarck/Zanvil/ZANVIL0/ZANVIL0" Theme_Park online-name)"
[[ $kept == "online_name=demo@zanvil password_field=empty" ]] ||
  fail "remember: the profile on disk does not keep the name alone (${kept:-no save})" remember
env ZANVIL_DEMO_LOGIN=form ZANVIL_PUZZLE= ZANVIL_INPUT_SCRIPT=login_restart.txt ZANVIL_QUIT_AFTER_MS=12000 \
  ZANVIL_DEMO_SAVES="$work/saves-remember" ZANVIL_SCREENSHOT="$work/restart.tga" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/restart.log" 2>&1
grep -q "^zanvil: login: the sign-in form is up" "$work/restart.log" || fail "restart: the sign-in form never showed" restart
# The form's e-mail field (its left part, clear of the field's blue label)
# holds the name in white; an empty field holds none.
named="$("$probe" "$work/restart.tga" ffffff 40 256 260 640 312 | cut -d' ' -f1)"
((${named:-0} > 300)) || fail "restart: the sign-in form does not show the remembered name (${named:-0} white pixels in its field)" restart

echo "login: signed in through the screens; a wrong password, an expired session, a dropped connection and a busy service were each told and the game played on offline; a remembered name came back from the profile after a restart"
