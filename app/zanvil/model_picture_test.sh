#!/usr/bin/env bash
# Usage: model_picture_test.sh <path of the game program> <demo data folder> <tga_probe>
# The program as shipped draws the demo level's models: a screenshot of its
# last frame must hold the floor's grey slab and the goal pad's lit yellow
# where the camera shows the yard, nothing but the theme's pale blue sky
# (drawn behind the level) under the HUD's top bar at its left (materials
# draw on models, not as quads over the HUD),
# and the run summary must count model instances and the flag's skinned
# model as drawn.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shot="$work/last.tga"
ZANVIL_SCREENSHOT="$shot" ZANVIL_QUIT_AFTER_MS=12700 "$here/play_demo.sh" "$1" "$2" >"$work/log" 2>&1
code=$?
fail() { cat "$work/log"; echo "model picture: $1"; exit 1; }
[[ $code -eq 1 ]] || fail "exit code $code, expected 1"
[[ -s "$shot" ]] || fail "no screenshot was written"
models="$(grep "zanvil: summary: models: " "$work/log")" || fail "no model summary"
instances="$(sed -E 's/.*drawn: ([0-9]+) model instances.*/\1/' <<<"$models")"
skins="$(sed -E 's/.*, ([0-9]+) skinned models.*/\1/' <<<"$models")"
[[ "$instances" =~ ^[0-9]+$ && $instances -ge 100 ]] || fail "model instances were not drawn: $models"
[[ "$skins" =~ ^[0-9]+$ && $skins -ge 10 ]] || fail "the flag's skinned model was not drawn: $models"
# The floor: a wide grey slab across the picture (its lit front face; the
# sky's pale horizon is close enough to grey that the tolerance stays small).
floor=($("$3" "$shot" cecad0 12)) || fail "the screenshot could not be read"
[[ ${floor[0]} -ge 20000 ]] || fail "too few floor pixels (${floor[0]}) in the picture"
(( floor[3] - floor[1] >= 500 )) || fail "the floor does not span the picture (x ${floor[1]}..${floor[3]})"
# The goal pad's lit yellow, inside the floor's columns.
pad=($("$3" "$shot" f0f040 50))
[[ ${pad[0]} -ge 200 ]] || fail "too few goal-pad pixels (${pad[0]}) in the picture"
(( pad[1] >= floor[1] && pad[3] <= floor[3] )) || fail "the goal pad is not over the floor"
# Under the "Objective:" label: screen x 16..112, y 32..112 of the HUD's
# 800 x 450, in the 1024 x 768 picture; the yard's camera shows only the
# sky there, near its top (pale blue, 0x90C0F0 at the top of the texture).
corner=($("$3" "$shot" 9fc8f1 16 20 55 143 190))
(( corner[0] == 124 * 136 )) || fail "not only the sky is drawn under the HUD's objective label (${corner[0]} of $((124 * 136)) pixels sky blue)"
echo "model picture: ${floor[0]} floor pixels, ${pad[0]} goal-pad pixels; $models"
