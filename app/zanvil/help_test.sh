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
echo "help: every switch listed"
