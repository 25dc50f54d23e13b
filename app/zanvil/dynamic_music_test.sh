#!/usr/bin/env bash
# Usage: dynamic_music_test.sh <path of the game program> <demo data folder>
# The scripted player of magnet.txt, on the magnet level (Free_Zanvil, free
# creation), ends by dabbing the backdrop five times with the round brush,
# whose dynamic-music instrument (the bells) starts a note at every dab;
# the music's beat rings the living notes again (when beats come while they
# live: the sink advances with the frames drawn). The game says where in the
# sound sink each note sound begins and which note it is; there the sink
# (ZANVIL_AUDIO_WAV) must not be silent, and it must ring at the pitch the
# demo bank gives that note ("C1" at 261.63 Hz, a semitone a name).
# The game runs on 7 s past the last dab, so a slow machine still draws the
# frames that carry its note into the sink.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
log="$work/log" wav="$work/sink.wav"
ZANVIL_LEVEL=Free_Zanvil ZANVIL_INPUT_SCRIPT=magnet.txt ZANVIL_QUIT_AFTER_MS=64960 ZANVIL_DEMO_OFFLINE=1 \
  ZANVIL_AUDIO_WAV="$wav" "$here/play_demo.sh" "$1" "$2" >"$log" 2>&1
code=$?
fail() { cat "$log"; echo "dynamic music: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
summary="$(grep "^zanvil: summary: dynamic music: " "$log")" || fail "no word on the dynamic music"
[[ "$summary" =~ ([0-9]+)\ notes?\ started,\ ([0-9]+)\ note\ sounds? ]] || fail "unreadable: $summary"
started=${BASH_REMATCH[1]} sounds=${BASH_REMATCH[2]}
(( started >= 5 )) || fail "the five dabs did not start five notes: $summary"
[[ -s "$wav" ]] || fail "no sound sink file"
# Every note sound, with where it begins in the sink and the note (the last
# one of several that begin together).
sed -n 's/^zanvil: dynamic music: .*\(note\|notes, the last\) \([A-G]b\{0,1\}[1-4]\), heard from \([0-9.]*\) s of the sound$/\3 \2 \1/p' \
  "$log" | sort -n >"$work/notes"
heard=$(wc -l <"$work/notes")
(( heard >= started )) || fail "the game said where $heard note sounds begin, of $started notes started"
# A sink at 48 kHz renders 1024 frames at a time: the sound engine plays each
# bell for 200 ms from where the game says it begins. Where a note sounds the
# sink must be loud; where one sounds alone (no other within 200 ms), at its
# pitch. (On a machine so slow that every dab falls within 200 ms of the
# next in the sink, only the loudness is checked.)
length="$(soxi -D "$wav" 2>&1)" || fail "sox could not read the sink: $length"
alone=0 whole=0
while read -r at name kind before after; do
  # A note posted as the game quits is cut short by the end of the sink.
  awk -v t="$at" -v l="$length" 'BEGIN { exit !(t + 0.2 <= l) }' || continue
  whole=$((whole + 1))
  stat="$(sox "$wav" -n trim "$(awk -v t="$at" 'BEGIN { print t + 0.02 }')" 0.16 remix 1 stat 2>&1)"
  peak="$(awk '/Maximum amplitude/ { print $3 }' <<<"$stat")"
  freq="$(awk '/Rough[ \t]+frequency/ { print $3 }' <<<"$stat")"
  [[ -n "$peak" && -n "$freq" ]] || fail "sox could not read the sink at $at s: $stat"
  awk -v p="$peak" 'BEGIN { exit !(p > 0.2) }' || fail "the sink is silent where note $name sounds ($at s, peak $peak)"
  awk -v t="$at" -v b="$before" -v a="$after" -v k="$kind" 'BEGIN { exit !(k == "note" && t - b >= 0.2 && a - t >= 0.2) }' ||
    continue
  want="$(awk -v n="$name" 'BEGIN {
    split("C Db D Eb E F Gb G Ab A Bb B", names, " ")
    for (i = 1; i <= 12; ++i) if (substr(n, 1, length(n) - 1) == names[i]) k = i - 1
    print 261.63 * 2 ^ ((k + 12 * (substr(n, length(n)) - 1)) / 12) }')"
  awk -v f="$freq" -v w="$want" 'BEGIN { exit !(f > w * 0.96 && f < w * 1.04) }' ||
    fail "note $name at $at s rings at $freq Hz, not its $want Hz"
  alone=$((alone + 1))
done < <(awk '{ t[NR] = $1; n[NR] = $2; k[NR] = $3 } END {
  for (i = 1; i <= NR; ++i) print t[i], n[i], k[i], (i > 1 ? t[i - 1] : -1), (i < NR ? t[i + 1] : 1e9) }' "$work/notes")
(( whole >= started )) || fail "only $whole note sounds end inside the sink, of $started notes started"
echo "dynamic music: $summary; $whole note sounds loud in the sink, $alone heard alone at their pitch"
