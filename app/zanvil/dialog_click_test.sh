#!/usr/bin/env bash
# Usage: dialog_click_test.sh <path of the game program> <demo data folder>
# A click on a HUD dialog's button is the dialog's (dialog_click.txt): the
# scripted player answers the radial menu's reset prompt with the mouse and
# then taps and clicks as if a ramp were in the pointer. Nothing is placed,
# since the answering click never reached the level. The same steps without
# the menu and the dialog place the ramp, so the first run would have
# caught a click falling through.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { cat "$1"; echo "dialog click: $2"; exit 1; }
run() {
  ZANVIL_INPUT_SCRIPT="$1" ZANVIL_QUIT_AFTER_MS=21840 ZANVIL_DEMO_OFFLINE=1 "$here/play_demo.sh" "$game" "$demo" >"$2" 2>&1
}
game="$1" demo="$2"
run dialog_click.txt "$work/dialog"
code=$?
[[ $code -eq 1 ]] || fail "$work/dialog" "exit code $code, expected 1"
grep -q "^zanvil: summary: radial menu: opened 1 time (pages: main); choices: the puzzle was reset$" "$work/dialog" ||
  fail "$work/dialog" "the reset prompt was not answered yes by the click"
grep -q "pointer presses: 6, claimed by a movie: 3, the last by HudDialog.gfx" "$work/dialog" ||
  fail "$work/dialog" "the dialog did not claim the click on its button"
grep -q "^zanvil: the player placed" "$work/dialog" && fail "$work/dialog" "the click on the dialog reached the level"
# The control: the same steps without the menu and its dialog.
grep -v "# menu" "$demo/dialog_click.txt" >"$work/control.txt"
run "$work/control.txt" "$work/control"
grep -q "^zanvil: the player placed Ramp_1" "$work/control" ||
  fail "$work/control" "without the dialog the steps place nothing, so the test shows nothing"
grep "pointer presses" "$work/dialog"
