#!/usr/bin/env bash
# Usage: damaged_data_test.sh <path of the game program> <demo data folder> <tga_probe>
# Damaged data must reach the player: a data.big cut inside its header ends
# the start (exit code 2) with a line naming the archive and what is wrong
# with it, and the cause of the missing Game.cfg; one cut inside its members
# keeps what is whole and says how much is gone; a damaged global string
# table ends the
# run with a clear message; a damaged secondary archive is named in one line
# while the game runs on without it; so are a damaged material, texture and
# shader program,
# and a damaged intro movie plays up to the damage without being called
# played; every configuration file the game reads is told by name when
# damaged. Each fault is read from the log as a player's run has it (no
# extra print channels on); where a row also checks that nothing damaged is
# called whole, that check reads a second run with the game's own lines on.
set -euo pipefail
game="$1"
demo="$2"
probe="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
export XDG_DATA_HOME="$work/share"
# Nobody is there to choose a profile.
export ZANVIL_SKIP_PROFILES_MENU=1
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The player presses start at the title, so a run that gets that far
# reaches its level once the autosave reminder has gone. Nothing else is
# played, so the clicks go on until the title has surely come up.
for t in $(seq 0.5 0.5 6); do echo "$t mouse click 0"; done >"$work/press.txt"
export ZANVIL_INPUT_SCRIPT="$work/press.txt"
# The timeout only catches a hang: a loaded machine takes minutes for what
# the game clock counts in seconds.
run() {  # <data folder> <log>
  (cd "$1" && ZANVIL_QUIT_AFTER_MS="${quit_ms:-200}" timeout 300 "$game" >"$2" 2>&1)
}

# A fresh copy of the demo data to spoil.
fresh_data() {
  rm -rf "$work/data"
  mkdir "$work/data"
  cp -r "$demo/." "$work/data/"
}

fail() {
  echo "$1"
  cat "$2"
  exit 1
}

size="$(stat -c %s "$demo/data.big")"
# Cut inside the header: the archive is refused, and with it Game.cfg.
fresh_data
truncate -s 7 "$work/data/data.big"
log="$work/cut7.log"
set +e
run "$work/data" "$log"
code=$?
set -e
echo "data.big cut to 7 of $size bytes: exit code $code"
[[ $code -eq 2 ]] || fail "expected exit code 2" "$log"
grep -qE "^archive .*data\.big refused: .+; its contents are not available$" "$log" ||
  fail "no line naming the refused archive" "$log"
grep -q "Game.cfg is missing because archive data.big was refused" "$log" ||
  fail "the start-up message does not name data.big" "$log"
# Every report ends its own line.
if grep -qE "not available.+" "$log"; then fail "a report runs into the next line" "$log"; fi

# Cut inside the members: the archive stays with what is whole, the player
# is told how much is gone, and the game goes on or stops with a reason.
fresh_data
truncate -s $((size / 2)) "$work/data/data.big"
log="$work/cuthalf.log"
set +e
run "$work/data" "$log"
code=$?
set -e
echo "data.big cut to $((size / 2)) of $size bytes: exit code $code"
[[ $code -eq 1 || $code -eq 2 ]] || fail "expected exit code 1 or 2" "$log"
grep -qE "^archive .*data\.big is cut short: [0-9]+ of [0-9]+ members lie past the end of the file; those members are not available$" "$log" ||
  fail "no line naming the cut-off archive" "$log"

fresh_data
printf 'BIGF' >"$work/data/data2.big"
log="$work/secondary.log"
set +e
run "$work/data" "$log"
code=$?
set -e
echo "damaged data2.big: exit code $code"
[[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
grep -qE "^archive .*data2\.big refused: .+; its contents are not available$" "$log" ||
  fail "no line naming the refused data2.big" "$log"

# Spoil the first bytes of the global string table inside data.big: the
# directory gives each member as a 4-byte offset and size before its name.
fresh_data
pos="$(grep -abo 'Game\.str' "$work/data/data.big" | head -1 | cut -d: -f1)"
[[ -n "$pos" && "$(od -A n -t u1 -j $((pos + 8)) -N 1 "$work/data/data.big" | tr -d ' ')" == 0 ]] ||
  { echo "Game.str not found in the demo's data.big"; exit 1; }
read -r a b c d _ < <(od -A n -t u1 -j $((pos - 8)) -N 8 "$work/data/data.big")
offset=$(((a << 24) | (b << 16) | (c << 8) | d))
head -c 16 /dev/zero | tr '\0' '\377' | dd of="$work/data/data.big" bs=1 seek="$offset" conv=notrunc 2>/dev/null
log="$work/strings.log"
set +e
# The refusal ends the run by itself; the timer is only a bound, wide enough
# for a loaded machine to get through start-up and the first updates.
quit_ms=3000 run "$work/data" "$log"
code=$?
set -e
echo "damaged Game.str: exit code $code"
grep -qE "^stream file game\.str refused: .+; its contents are not loaded$" "$log" ||
  fail "no line naming the refused string table" "$log"
grep -q "cannot start: the global string table Game.str did not arrive" "$log" ||
  fail "no message about the missing texts" "$log"
[[ $code -eq 2 ]] || fail "expected exit code 2" "$log"

# The member of data.big named $1: "offset size" (the directory gives each
# as 4-byte big-endian numbers before its name).
member() {
  local pos a b c d e f g h
  pos="$(grep -abo "$1" "$work/data/data.big" | head -1 | cut -d: -f1)"
  read -r a b c d e f g h _ < <(od -A n -t u1 -j $((pos - 8)) -N 8 "$work/data/data.big")
  echo $(((a << 24) | (b << 16) | (c << 8) | d)) $(((e << 24) | (f << 16) | (g << 8) | h))
}
# The first offset of the byte pattern $2 (grep -P) inside member $1.
find_in_member() {
  local offset size
  read -r offset size < <(member "$1")
  grep -obUaP "$2" "$work/data/data.big" | cut -d: -f1 | awk -v o="$offset" -v s="$size" '$1 >= o && $1 < o + s' |
    head -1
}
# <offset> <count>: that many bytes of 0xFF from there.
spoil() { head -c "$2" /dev/zero | tr '\0' '\377' | dd of="$work/data/data.big" bs=1 seek="$1" conv=notrunc 2>/dev/null; }

# The level's animated material, spoiled in its version and, in a second
# run, in the 64 bytes after it: the player hears which material and why,
# and the game runs on without it.
for at in 0 4; do
  fresh_data
  material="$(find_in_member 'Levels/Theme_Park\.str' '\x02\x00\x01\x00')"
  [[ -n "$material" ]] || { echo "the demo level's material was not found"; exit 1; }
  spoil $((material + at)) 64
  log="$work/material$at.log"
  set +e
  ZANVIL_LEVEL=Theme_Park quit_ms=13000 run "$work/data" "$log"
  code=$?
  set -e
  echo "material spoiled from byte $at: exit code $code"
  [[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
  grep -qE "^material ZanvilGlow refused: .+; it is not drawn$" "$log" ||
    fail "no line naming the damaged material" "$log"
done

# Four kinds of damaged media in one level's run, each told in the player's
# log (no extra channels on) with its name and what is wrong while the game
# runs on: the intro movie with a chunk whose size cannot be (the 30th
# picture's), the demo texture with a spoiled magic (the placeholder shows
# instead), the colour look-up's pixel program with its program number
# spoiled (the device refuses it, instead of the screen drawing through some
# other program) and the theme's sky picture of no bytes (told like a cut
# one); and the player's localised table of no bytes. A second run with the
# game's own lines on checks that none is called whole: the intro plays its
# 29 pictures and is not said to have played, the texture is not called
# loaded, the localised table is never said to be in.
fresh_data
pos="$(grep -abo 'Game/Localised/EN-US\.str' "$work/data/data.big" | head -1 | cut -d: -f1)"
printf '\0\0\0\0' | dd of="$work/data/data.big" bs=1 seek=$((pos - 4)) conv=notrunc 2>/dev/null
movies="$work/data/movies.big"
at="$(grep -abo 'MVhd' "$movies" | head -1 | cut -d: -f1)"
pictures=0
while [[ -n "$at" ]]; do
  tag="$(dd if="$movies" bs=1 skip="$at" count=4 2>/dev/null)"
  read -r a b c d _ < <(od -A n -t u1 -j $((at + 4)) -N 4 "$movies") || true
  if [[ $tag == MV0? ]]; then
    pictures=$((pictures + 1))
    [[ $pictures -eq 30 ]] && break
  fi
  [[ -n "$d" ]] || { echo "the intro movie's 30th picture was not found"; exit 1; }
  at=$((at + (a | b << 8 | c << 16 | d << 24)))
done
printf '\003\000\000\000' | dd of="$movies" bs=1 seek=$((at + 4)) conv=notrunc 2>/dev/null
texture="$(find_in_member 'Shaders\.str' 'SHPI')"
[[ -n "$texture" ]] || { echo "the demo texture was not found"; exit 1; }
spoil "$texture" 4
program="$(find_in_member 'Shaders\.str' 'ZSPPf\x00\x00\x00')"
[[ -n "$program" ]] || { echo "the colour look-up's program was not found"; exit 1; }
spoil $((program + 4)) 4
pos="$(grep -abo 'BigFile/DemoSky\.TGA' "$work/data/data.big" | head -1 | cut -d: -f1)"
[[ -n "$pos" ]] || { echo "the demo sky was not found"; exit 1; }
printf '\0\0\0\0' | dd of="$work/data/data.big" bs=1 seek=$((pos - 4)) conv=notrunc 2>/dev/null
for channels in player std; do
  log="$work/media-$channels.log"
  set +e
  if [[ $channels == std ]]; then
    # With a picture of a frame before the movie's damage (the 16th or so),
    # as the movie player read it off movies.big through its stream buffer.
    PRINT_CHANNEL=print_ch_std ZANVIL_SCREENSHOT="$work/intro.tga" ZANVIL_SCREENSHOT_AT_MS=700 \
      ZANVIL_LEVEL=Theme_Park quit_ms=13000 run "$work/data" "$log"
  else
    ZANVIL_LEVEL=Theme_Park quit_ms=13000 run "$work/data" "$log"
  fi
  code=$?
  set -e
  echo "damaged media ($channels log): exit code $code"
  [[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
done
log="$work/media-player.log"
grep -qE "^movie player: Movies/Neutral/Zanvil\.vp6: a damaged chunk at byte [0-9]+; it plays up to there$" "$log" ||
  fail "no line naming the damaged movie" "$log"
grep -qE "^texture file .*ZanvilDemo.* refused: .+; the placeholder shows instead$" "$log" ||
  fail "no line naming the damaged texture" "$log"
grep -qE "^shader .*shadertype_CLUT refused: its pixel program of 12 bytes does not build; what it draws is left out$" "$log" ||
  fail "no line naming the damaged shader" "$log"
grep -qE "^texture file .*DemoSky.* refused: the file is empty; the placeholder shows instead$" "$log" ||
  fail "no line naming the empty sky picture" "$log"
grep -qF "stream file game/localised/en-us.str refused: it is empty; its contents are not loaded" "$log" ||
  fail "no line naming the empty localised table" "$log"
log="$work/media-std.log"
# The movie's moving checks fill the middle between black bars: white and
# black squares, green ones, and the subtitle's white words low in the middle.
count() { local n; n="$("$probe" "$work/intro.tga" "$@" | cut -d' ' -f1)"; echo "${n:-0}"; }
bars=$(count 000000 8 0 0 1023 70) white=$(count ffffff 24 0 80 1023 690) black=$(count 000000 24 0 80 1023 690)
green=$(count 80d080 40 0 80 1023 690) words=$(count ffffff 24 360 585 660 645)
((bars > 70000 && white > 20000 && black > 8000 && green > 15000 && words > 800)) ||
  fail "the intro's picture before the damage is not the movie's (bars $bars, white $white, black $black, green $green, words $words)" "$log"
if grep -q "localised strings: table in" "$log"; then fail "an empty localised table is said to be in" "$log"; fi
grep -q "zanvil: summary: intro movie damaged, 29 frames shown up to the damage" "$log" ||
  fail "the summary does not say the intro was damaged after its 29th picture" "$log"
if grep -q "zanvil: summary: intro movie played" "$log"; then fail "a damaged intro is said to have played" "$log"; fi
grep -q "zanvil: summary: demo texture ZanvilDemo refused" "$log" ||
  fail "the summary does not say the texture was refused" "$log"

# A global string table of no bytes (the directory gives it size 0) is
# damaged like a cut one: it is named and ends the start.
fresh_data
pos="$(grep -abo 'Game\.str' "$work/data/data.big" | head -1 | cut -d: -f1)"
printf '\0\0\0\0' | dd of="$work/data/data.big" bs=1 seek=$((pos - 4)) conv=notrunc 2>/dev/null
log="$work/empty.log"
set +e
quit_ms=3000 run "$work/data" "$log"
code=$?
set -e
echo "empty Game.str: exit code $code"
grep -qF "stream file game.str refused: it is empty; its contents are not loaded" "$log" ||
  fail "no line naming the empty Game.str" "$log"
[[ $code -eq 2 ]] || fail "expected exit code 2" "$log"

# An interface movie whose contract file is empty is named, not shown as a
# movie with nothing in it.
fresh_data
: >"$work/data/HUD.gfx.contract"
log="$work/contract.log"
set +e
ZANVIL_LEVEL=Theme_Park quit_ms=13000 run "$work/data" "$log"
code=$?
set -e
echo "empty HUD contract: exit code $code"
[[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
grep -q "^interface movie HUD.gfx refused: its contract file is empty; it is not shown$" "$log" ||
  fail "no line naming the empty movie contract" "$log"

# A Game.cfg of 4 GiB and the expected 259 bytes must not pass the size check
# (a sparse file, so it costs no disk).
fresh_data
rm "$work/data/data.big"
truncate -s $((4 * 1024 * 1024 * 1024 + 259)) "$work/data/Game.cfg"
log="$work/huge.log"
set +e
run "$work/data" "$log"
code=$?
set -e
echo "Game.cfg of 4 GiB + 259 bytes: exit code $code"
[[ $code -eq 2 ]] || fail "expected exit code 2" "$log"
grep -q "Game.cfg has 4294967555 bytes" "$log" || fail "no message about the size of Game.cfg" "$log"

# The German table's entries (the table, its .ffs and .shd companions) point
# at the French ones: a German player would read French. The player's log
# says which table holds which language; with the game's own lines on, the
# run is in German and the table is never called in.
fresh_data
mapfile -t de < <(grep -abo 'Game/Localised/DE-DE\.str' "$work/data/data.big" | cut -d: -f1)
mapfile -t fr < <(grep -abo 'Game/Localised/FR-FR\.str' "$work/data/data.big" | cut -d: -f1)
[[ ${#de[@]} -eq 3 && ${#fr[@]} -eq 3 ]] || { echo "the localised tables' entries were not found"; exit 1; }
for i in 0 1 2; do
  dd if="$work/data/data.big" bs=1 skip=$((fr[i] - 8)) count=8 2>/dev/null |
    dd of="$work/data/data.big" bs=1 seek=$((de[i] - 8)) conv=notrunc 2>/dev/null
done
for channels in player std; do
  log="$work/language-$channels.log"
  set +e
  if [[ $channels == std ]]; then
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 PRINT_CHANNEL=print_ch_std quit_ms=3000 run "$work/data" "$log"
  else
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 quit_ms=3000 run "$work/data" "$log"
  fi
  code=$?
  set -e
  echo "French texts in the German table ($channels log): exit code $code"
  [[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
done
grep -qF "localised strings Game/Localised/DE-DE.str: it holds the FR-FR texts, not the DE-DE ones" \
  "$work/language-player.log" || fail "no line naming the table of another language" "$work/language-player.log"
log="$work/language-std.log"
grep -q "^zanvil: language: DE-DE$" "$log" || fail "the run did not start in German" "$log"
if grep -q "localised strings: table in" "$log"; then fail "another language's table is said to be in" "$log"; fi

# A settings file with bytes no text holds is kept aside under its own name
# and said; the game writes a fresh one and keeps none of the damage.
fresh_data
mkdir -p "$XDG_CONFIG_HOME/zanvil"
settings="$XDG_CONFIG_HOME/zanvil/settings.ini"
{ printf '[Software\\Quelmarck\\Zanvil\\GameSettings]\nOptionResolution=dword:00000001\n'; head -c 300 /dev/urandom; } >"$settings"
cp "$settings" "$work/settings.spoiled"
log="$work/settings.log"
set +e
run "$work/data" "$log"
code=$?
set -e
echo "damaged settings.ini: exit code $code"
[[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
grep -qF "the settings file $settings is damaged (" "$log" || fail "no line naming the damaged settings file" "$log"
cmp -s "$settings.damaged" "$work/settings.spoiled" || fail "the damaged settings file was not kept aside" "$log"
[[ -f "$settings" ]] || fail "no fresh settings file was written" "$log"
if LC_ALL=C grep -q '[^[:print:][:space:]]' "$settings"; then fail "the fresh settings file kept the damage" "$log"; fi
rm -rf "$XDG_CONFIG_HOME"

# The other configuration files, each damaged its own way in one run: each
# is told with its name and what is wrong, and the game goes on with what is
# sound. The levels' puzzle table spoiled, the sound package cut, an
# interface movie's contract with a line it cannot read, the player's
# settings file empty and the machine's holding a number setting that is no
# number; and one of the level's models spoiled in its first bytes (told
# without the log's extra channels: a player's log has it).
fresh_data
read -r offset size < <(member 'Levels/PuzzleHashes\.tbl')
spoil "$offset" "$size"
read -r offset size < <(member 'Levels/Theme_Park\.str')
models=$(grep -obUaP 'FPM8' "$work/data/data.big" | cut -d: -f1 | awk -v o="$offset" -v s="$size" '$1 >= o && $1 < o + s')
[[ -n "$models" ]] || { echo "no model found in the level's data"; exit 1; }
for model in $models; do spoil "$model" 4; done
truncate -s $(($(stat -c %s "$work/data/SOUND/Zanvil.pck") / 2)) "$work/data/SOUND/Zanvil.pck"
echo 'button 10 10 20' >>"$work/data/PointerCursor.gfx.contract"
mkdir -p "$XDG_CONFIG_HOME/zanvil" "$XDG_CONFIG_DIRS/zanvil"
: >"$XDG_CONFIG_HOME/zanvil/settings.ini"
printf '[Software\\Quelmarck\\Zanvil\\GameSettings]\nOptionResolution=dword:zz\n' >"$XDG_CONFIG_DIRS/zanvil/settings.ini"
log="$work/configs.log"
set +e
ZANVIL_LEVEL=Theme_Park quit_ms=13000 run "$work/data" "$log"
code=$?
set -e
echo "damaged configuration files: exit code $code"
[[ $code -eq 1 ]] || fail "expected a normal quit (1)" "$log"
while IFS= read -r told; do
  grep -qF -- "$told" "$log" || fail "not told: $told" "$log"
done <<TOLD
the levels' puzzle table Levels/PuzzleHashes.tbl is not usable (
the sound package SOUND/Zanvil.pck is missing or damaged
interface movie PointerCursor.gfx refused: its contract cannot be read at line
the settings file $XDG_CONFIG_HOME/zanvil/settings.ini is empty; the settings start afresh
the settings file $XDG_CONFIG_DIRS/zanvil/settings.ini is damaged (OptionResolution holds "dword:zz", not a number
TOLD
grep -qE "^zanvil: model file [^ ]+ refused: .*not an FPM8" "$log" || fail "the spoiled model was not told" "$log"
rm -rf "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"
