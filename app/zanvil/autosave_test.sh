#!/usr/bin/env bash
# Usage: autosave_test.sh <path of the game program> <demo data folder>
# An autosave that fails. A first run makes the profile "kim" (hub.txt, up
# to Home). The second runs on that save in a saves folder that is then
# read-only (autosave.txt): the player picks the profile, goes to the demo
# level's puzzle (which ends the first tutorial, after which progress is
# autosaved) and changes the effects volume in the audio options, which
# saves at once. The save fails, the player is told why and asked whether
# to try again; the "yes" tries it once more, which fails again and asks
# again; the "no" ends it, and the save on the disk is as it was.
# Needs a private mount (unshare); without one the test is skipped.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
command -v unshare >/dev/null && unshare -rm true 2>/dev/null || { echo "autosave: no private mounts here; skipped"; exit 77; }
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "autosave: $1"; exit 1; }
entry() { echo "$1/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"; }

env -u ZANVIL_DEMO_SAVES ZANVIL_LEVEL= ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=16000 ZANVIL_INPUT_SCRIPT=hub.txt \
  ZANVIL_DEMO_SAVES="$work/good" "$here/play_demo.sh" "$game" "$demo" >"$work/log" 2>&1
[[ -s "$(entry "$work/good")" ]] || fail "the first run saved no profile"
good="$(entry "$work/good")"
kb=$(( $(stat -c %s "$good") / 1024 + 64 ))
saves="$work/saves"
mkdir -p "$saves"
unshare -rm bash -c "
  mount -t tmpfs -o size=${kb}k tmpfs '$saves' &&
  mkdir -p '$saves/Quelmarck/Zanvil/ZANVIL0' && cp '$good' '$(entry "$saves")' &&
  mount -o remount,ro,size=${kb}k '$saves' &&
  ZANVIL_LEVEL= ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=36000 ZANVIL_INPUT_SCRIPT=autosave.txt \
    ZANVIL_DRAWN_TEXTS='$work/drawn' ZANVIL_DEMO_SAVES='$saves' '$here/play_demo.sh' '$game' '$demo' >'$work/log' 2>&1
  echo \$? >'$work/code'
  cmp -s '$(entry "$saves")' '$good' && echo same >'$work/kept'
"
[[ "$(cat "$work/code" 2>/dev/null)" == 1 ]] || fail "exit code $(cat "$work/code" 2>/dev/null), expected 1"
grep -q "^zanvil: options: sound effects volume 100 -> 89$" "$work/log" || fail "the volume was not changed"
grep -q "^zanvil: storage message: the game was NOT saved: the save folder cannot be written" "$work/log" ||
  fail "the player was not told why the save failed"
asked=$(grep -c "^zanvil: storage message: the autosave failed; the player is asked whether to try again$" "$work/log")
(( asked == 2 )) || fail "the retry question came $asked times, expected 2 (the first failure and the retry's)"
grep -q "^zanvil: storage message: the player chose not to try the save again$" "$work/log" ||
  fail "the player's \"no\" did not end the autosave"
grep -q "interface movies opened: .*HudDialog.gfx" "$work/log" || fail "the retry dialog's movie was not opened"
# The question in the player's words, not its key.
grep -q "^text	HudDialog.gfx	The game could not be saved" "$work/drawn" || fail "the retry question's words were not drawn"
grep -q "	[$]TRC_" "$work/drawn" && fail "the retry question was drawn as its key"
grep -q "^zanvil: summary: storage: .* written, [2-9][0-9]* failed" "$work/log" || fail "no failed saves in the summary"
[[ -f "$work/kept" ]] || fail "the save on the disk changed"
echo "autosave: the failed save asked twice, the player's no ended it; the save is whole"
