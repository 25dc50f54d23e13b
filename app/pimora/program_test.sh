#!/usr/bin/env bash
# Runs Pimora as a whole, with the stand-in client library beside it reporting
# an agent task, its item and the "installing" state: the program must find
# the library in its own folder, follow the phases and end by itself with 0.
# Without a library beside it, it must not pick one up from elsewhere.
set -euo pipefail
pimora="$1"
fake="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/with" "$work/without"
cp "$pimora" "$work/with/pimora"
cp "$fake" "$work/with/Trilmo.dll"
cp "$pimora" "$work/without/pimora"
export QT_QPA_PLATFORM=offscreen
export ZANVIL_FAKE_TRILMO_REPORT='<state AsOf="1"><agentTask Handle="AT" RelatedItemHandle="IH"/><contentItem ID="p" User="u" Handle="IH" DisplayName="Patch" StateValue="17" ProgressValue="1"/></state>'

set +e
timeout 60 "$work/with/pimora" /locale=de_DE >"$work/out.txt" 2>&1
code=$?
set -e
if [[ $code -ne 0 ]]; then
  echo "pimora ended with $code"
  cat "$work/out.txt"
  exit 1
fi
if grep -q "Error loading" "$work/out.txt"; then
  echo "pimora did not load the library beside it"
  cat "$work/out.txt"
  exit 1
fi

# A library the loader could find by name alone must not be used. The
# program then shows its error and waits for the player: the test ends it
# once the error is out (a second at a load of 20, so a fixed 5 s could
# end it before on a loaded machine), or after a minute.
LD_LIBRARY_PATH="$(dirname "$fake")" "$work/without/pimora" >"$work/out2.txt" 2>&1 &
without=$!
for _ in $(seq 1 600); do
  grep -q "Error loading" "$work/out2.txt" && break
  kill -0 "$without" 2>/dev/null || break
  sleep 0.1
done
kill "$without" 2>/dev/null || true
wait "$without" 2>/dev/null || true
if ! grep -q "Error loading 'Trilmo.dll'" "$work/out2.txt"; then
  echo "pimora without a library beside it did not say so"
  cat "$work/out2.txt"
  exit 1
fi
echo "ok"
