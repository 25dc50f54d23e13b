#!/usr/bin/env bash
# Usage: password_env_test.sh <path of the game program> <demo data folder>
# The sign-in password, handed over in ZANVIL_SIGNIN_PASSWORD, must not stay
# readable in the running game's environment block (/proc/<pid>/environ,
# open to the user's other programs), whether or not the run signs in by
# e-mail.
set -uo pipefail
game="$(realpath "$1")"
work="$(mktemp -d)"
pid=""
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
export XDG_DATA_HOME="$work/share" PRINT_CHANNEL=print_ch_std
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/data"
cp -r "$2/." "$work/data/"
secret="Pw$RANDOM$RANDOM$RANDOM"
for way in email ""; do
  (cd "$work/data" && exec env ZANVIL_SIGNIN="$way" ZANVIL_SIGNIN_EMAIL=demo@zanvil.test \
    ZANVIL_SIGNIN_PASSWORD="$secret" ZANVIL_QUIT_AFTER_MS=600000 "$game" >"$work/game.log" 2>&1) &
  pid=$!
  # Seconds, or up to two minutes on a loaded machine; the game's own quit
  # is a backstop past that (the test ends it), so that it still runs when
  # its environment block is read.
  for _ in $(seq 1 2400); do
    grep -q "zanvil: start: module Start phase" "$work/game.log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "zanvil: start: module Start phase" "$work/game.log" || { cat "$work/game.log"; echo "password: the game did not start"; exit 1; }
  environ="$(tr '\0' '\n' <"/proc/$pid/environ")" || { echo "password: the game's environment block could not be read"; exit 1; }
  grep -q '^ZANVIL_SIGNIN_EMAIL=' <<<"$environ" || { echo "password: /proc/$pid/environ is not the game's"; exit 1; }
  if grep -aqF "$secret" <<<"$environ"; then
    echo "password: readable in /proc/$pid/environ (ZANVIL_SIGNIN=\"$way\")"
    exit 1
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
done
echo "password: wiped from the environment block"
