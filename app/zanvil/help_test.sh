#!/usr/bin/env bash
# Usage: help_test.sh <path of the game program>
# --help lists every environment switch the program reads: each switch name
# the program carries must be in it.
set -uo pipefail
help="$("$1" --help)" || { echo "help: --help failed"; exit 1; }
missing=()
while read -r name; do
  grep -q "$name" <<<"$help" || missing+=("$name")
done < <(strings "$1" | grep -xE '(ZANVIL|PRINT|XDG)_[A-Z_]+' | sort -u)
if ((${#missing[@]} > 0)); then
  echo "help: --help does not list ${missing[*]}"
  exit 1
fi
# Started by hand with no switches and no display, the headless game says
# what it needs and where its log is, and ends at once as a start that
# cannot go on.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
said="$(cd "$work" && env -u ZANVIL_INPUT_SCRIPT -u ZANVIL_MOVIE_SCRIPT -u ZANVIL_QUIT_AFTER_MS \
  -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u ZANVIL_HEADLESS \
  timeout 60 "$(realpath "$1")" 2>&1)"
code=$?
[[ $code -eq 2 ]] || { echo "help: with no switches the game ended with $code, not 2: $said"; exit 1; }
for want in "headless" "ZANVIL_INPUT_SCRIPT" "its log is"; do
  grep -q "$want" <<<"$said" || { echo "help: with no switches it does not say \"$want\": $said"; exit 1; }
done
echo "help: every switch listed; with none the game says it needs a player and where its log is"
