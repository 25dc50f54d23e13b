#!/usr/bin/env bash
# Usage: sound_test.sh <path of the game program> <demo data folder>
# The game is heard: the first demo run (the puzzle solved, then the other
# tools) writes its sound to a WAV file, and its verbose log says where in
# the sound each sound it raises begins. The WAV is as long as the run; the
# intro's tone lasts the movie's two seconds; every sound raised is loud
# where it begins (over the music, which stays soft); no event the game
# raises is silent but those that only stop or set others; and the level's
# music goes on under it all, second after second, to the end. The yard's
# flag flaps as its wave motion plays: that sound, at a pitch of its own,
# lives only in the bank the level's event table names for the motion's
# sounds, which loads with the flag's template. The puzzle's success chord
# is heard as the puzzle is solved, and the objects' volume reset as the
# player goes back to building.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" wav="$work/sink.wav"
quit_ms=42000
ZANVIL_VERBOSE=1 ZANVIL_AUDIO_WAV="$wav" ZANVIL_QUIT_AFTER_MS=$quit_ms ZANVIL_DEMO_OFFLINE=1 \
  "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "sound: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
[[ -s "$wav" ]] || fail "no sound sink file"
length="$(soxi -D "$wav" 2>&1)" || fail "sox could not read the sink: $length"
awk -v l="$length" -v q="$quit_ms" 'BEGIN { exit !(l >= q / 1000 * 0.98 && l <= q / 1000 * 1.02) }' ||
  fail "the sound lasts $length s, the run $((quit_ms / 1000)) s"
# peak <from> <seconds>: the loudest sample there, 0 to 1.
peak() { sox "$wav" -n trim "$1" "$2" stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
silent=$(grep '^zanvil: sound: .* makes no sound$' "$log" |
  grep -vE ': (StopMovieSound|Stop_SheetLoop|Music_Mute|Music_Unmute|Pause_All|Resume_All) ' || true)
[[ -z "$silent" ]] || fail "events that make no sound: $silent"
grep -E '^zanvil: sound: [^ ]+ heard from [0-9.]+ s of the sound$' "$log" |
  sed 's/^zanvil: sound: \([^ ]*\) heard from \([0-9.]*\) s.*/\2 \1/' >"$work/heard"
heard=$(wc -l <"$work/heard")
((heard >= 10)) || fail "only $heard sounds heard"
# The flag's timed events: its wave, the reaction its pole's switch plays
# as play starts, flaps (loud where it begins, below).
# It waves as its reaction to play starting, never while it only flutters
# before.
flap="$(awk '$2 == "Flag_Wave" { print $1; exit }' <(sort -n "$work/heard"))"
[[ -n "$flap" ]] || fail "the flag's wave never flapped"
start="$(awk '$2 == "play_start" { print $1; exit }' <(sort -n "$work/heard"))"
[[ -n "$start" ]] || fail "play was never heard to start"
# The puzzle solved: its success chord, at pitches no other sound of the
# run has, is heard from where it is raised and nowhere before play starts.
solved="$(awk '$2 == "puzzle_success" { print $1; exit }' <(sort -n "$work/heard"))"
[[ -n "$solved" ]] || fail "the puzzle's success was never heard"
chord() { sox "$wav" -n trim "$1" "$2" sinc 2800-3100 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
before="$(chord 0 "$start")" after="$(chord "$solved" 0.6)"
awk -v b="${before:-1}" -v a="${after:-0}" 'BEGIN { exit !(b < 0.01 && a > 0.1) }' ||
  fail "the success chord is not heard when the puzzle is solved (peak ${before:-none} before play, ${after:-none} then)"
awk -v f="$flap" -v s="$start" 'BEGIN { exit !(f >= s) }' || fail "the flag flapped at $flap s, before play started at $start s"
# Back to building from the results, the objects' volumes are reset with
# a chime of a pitch no other sound of the run has, heard after the solve.
reset="$(awk '$2 == "Reset_object_volume" { print $1; exit }' <(sort -n "$work/heard"))"
[[ -n "$reset" ]] || fail "the objects' volume reset was never heard"
band() { sox "$wav" -n trim "$1" "$2" sinc 1850-1950 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
before="$(band 0 "$start")" chime="$(band "$reset" 0.3)"
awk -v b="${before:-1}" -v c="${chime:-0}" -v r="$reset" -v s="$solved" 'BEGIN { exit !(b < 0.01 && c > 0.03 && r > s) }' ||
  fail "the volume reset's chime is not heard after the solve (at $reset s, solved at $solved s; peak ${before:-none} before play, ${chime:-none} then)"
# The intro's tone: the movie's first sound, two seconds of it.
read -r intro _ < <(sort -n "$work/heard")
for t in 0.1 0.5 0.9 1.3 1.7; do
  p="$(peak "$(awk -v a="$intro" -v t="$t" 'BEGIN { print a + t }')" 0.2)"
  awk -v p="${p:-0}" 'BEGIN { exit !(p > 0.03) }' || fail "the intro's tone is not heard $t s in (peak ${p:-none})"
done
loud=0
while read -r at name; do
  [[ $name == Music_* || $at == "$intro" ]] && continue
  awk -v t="$at" -v l="$length" 'BEGIN { exit !(t + 0.03 <= l) }' || continue
  p="$(peak "$at" 0.03)"
  awk -v p="${p:-0}" 'BEGIN { exit !(p > 0.15) }' || fail "$name is not heard at $at s (peak ${p:-none})"
  loud=$((loud + 1))
done <"$work/heard"
music="$(awk '$2 == "Music_Yard" { print $1; exit }' "$work/heard")"
[[ -n "$music" ]] || fail "the level's music never started"
quiet=0
for t in $(awk -v m="$music" -v l="$length" 'BEGIN { for (t = m; t + 1 <= l; t += 1) print t }'); do
  p="$(peak "$t" 1)"
  awk -v p="${p:-0}" 'BEGIN { exit !(p > 0.02) }' || fail "the music is not heard at $t s (peak ${p:-none})"
  awk -v p="${p:-0}" 'BEGIN { exit !(p < 0.12) }' && quiet=$((quiet + 1))
done
# Where nothing else sounds, the music is all there is, and it is soft.
((quiet >= 5)) || fail "only $quiet seconds hold the music alone"
flap="$(sox "$wav" -n sinc 3400-3500 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')"
awk -v p="${flap:-0}" 'BEGIN { exit !(p > 0.03) }' || fail "the flag's flap is not heard (peak ${flap:-none})"
echo "sound: $length s of sound for a $((quit_ms / 1000)) s run; the intro's tone from $intro s; $loud sounds" \
  "loud where they begin; the music from $music s to the end, $quiet seconds of it alone; the flag's flap peaks at $flap"
