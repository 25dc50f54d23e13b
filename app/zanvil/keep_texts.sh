#!/usr/bin/env bash
# Usage: keep_texts.sh <texts file> <program test> <its arguments...>
# Runs a program test with every text its runs' movies draw kept in the
# texts file (ZANVIL_DRAWN_TEXTS, made anew), where zanvil.texts reads it:
# the texts are checked on the runs the other tests already make instead of
# runs of their own. A run that asks for its own file keeps its texts there.
set -u
mkdir -p "$(dirname "$1")" && rm -f "$1" || exit 1
export ZANVIL_DRAWN_TEXTS="$1"
shift
exec "$@"
