#!/usr/bin/env bash
# Usage: silent_server_test.sh <path of the game program> <demo data folder>
# The redirector names a server instance that takes the connection and never
# says a word. The game must not wait for it for ever: after the hub's 30 s
# connection timeout the player is told the service did not answer, the run
# goes on offline, and the game still plays and quits normally. Then the
# redirector names a port where nothing listens: the player is told that
# the connection was refused there, at once. Last, the service is full (one
# connection from an address, and the test holds it): it answers the game
# busy at once, the player reads so in a drawn dialog and closes it, and the
# run goes on offline.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
peer="$(dirname "$game")/zanvil-service"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# A service makes its authority's key before it listens: seconds on a
# loaded machine with a sanitizer build, so the wait is long (two minutes).
wait_port() {  # <file>
  for _ in $(seq 1 2400); do
    [[ -s "$1" ]] && return 0
    sleep 0.05
  done
  return 1
}
fail() { cat "$work/game.log" "$work/"*.peer.log 2>/dev/null; echo "silent server: $1"; exit 1; }

"$peer" --silent --port 0 --port-file "$work/silent.port" >"$work/silent.peer.log" 2>&1 &
pids+=($!)
wait_port "$work/silent.port" || fail "the silent server did not start"
"$peer" --port 0 --port-file "$work/redirector.port" --ca-out "$work/ca.der" \
  --instance "127.0.0.1:$(cat "$work/silent.port")" >"$work/redirector.peer.log" 2>&1 &
pids+=($!)
wait_port "$work/redirector.port" || fail "the redirector did not start"

ZANVIL_DEMO_OFFLINE=1 ZANVIL_SERVICE_REDIRECTOR="127.0.0.1:$(cat "$work/redirector.port")" \
  ZANVIL_SERVICE_CA="$work/ca.der" ZANVIL_SERVICE_NOUPNP=1 ZANVIL_QUIT_AFTER_MS=40000 ZANVIL_CLOCK=wall \
  "$here/play_demo.sh" "$game" "$2" >"$work/game.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "exit code $code, expected 1 (a normal quit)"
grep -q "^zanvil: online: the service took the connection but did not answer within 30 s; the game goes on offline$" \
  "$work/game.log" || fail "the player was not told that the service kept silent"
grep -q "^zanvil: summary: online service: offline (the service reached through the redirector at .* did not answer within 30 s)$" \
  "$work/game.log" || fail "the summary does not say the service kept silent"
grep -q "^zanvil: summary: level Theme_Park with" "$work/game.log" || fail "the level did not run"

# Nothing listens where the second redirector points.
"$peer" --silent --port 0 --port-file "$work/gone.port" >"$work/gone.peer.log" 2>&1 &
gone_pid=$!
wait_port "$work/gone.port" || fail "the stand-in for the vanished server did not start"
kill -TERM "$gone_pid"; wait "$gone_pid" 2>/dev/null
gone="127.0.0.1:$(cat "$work/gone.port")"
"$peer" --port 0 --port-file "$work/redirector2.port" --ca-out "$work/ca2.der" \
  --instance "$gone" >"$work/redirector2.peer.log" 2>&1 &
pids+=($!)
wait_port "$work/redirector2.port" || fail "the second redirector did not start"
ZANVIL_DEMO_OFFLINE=1 ZANVIL_SERVICE_REDIRECTOR="127.0.0.1:$(cat "$work/redirector2.port")" \
  ZANVIL_SERVICE_CA="$work/ca2.der" ZANVIL_SERVICE_NOUPNP=1 ZANVIL_QUIT_AFTER_MS=5000 ZANVIL_CLOCK=wall \
  "$here/play_demo.sh" "$game" "$2" >"$work/game.log" 2>&1
code=$?
[[ $code -eq 1 ]] || fail "refused: exit code $code, expected 1 (a normal quit)"
grep -qF "zanvil: online: Could not connect to the online service: the connection was refused by $gone (nothing listens there); the game goes on offline" \
  "$work/game.log" || fail "the player was not told that the connection was refused"
grep -q "^zanvil: summary: online service: did not connect through the redirector at .*: the connection was refused by $gone" \
  "$work/game.log" || fail "the summary does not name the refusal"

"$peer" --port 0 --port-file "$work/full.port" --ca-out "$work/ca3.der" --per-address 1 \
  >"$work/full.peer.log" 2>&1 &
pids+=($!)
wait_port "$work/full.port" || fail "the full service did not start"
full="127.0.0.1:$(cat "$work/full.port")"
# The service drops a connection that has not shaken hands within 10 s: the
# holder takes the slot again at once, however slowly the game starts.
( while exec 3<>"/dev/tcp/127.0.0.1/$(cat "$work/full.port")"; do
    cat <&3 >/dev/null
    exec 3>&-
  done ) 2>/dev/null &
holder=$!
pids+=($holder)
ZANVIL_DEMO_OFFLINE=1 ZANVIL_SERVICE_REDIRECTOR="$full" ZANVIL_SERVICE_CA="$work/ca3.der" ZANVIL_SERVICE_NOUPNP=1 \
  ZANVIL_INPUT_SCRIPT=busy.txt ZANVIL_DRAWN_TEXTS="$work/busy.tsv" ZANVIL_QUIT_AFTER_MS=6000 \
  "$here/play_demo.sh" "$game" "$2" >"$work/game.log" 2>&1
code=$?
kill -TERM "$holder" 2>/dev/null
[[ $code -eq 1 ]] || fail "busy: exit code $code, expected 1 (a normal quit)"
grep -q $'^text\tHudDialog1.gfx\tThe online service is busy. Please$' "$work/busy.tsv" &&
  grep -q $'^text\tHudDialog1.gfx\ttry again in a minute.$' "$work/busy.tsv" ||
  fail "the busy message was not drawn"
grep -q $'^button\tHudDialog1.gfx\tEvent_mcButtonResponse0\tOK$' "$work/busy.tsv" || fail "the busy message had no OK"
grep -q "^zanvil: login: not signed in: .*; the game plays on offline$" "$work/game.log" ||
  fail "the player did not close the busy message and play on offline"
# Whether the redirector's question or the server instance's was the one
# answered busy depends on which connection the holder's came between.
grep -q "^zanvil: summary: online service: did not connect through the redirector at $full: " \
  "$work/game.log" || fail "busy: the summary does not say the game did not connect"
grep -q "^zanvil: summary: boot screens: the title left" "$work/game.log" || fail "busy: the title was not left"
echo "silent server: told after 30 s, the game went on offline; a refused connection was named; a full service's busy answer was drawn"
