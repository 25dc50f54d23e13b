#!/usr/bin/env bash
# The layer check on a tiny tree: low's header reaches up to high and low
# names high as a dependency (both refused); low's test may reach high (an
# allow-test line), top may include low and name high in its TEST_DEPS.
# Our own code (top, any *_testutil) refuses m-style members; top's game.h,
# listed as holding a class of the game, keeps them.
set -euo pipefail
checker="$1"
tree="$(cd "$(dirname "$0")/testdata/tree" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed "s#@ROOT@#$tree#g" "$tree/components.tsv.in" >"$work/components.tsv"
set +e
"$checker" --layers "$tree/layers.txt" "$work/components.tsv" "$tree" >"$work/out"
code=$?
set -e
cat "$work/out"
expected=(
  'src/low: low names high in its DEPS: src/high (layer 2) sits above src/low (layer 1)'
  'src/low/a.h: includes "high/b.h": src/high (layer 2) sits above src/low (layer 1)'
  'src/top/c.h: its include guard is not ZANVIL_TOP_C_H_'
  "src/top/own.cpp:3: mCount takes the game's m style in our own code (use a name_ member)"
  "src/top/own.cpp:4: mNames takes the game's m style in our own code (use a name_ member)"
  "src/high/b_testutil.cpp:2: mSeen takes the game's m style in our own code (use a name_ member)"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" "$work/out" || { echo "missing: $line"; exit 1; }
done
[[ $(grep -c 'sits above\|guard\|m style' "$work/out") -eq 6 ]] || { echo "unexpected refusals"; exit 1; }
[[ $code -eq 1 ]] || { echo "exit code $code, expected 1"; exit 1; }
echo "layers_test: ok"
