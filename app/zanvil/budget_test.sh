#!/usr/bin/env bash
# Usage: budget_test.sh <path of the game program> <demo data folder> <tga_probe>
# The scripted player of budget.txt, on the magnet level (Free_Zanvil, free
# creation): through the radial menu's sky page it makes the acetate mode
# current, grows the sheet in hand to its largest and lays it again and
# again until one more would take the sheets past the level's coverage. That
# one is refused and the player is told the budget is full: the one-button
# message must be on the picture (its navy panel in the middle of the
# screen, its OK button, its words among the texts the movies drew) and
# the run's summary must name it. Before the first sheet is laid, the
# acetate mode's memory budget is already past its warning: the level's
# acetate sounds (a bank as large as recorded loops) fill the sound banks'
# partition, so the budget bar shows on the picture then, with a level
# between its warning and full among the HUD's drawn texts.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shot="$work/budget.tga" texts="$work/texts"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=budget.txt ZANVIL_QUIT_AFTER_MS=28460 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=27960 ZANVIL_DRAWN_TEXTS="$texts" \
  "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
fail() { cat "$work/log"; echo "budget: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
grep -q "^zanvil: summary: acetates: 15 laid, 0 dragged or thrown, 0 context menus asked for, 1 refused by the full budget$" \
  "$work/log" || fail "the sixteenth sheet was not the one refused"
grep -q '^zanvil: summary: the budget was full: the player was told so 1 time (\$GUI_GENERAL_BUDGETBAR_FULL_ACETATE)$' \
  "$work/log" || fail "the summary does not name the full budget's message"
[[ -s "$shot" ]] || fail "no screenshot was written"
# The 1024 x 768 picture: the message's panel spans (256, 239) to (767, 545),
# its button (397, 445) to (626, 511); nowhere else is that navy.
panel=($("$3" "$shot" 182040 4 250 230 775 550)) || fail "the screenshot could not be read"
(( panel[0] >= 100000 )) || fail "the message's panel is not on the picture (${panel[*]})"
all=($("$3" "$shot" 182040 4)) || fail "the screenshot could not be read"
(( all[0] == panel[0] )) || fail "the message's navy is also outside its panel (${all[*]})"
button=($("$3" "$shot" 304880 4 380 430 640 530)) || fail "the screenshot could not be read"
(( button[0] >= 10000 )) || fail "the message's button is not on the picture (${button[*]})"
grep -q $'^text\tHudDialog1.gfx\tNo room for more acetates.$' "$texts" || fail "the message's words were not drawn"
grep -q $'^text\tHudDialog1.gfx\tOK$' "$texts" || fail "the message's button is not an OK"

# The same player a while after the acetate mode became current, the sheet
# not yet laid: the budget bar's teal frame left of the Play button, and
# nowhere else, with its level.
shot="$work/memory.tga" texts="$work/memory_texts"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=budget.txt ZANVIL_QUIT_AFTER_MS=18960 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_SCREENSHOT="$shot" ZANVIL_SCREENSHOT_AT_MS=18460 ZANVIL_DRAWN_TEXTS="$texts" \
  "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "the memory run: exit code $code, expected 1"
bar=($("$3" "$shot" 108c8c 12 680 660 905 715)) || fail "the screenshot could not be read"
(( bar[0] >= 5000 )) || fail "the budget bar is not on the picture (${bar[*]})"
all=($("$3" "$shot" 108c8c 12))
(( all[0] == bar[0] )) || fail "the budget bar's teal is also elsewhere (${all[*]})"
grep -q $'^text\tHUD.gfx\tBudget$' "$texts" || fail "the budget bar's label was not drawn"
level="$(grep -E $'^text\tHUD.gfx\t(5[1-9]|[6-9][0-9])$' "$texts" | cut -f3)" ||
  fail "the budget bar shows no level between its warning and full"
echo "budget: the full budget's message is on the picture (${panel[0]} panel pixels, ${button[0]} button pixels); before the first sheet the memory budget shows at $level %"
