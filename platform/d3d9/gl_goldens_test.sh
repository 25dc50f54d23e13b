#!/usr/bin/env bash
# Usage: gl_goldens_test.sh <test program> <gtest filter>
# Runs the golden-picture cases of a test program with the device's pixel
# work on the card: OpenGL through Mesa's llvmpipe on a virtual X screen
# (Xvfb, started here on a free display). Each case compares the card's
# picture with the rasteriser's golden within rounding (render_rig.cpp).
# Exit 77 (skipped) only when the virtual screen cannot start.
set -uo pipefail
program="$(realpath "$1")" filter="$2"
command -v Xvfb >/dev/null || { echo "gl goldens: Xvfb is missing (scripts/deps installs it)"; exit 77; }
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# A minute: seconds on a loaded machine, and a skip here loses the case.
for _ in $(seq 1 600); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log"; echo "gl goldens: Xvfb did not start"; exit 77; }
export DISPLAY=":$(head -n1 "$work/display")"
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe ZANVIL_TEST_DEVICE=gl
# The GL driver and the bus library it opens keep blocks to the end and are
# unloaded before the leak check runs, so their frames cannot even be named;
# the same programs run with the leak check in their own entries.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
"$program" --gtest_filter="$filter" --gtest_brief=0
