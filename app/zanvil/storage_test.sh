#!/usr/bin/env bash
# Usage: storage_test.sh <path of the game program> <demo data folder> <case>
# Runs the demo with one saves folder kept between runs.
#   two_runs: the first run solves the puzzle and saves (sparks and the solved
#     puzzle in the profile); the second boots through the storage check, the
#     title's start press, the autosave reminder and the profiles menu (the
#     player picks the saved profile), continues from that save and, without
#     playing, ends with the same sparks and the puzzle still solved.
#   damaged:  the save is damaged between the runs: the player is told, the
#     damaged file is kept aside byte for byte, and the game goes on with an
#     empty profile (its own save then is a new file).
#   empty, folder: the same for a save emptied to 0 bytes, and for a folder
#     where the save file was.
#   full:     the saves live on a small file system that holds the first save
#     but not a second copy beside it: the player hears that the disk is full
#     (status 11) and the first save is still whole.
#   read_only: the saves folder is read-only: the player hears that it
#     cannot be written (status 12) and the save is untouched.
#   read_only_first: the disk is read-only from the first run on: the same
#     message, whole, at the first save.
# The last three need a private mount (unshare); without one they are skipped.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")" demo="$(realpath "$2")" case="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ZANVIL_DEMO_OFFLINE=1
fail() { [[ -f "$work/log" ]] && cat "$work/log"; echo "storage ($case): $1"; exit 1; }

# run <saves folder> <log>: one demo run; exit code 1 is the normal quit.
run() {
  ZANVIL_QUIT_AFTER_MS="${ZANVIL_QUIT_AFTER_MS:-30000}" ZANVIL_DEMO_SAVES="$1" "$here/play_demo.sh" "$game" "$demo" >"$2" 2>&1
  local code=$?
  cp "$2" "$work/log"
  [[ $code -eq 1 ]] || fail "exit code $code, expected 1"
}
sparks() { sed -n 's/^zanvil: summary: profile: \([0-9]*\) sparks.*/\1/p' "$1"; }
entry() { echo "$1/Quelmarck/Zanvil/ZANVIL0/ZANVIL0"; }

first_run() {
  run "$1" "$work/first.log"
  grep -q "zanvil: summary: storage: boot check done: no save yet" "$work/first.log" || fail "no boot check"
  grep -q "zanvil: puzzle Theme_Park_Puzzle solved" "$work/first.log" || fail "the puzzle was not solved"
  first_sparks="$(sparks "$work/first.log")"
  [[ -n $first_sparks ]] && ((first_sparks > 0)) || fail "the first run earned no sparks"
  grep -q "zanvil: summary: profile: .*, 1 puzzle of the level solved" "$work/first.log" || fail "no puzzle solved"
  grep -q "zanvil: summary: storage: [1-9][0-9]* saves\? written, 0 failed" "$work/first.log" ||
    fail "the first run did not save"
  [[ -s "$(entry "$1")" ]] || fail "no save file at $(entry "$1")"
}

case "$case" in
  two_runs)
    saves="$work/saves"
    first_run "$saves"
    # The second player boots through the title, the autosave reminder and the
    # profiles menu, picks the saved profile and builds nothing: what the
    # profile holds at the end came from the save.
    ZANVIL_SKIP_PROFILES_MENU=0 ZANVIL_INPUT_SCRIPT=continue.txt ZANVIL_QUIT_AFTER_MS=15960 \
      run "$saves" "$work/second.log"
    grep -q "zanvil: summary: boot screens: the title left on the start press of the keyboard and mouse; the autosave reminder shown and over" \
      "$work/second.log" || fail "the second run did not pass the title and the autosave reminder"
    grep -q "zanvil: summary: profiles menu: shown; the player loaded the profile .* from slot 0" "$work/second.log" ||
      fail "the second run did not load the saved profile in the profiles menu"
    grep -q "zanvil: puzzle Theme_Park_Puzzle solved" "$work/second.log" && fail "the second run solved the puzzle again"
    grep -q "zanvil: summary: storage: boot check done: continued from the save .*ZANVIL0 ($first_sparks sparks kept)" \
      "$work/second.log" || fail "the second run did not continue from the save"
    [[ "$(sparks "$work/second.log")" == "$first_sparks" ]] || fail "the sparks were not kept"
    unlocks() { sed -n 's/^zanvil: summary: profile: .*; unlock records hold \([0-9]*\) items\?$/\1/p' "$1"; }
    first_unlocks="$(unlocks "$work/first.log")"
    [[ -n $first_unlocks && "$(unlocks "$work/second.log")" == "$first_unlocks" ]] || fail "the unlock records were not kept"
    grep -q "zanvil: summary: profile: .*, 1 puzzle of the level solved" "$work/second.log" || fail "the solved puzzle was lost"
    echo "storage (two runs): $first_sparks sparks kept across runs"
    ;;
  damaged | empty | folder)
    saves="$work/saves"
    first_run "$saves"
    file="$(entry "$saves")"
    case "$case" in
      # Flip 64 bytes in the body (behind the 28-byte entry header and the 244-byte save header).
      damaged) printf '%*s' 64 '' | tr ' ' '\377' | dd of="$file" bs=1 seek=20000 conv=notrunc status=none ;;
      empty) : >"$file" ;;
      folder) rm "$file" && mkdir "$file" && touch "$file/inside" ;;
    esac
    cp -r "$file" "$work/damaged"
    run "$saves" "$work/second.log"
    grep -q "^zanvil: storage message: your saved game ZANVIL0 is damaged" "$work/second.log" ||
      fail "the player was not told about the damaged save"
    aside="$saves/Quelmarck/Zanvil/ZANVIL0-damaged/ZANVIL0"
    diff -r "$aside" "$work/damaged" >/dev/null 2>&1 || fail "the damaged save was not kept aside as it was"
    grep -q "storage: boot check done: the save was damaged, kept aside as ZANVIL0-damaged; the game went on with an empty profile" "$work/second.log" ||
      fail "no summary of the damaged save"
    [[ -f $file && -s $file ]] || fail "the new save is not a file of its own"
    cmp -s "$file" "$work/damaged" && fail "the new save is the damaged file"
    echo "storage ($case): reported, kept aside, new profile"
    ;;
  full | read_only)
    command -v unshare >/dev/null && unshare -rm true 2>/dev/null || { echo "storage ($case): no private mounts here; skipped"; exit 77; }
    first_run "$work/good"
    saves="$work/saves"
    mkdir -p "$saves"
    good="$(entry "$work/good")"
    size=$(stat -c %s "$good")
    # Room for the save and half of a second copy: the next save runs out.
    kb=$(( (size + size / 2) / 1024 + 64 ))
    opts="size=${kb}k"
    remount=""
    [[ $case == read_only ]] && remount="mount -o remount,ro,size=${kb}k '$saves'"
    unshare -rm bash -c "
      mount -t tmpfs -o $opts tmpfs '$saves' &&
      mkdir -p '$saves/Quelmarck/Zanvil/ZANVIL0' && cp '$good' '$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0' &&
      $remount
      ZANVIL_QUIT_AFTER_MS=30000 ZANVIL_DEMO_SAVES='$saves' '$here/play_demo.sh' '$game' '$demo' >'$work/second.log' 2>&1
      echo \$? >'$work/code'
      cmp -s '$saves/Quelmarck/Zanvil/ZANVIL0/ZANVIL0' '$good' && echo same >'$work/kept'
      ls -a '$saves/Quelmarck/Zanvil/ZANVIL0' >'$work/left'
    "
    cp "$work/second.log" "$work/log"
    [[ "$(cat "$work/code" 2>/dev/null)" == 1 ]] || fail "exit code $(cat "$work/code" 2>/dev/null), expected 1"
    if [[ $case == full ]]; then
      want="the disk holding the saves is full.*status 11, STATUS_INSUFFICIENT_SPACE"
    else
      want="the save folder cannot be written.*status 12, STATUS_CANNOTMOUNT"
    fi
    grep -q "^zanvil: storage message: the game was NOT saved: $want" "$work/second.log" ||
      fail "the player was not told why the save failed"
    grep -q "continued from the save" "$work/second.log" || fail "the run did not continue from the save"
    [[ -f "$work/kept" ]] || fail "the save on the disk changed"
    grep -q "\.tmp" "$work/left" && fail "a partial save was left behind"
    echo "storage ($case): reported, the save is whole"
    ;;
  read_only_first)
    command -v unshare >/dev/null && unshare -rm true 2>/dev/null || { echo "storage ($case): no private mounts here; skipped"; exit 77; }
    saves="$work/saves"
    mkdir -p "$saves"
    unshare -rm bash -c "
      mount -t tmpfs -o ro,size=64k tmpfs '$saves' &&
      ZANVIL_QUIT_AFTER_MS=30000 ZANVIL_DEMO_SAVES='$saves' '$here/play_demo.sh' '$game' '$demo' >'$work/second.log' 2>&1
      echo \$? >'$work/code'
    "
    cp "$work/second.log" "$work/log"
    [[ "$(cat "$work/code" 2>/dev/null)" == 1 ]] || fail "exit code $(cat "$work/code" 2>/dev/null), expected 1"
    grep -q "^zanvil: storage message: the game was NOT saved: the save folder cannot be written.*status 12, STATUS_CANNOTMOUNT.*; the save on the disk is as it was before$" \
      "$work/second.log" || fail "the player was not told, whole, why the first save failed"
    echo "storage ($case): reported"
    ;;
  *) fail "unknown case" ;;
esac
