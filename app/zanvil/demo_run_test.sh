#!/usr/bin/env bash
# Usage: demo_run_test.sh <path of the game program> <demo data folder>
# The program as shipped plays the intro movie and the demo puzzle: it must
# show every frame of the intro through the movie player, load the puzzle's
# level with its objects, open the boot flow's title screen, the loading screen
# and the HUD movies through the movie manager, walk the game flow from the title screen through
# its load states to the running game, let the scripted player place the kit's ramp with the object
# placement mode, take the player's Play from the HUD's button, decide the puzzle
# solved with a tier, go back to building, where the player switches tool in
# the radial menu, chooses and places the kit's plank from the coverflow,
# turns and deletes it through its context menu and pans and zooms the camera,
# and quit normally (exit code 1).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
# The texts the movies drew: kept for zanvil.texts when it asks (keep_texts.sh),
# else the run's own.
own_texts=
[[ -n ${ZANVIL_DRAWN_TEXTS:-} ]] || own_texts="$(mktemp)"
export ZANVIL_DRAWN_TEXTS="${ZANVIL_DRAWN_TEXTS:-$own_texts}"
trap 'rm -f "$log" $own_texts' EXIT
# The memory channel too: a heap that refuses a free at shutdown means some
# part let go of its memory in the wrong order.
ZANVIL_VERBOSE=1 PRINT_CHANNEL="print_ch_std,print_ch_memory" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "demo run: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
# The yard's seven and the level-select hub's cog over the puzzle.
grep -q "zanvil: summary: level Theme_Park with 8 objects" "$log" || fail "the demo level did not load whole"
# The demo data is clean: a warning on it would teach a newcomer to ignore
# warnings.
warnings="$(grep -v "zanvil: summary:" "$log" | grep -E "refused|dropped|cannot|damaged|not in the heap")" &&
  fail "the clean demo data drew warnings: $warnings"
anim="$(grep "zanvil: summary: animation: 1 skeleton and 1 motion bank loaded, 1 of 1 skins bound to an actor" "$log")" ||
  fail "the flag's skeleton, motion bank or actor did not load and bind"
evaluations="$(sed -E 's/.*, ([0-9]+) evaluations of 4 bones.*/\1/' <<<"$anim")"
[[ "$evaluations" =~ ^[0-9]+$ && $evaluations -ge 1 ]] || fail "the flag's actor was never evaluated"
wiskel="$(grep "zanvil: summary: wiskel: 1 material, 1 group loaded, " "$log")" ||
  fail "the level's animated material and its bind group did not load"
passes="$(sed -E 's/.*loaded, ([0-9]+) passes drawn.*/\1/' <<<"$wiskel")"
[[ "$passes" =~ ^[0-9]+$ && $passes -ge 2 ]] || fail "the animated material's passes were not drawn"
effects="$(grep "zanvil: summary: effects: " "$log")" || fail "no effects summary"
drawn="$(sed -E 's/.*particles emitted, ([0-9]+) drawn.*/\1/' <<<"$effects")"
[[ "$drawn" =~ ^[0-9]+$ && $drawn -ge 1 ]] || fail "no effect particles were drawn"
# The fan's draught and the goal pad's glow while the ball rests on it (on
# again each time the ball bounces back onto the pad).
grep -Eq "up to 2 object effects \(switched on [0-9]+ times\) and 1 placed level effect \(of 1 started\) ran at once" \
  <<<"$effects" || fail "the fan's draught, the pad's glow or the theme's fountain did not run"
grep -q "zanvil: summary: the player placed Ramp_1 at (-12.00, 0.05)" "$log" || fail "the ramp was not placed"
# Back in building: the radial menu, the coverflow, the context menu and the camera.
radial="$(grep "zanvil: summary: radial menu: " "$log")" || fail "no radial menu summary"
[[ "$radial" == *'"Object" made ObjectPlacementStyle the current tool'* ]] || fail "no tool switch: $radial"
grep -q "zanvil: summary: coverflow shown .*offering Ramp, Plank; the player chose Plank$" "$log" ||
  fail "the plank was not chosen in the coverflow"
[[ "$(grep "zanvil: summary: the player placed " "$log")" =~ \ (Plank_[0-9]+)\ at ]] || fail "the plank was not placed"
plank="${BASH_REMATCH[1]}"
context="$(grep "zanvil: summary: context menu: " "$log")" || fail "no context menu summary"
[[ "$context" =~ rotated\ $plank\ by\ -?[1-9][0-9]*\ degrees,\ deleted\ $plank\; ]] ||
  fail "the plank was not turned and deleted through its context menu: $context"
grep -q "zanvil: summary: the save holds 1 placed object: Ramp_1 at" "$log" || fail "the deleted plank is in the save"
# The results' save runs back in building, with autosave on: the pointer's
# movie shows its autosave icon while the save store writes.
grep -q "zanvil: summary: the autosave icon showed [1-9][0-9]* times\? while a save wrote" "$log" ||
  fail "the autosave icon did not show while the results were saved"
camera="$(grep "zanvil: summary: the player moved the camera: " "$log")" || fail "no camera summary"
[[ "$camera" =~ panned\ for\ ([0-9]+)\ updates,\ zoomed\ 2\ times\ \(zoom\ level\ 1\ -\>\ 0\ -\>\ 2\) ]] &&
  (( BASH_REMATCH[1] >= 5 )) || fail "the camera was not panned and zoomed: $camera"
# The autosave icon comes first, shown as the language is chosen (the
# pointer's movie carries it).
grep -q "zanvil: summary: interface movies opened: PointerCursor.gfx, FeMemcardBootupCheck.gfx, FeTitleScreen.gfx, FeAutoSaveNotificationMessage.gfx, MsgBox.gfx, FeLoading.gfx, HUD.gfx" "$log" ||
  fail "the boot's autosave icon, the boot flow's storage check, title screen, autosave reminder, the loading screen and the HUD were not opened through the movie manager"
movies="$(grep "zanvil: summary: interface movies opened: " "$log")" || fail "no interface movie summary"
drawn="$(sed -E 's/.*; movie primitives drawn: ([0-9]+)$/\1/' <<<"$movies")"
[[ "$drawn" =~ ^[0-9]+$ && $drawn -ge 1 ]] || fail "the interface movies drew nothing"
grep -q "zanvil: summary: front end: title screen shown and left; game-flow states passed: Idle, EnterLoadingState, LoadLevelState, GameRunning" "$log" ||
  fail "the boot walk did not pass the title screen and the game-flow load states"
# The boot walk in its order, the language chosen from the product's list;
# the demo's player leaves the profiles menu out.
grep -qE "^zanvil: summary: boot steps all passed: language selection \([A-Z]{2}-[A-Z]{2}\), storage check, intro movie, title screen, autosave notice, profiles menu \(left out\), hand-back$" "$log" ||
  fail "the boot did not walk from the language selection to the hand-back in order"
intro="$(grep "zanvil: summary: intro movie played, 60 of 60 frames shown in" "$log")" ||
  fail "the intro movie did not play whole"
[[ "$intro" =~ movie\ frames\ drawn\ ([0-9]+)\ times,\ subtitle\ lines\ ([0-9]+)\ times ]] ||
  fail "no count of the intro's drawn frames"
[[ ${BASH_REMATCH[1]} -ge 60 && ${BASH_REMATCH[2]} -ge 1 ]] ||
  fail "the intro's frames or subtitles were not drawn"
result="$(grep "zanvil: summary: puzzle Theme_Park_Puzzle solved" "$log")" || fail "the puzzle was not solved"
tier="$(sed -E 's/.*, tier ([0-9-]+),.*/\1/' <<<"$result")"
[[ $tier -ge 1 && $tier -le 3 ]] || fail "tier $tier"
grep -q "objectives: type 1 reached" <<<"$result" || fail "the objective is not reported reached"
# The results as the player reads them: the ramp is one of the kit's two
# objects, so one is left.
results="$(awk -F'\t' '$1 == "text" && $2 == "FePuzzleResultsPO.gfx" { print $3 }' "$ZANVIL_DRAWN_TEXTS")"
grep -qx "Objects left" <<<"$results" || fail "the results drew no \"Objects left\": $results"
grep -qx "1 of 2" <<<"$results" || fail "the results' objects left are not \"1 of 2\": $(grep " of " <<<"$results")"
grep -q "zanvil: stop after" "$log" || fail "the game did not go back to building"
grep -q 'zanvil: summary: powered devices that ran in play: fan "fan"' "$log" || fail "the fan did not run"
line="$(grep "zanvil: summary: play started" "$log")" || fail "no play summary"
moved="$(sed -E 's/.*; ([0-9]+) objects moved.*/\1/' <<<"$line")"
[[ $moved -ge 1 ]] || fail "nothing moved"
grep -q "zanvil: the game was asked to quit (quit message 0)" "$log" || fail "no quit line"
grep -q "zanvil: summary: sound package Zanvil.pck loaded; bank Init.bnk loaded" "$log" ||
  fail "the sound package or its first bank did not load"
grep -q "zanvil: summary: online service: connected to server instance 127.0.0.1:[0-9]*, SSL through" "$log" ||
  fail "the client did not connect to the service and sign in (state 11)"
grep -q "zanvil: summary: sign-in: logged in by e-mail as Demo (user 1001)" "$log" ||
  fail "the demo account was not signed in"
echo "demo run: $result"
