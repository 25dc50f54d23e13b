#!/usr/bin/env bash
# Usage: close_at_end.sh <input script> <new script> [<seconds>]
# Writes the input script with the window's close <seconds> (2 by default)
# after its last step, as a player closes the game once done. A run of it
# ends when its player is through, not at a quit time set far enough past
# the script for a loaded machine: the steps hold the script's clock while
# they wait for what they need, so the close never comes before them. The
# run's ZANVIL_QUIT_AFTER_MS stays as the cap of a run that hangs.
set -u
[[ $# -ge 2 && -f $1 ]] || { echo "close_at_end: usage: close_at_end.sh <input script> <new script> [<seconds>]" >&2; exit 2; }
awk -v after="${3:-2}" '
  { print }
  { line = $0; sub(/#.*/, "", line); split(line, word, /[ \t]+/) }
  line ~ /[^ \t]/ { last = (word[1] == "" ? word[2] : word[1]) + 0 }
  END { printf "%.2f window close\n", last + after }
' "$1" >"$2"
