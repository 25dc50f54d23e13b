#!/usr/bin/env bash
# Usage: play_demo.sh <path of the game program> <demo data folder>
# Runs the game headless on a copy of the demo data with a scripted player:
# the demo puzzle's level loads, the player places the puzzle's ramp with the
# mouse and keyboard and clicks the HUD's Play button with the mouse,
# the puzzle is solved while it plays, the results take the game back to
# building, where the player tries the radial menu, the coverflow, an
# object's context menu and the camera, and the game quits by itself. Prints what the game said and ends with the game's exit
# code (1 is a normal quit). ZANVIL_LEVEL, ZANVIL_PUZZLE, ZANVIL_INPUT_SCRIPT
# and ZANVIL_QUIT_AFTER_MS set by the caller take precedence.
# When the stand-in online service (zanvil-service, built beside the game) is
# there, it runs on a free loopback port for the length of the game and the
# game connects to it: redirector, server instance, pre-authentication and
# first ping (UPnP stays off, so nothing leaves the machine); without it the
# game runs offline. ZANVIL_DEMO_OFFLINE=1 leaves it out. The peer keeps a demo
# account whose password is made afresh for each run, and the game signs in
# with it (ZANVIL_SIGNIN=guest signs in as the guest of device 7 instead). With ZANVIL_SCREENSHOT set (scripts/demo sets it), the back buffer of the last
# frame is written there as a TGA picture and its path printed; with
# ZANVIL_SCREENSHOT_AT_MS as well, the frame that many milliseconds after the
# first one is (a picture of the intro movie, early in the run).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
demo="$(realpath "$2")"
# A picture of the last frame, when asked for, outlives the run's temporary
# folder: its path is made absolute before the game changes folder.
if [[ -n ${ZANVIL_SCREENSHOT:-} ]]; then
  export ZANVIL_SCREENSHOT="$(realpath -m "$ZANVIL_SCREENSHOT")"
fi
# So does the level's thumbnail (ZANVIL_THUMBNAIL: its JPEG as saved).
if [[ -n ${ZANVIL_THUMBNAIL:-} ]]; then
  export ZANVIL_THUMBNAIL="$(realpath -m "$ZANVIL_THUMBNAIL")"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The stand-ins keep their lock file and settings inside the run's folder.
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/machine"
# ZANVIL_DEMO_SAVES names a folder that keeps the saves between runs (a
# second run continues from the first); by default they go with the run.
if [[ -n ${ZANVIL_DEMO_SAVES:-} ]]; then
  mkdir -p "$ZANVIL_DEMO_SAVES"
  export XDG_DATA_HOME="$(realpath "$ZANVIL_DEMO_SAVES")"
else
  export XDG_DATA_HOME="$work/saves"
fi
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/data"
cp -r "$demo/." "$work/data/"
cd "$work/data"
export ZANVIL_LEVEL="${ZANVIL_LEVEL-Theme_Park}"
# In the hub the player picks the puzzle on its cog: none is named.
default_puzzle=Theme_Park_Puzzle
[[ -z $ZANVIL_LEVEL ]] && default_puzzle=
# A puzzle start screen shows only for a puzzle of the level: the one named,
# or the demo level's own.
start_screen="${ZANVIL_PUZZLE-}"
[[ -z ${ZANVIL_PUZZLE+set} && $ZANVIL_LEVEL == Theme_Park ]] && start_screen=1
export ZANVIL_PUZZLE="${ZANVIL_PUZZLE-$default_puzzle}"
# An empty ZANVIL_LEVEL starts the game in the level-select hub of "Home":
# the hub's player (hub.txt) makes a profile in the profiles menu, picks the
# demo level in the hub, plays its puzzle, goes home and quits from the hub,
# clicking every screen on the way.
player=solve.txt quit_after=50000 skip_profiles=1
[[ -z $ZANVIL_LEVEL ]] && player=hub.txt quit_after=90000 skip_profiles=0
export ZANVIL_INPUT_SCRIPT="${ZANVIL_INPUT_SCRIPT-$player}"
# The title's wait and start press (title.txt) go into the player's script,
# its events in time order with the script's own.
# ZANVIL_DEMO_AT_TITLE=1 leaves the start press out: the player stays at the
# title (for a picture of it).
# Every player clicks the level's own screens as a person does: the loading
# screen's Proceed once it shows and the puzzle start's OK (player_lines.py
# puts those clicks in, unless the script has them); the hub's players click
# their screens themselves.
if [[ -f title.txt && -f $ZANVIL_INPUT_SCRIPT ]]; then
  lines=()
  [[ ${ZANVIL_DEMO_AT_TITLE:-0} == 1 ]] && lines+=(--at-title)
  # Through the profiles menu the level comes only once the player has
  # picked a profile there: that player clicks the level's screens itself.
  if [[ ${ZANVIL_SKIP_PROFILES_MENU-$skip_profiles} != 0 ]]; then
    lines+=(--proceed)
    [[ -n $start_screen ]] && lines+=(--puzzle)
  fi
  python3 "$here/player_lines.py" "$ZANVIL_INPUT_SCRIPT" title.txt "$work/input.txt" "${lines[@]}" || exit 2
  export ZANVIL_INPUT_SCRIPT="$work/input.txt"
fi
export ZANVIL_QUIT_AFTER_MS="${ZANVIL_QUIT_AFTER_MS:-$quit_after}"
# The default script does not choose a profile, so the boot leaves the
# profiles menu out unless the caller asks for it (ZANVIL_SKIP_PROFILES_MENU=0);
# the hub's player makes one.
export ZANVIL_SKIP_PROFILES_MENU="${ZANVIL_SKIP_PROFILES_MENU-$skip_profiles}"
# A new player's first level opens with the welcome, which runs 10 s or
# until the player's first press ends it; the scripts that do not wait for it
# leave it out unless the caller asks for it (ZANVIL_SKIP_WELCOME=0).
export ZANVIL_SKIP_WELCOME="${ZANVIL_SKIP_WELCOME-1}"
export PRINT_CHANNEL="${PRINT_CHANNEL:-print_ch_std}"

peer="$(dirname "$game")/zanvil-service"
peer_pid=""
# The demo account. The login flow's player types it (ZANVIL_DEMO_LOGIN=1);
# the on-screen keyboard's own keys have letters, digits and "@" but no
# dot, so that run's account has none, for a player on either. ZANVIL_DEMO_LOGIN=form sets the game up the
# same way but leaves the sign-in form to the input script.
demo_account=demo@zanvil.test
[[ ${ZANVIL_DEMO_LOGIN:-0} == 1 || ${ZANVIL_DEMO_LOGIN:-0} == form ]] && demo_account=demo@zanvil
# The scripted player's steps on the login flow's screens, as a person
# does them: a click on a field's drawn button opens the keyboard, the text
# is typed on the computer's keys (capitals and "@" with shift held) and the
# keyboard's drawn Done closes it; the form's last button goes on. Printed
# as input script lines, their times from 0.
form_lines() {  # <field> <text> [<field> <text> ...] <last button>
  python3 - "$@" <<'PY'
import sys
args, at, out = sys.argv[1:], 0.0, []
def step(gap, line):
    global at
    at += gap
    out.append(f"{at:.2f} {line}")
while len(args) >= 3:
    field, text, args = args[0], args[1], args[2:]
    step(0.5, f"click {field}")
    at += 0.3
    for c in text:
        shifted = c.isupper() or c == '@'
        key = {'@': '2', '.': '0x34'}.get(c, c.lower())
        if shifted:
            step(0.04, "key down shift")
        step(0.04, f"key tap {key}")
        if shifted:
            step(0.04, "key up shift")
    step(0.3, "click complete")
step(1.0, f"click {args[0]}")
print("\n".join(out))
PY
}
# The login lines go in after the player's "see username" (the sign-in
# form's e-mail field is drawn and nothing covers it); the player's later
# lines keep their distance from them.
insert_login_lines() {  # <lines>
  python3 - "$ZANVIL_INPUT_SCRIPT" "$1" <<'PY'
import sys
path, lines = sys.argv[1], [l.split(None, 1) for l in sys.argv[2].splitlines() if l.strip()]
out, shift, done = [], 0.0, False
for line in open(path, encoding='utf-8'):
    code = line.split('#', 1)[0].strip()
    if not code:
        continue
    at, rest = code.split(None, 1)
    at = float(at) + shift
    out.append((at, rest))
    if not done and rest.strip().lower() == 'see username':
        done = True
        out += [(at + float(t), r) for t, r in lines]
        shift = float(lines[-1][0]) + 0.5
if not done:
    sys.exit("play_demo: the login player's script has no 'see username' for the sign-in form")
with open(path, 'w', encoding='utf-8') as f:
    for at, rest in out:
        f.write(f"{at:.3f} {rest}\n")
PY
}
if [[ -x "$peer" && "${ZANVIL_DEMO_OFFLINE:-0}" != 1 ]]; then
  demo_password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  # ZANVIL_DEMO_CONTENT_DB keeps the service's content store in that file
  # (published creations stay there between runs); by default it goes with the run.
  # ZANVIL_DEMO_PEER_ARGS adds options of the service's own (tests use it).
  content_db=()
  [[ -n ${ZANVIL_DEMO_CONTENT_DB:-} ]] && content_db=(--db "$(realpath -m "$ZANVIL_DEMO_CONTENT_DB")")
  read -r -a peer_args <<<"${ZANVIL_DEMO_PEER_ARGS:-}"
  content_db+=("${peer_args[@]}")
  # ZANVIL_DEMO_PEER_HOST=::1 has the service listen on the IPv6 loopback
  # only, and the game reach it there ([::1]:port).
  peer_host="${ZANVIL_DEMO_PEER_HOST:-127.0.0.1}"
  redirector_host="$peer_host"
  [[ $peer_host == *:* ]] && redirector_host="[$peer_host]"
  ZANVIL_PEER_ACCOUNT_PASSWORD="$demo_password" "$peer" --listen "$peer_host" --port 0 --port-file "$work/peer.port" \
    --ca-out "$work/peer_ca.der" --account "$demo_account" --guest-device 7 "${content_db[@]}" >"$work/peer.log" 2>&1 &
  peer_pid=$!
  # A test that cuts the service off mid-run stops it by this id
  # (ZANVIL_DEMO_PEER_PID_FILE names where it goes).
  [[ -n ${ZANVIL_DEMO_PEER_PID_FILE:-} ]] && echo "$peer_pid" >"$ZANVIL_DEMO_PEER_PID_FILE"
  # The service makes its authority's key before it listens, which a
  # sanitizer build on a loaded machine takes seconds for (3.6 s seen at a
  # load of 20): wait as long as it lives, up to two minutes, which costs
  # nothing when it is quick, rather than run the game offline.
  for _ in $(seq 1 2400); do
    [[ -s "$work/peer.port" ]] || ! kill -0 "$peer_pid" 2>/dev/null && break
    sleep 0.05
  done
  if [[ -s "$work/peer.port" && (${ZANVIL_DEMO_LOGIN:-0} == 1 || ${ZANVIL_DEMO_LOGIN:-0} == form) ]]; then
    # The player's way: the service's address and authority come from the
    # game's settings, and the player signs in on the login flow's screens.
    mkdir -p "$XDG_CONFIG_HOME/zanvil"
    printf '[Software\\Quelmarck\\Zanvil\\Online]\nServiceRedirector="%s:%s"\nServiceAuthority="%s"\n' \
      "$redirector_host" "$(cat "$work/peer.port")" "$work/peer_ca.der" >"$XDG_CONFIG_HOME/zanvil/settings.ini"
    export ZANVIL_SERVICE_NOUPNP=1
    export ZANVIL_SIGNIN="${ZANVIL_SIGNIN:-flow}"
    typed_password="${ZANVIL_DEMO_TYPED_PASSWORD:-$demo_password}"
    if [[ ${ZANVIL_DEMO_REGISTER:-0} == 1 ]]; then
      # A new player: "Create" on the sign-in form, the date of birth (20
      # years back from the picker's 2010, a click on its arrow each), the
      # terms, privacy and rules accepted, then the account form's fields
      # clicked and typed on the keys, and its Continue.
      register="0 click create"
      for i in $(seq 1 20); do register+=$'\n'"$(awk "BEGIN{print 0.5 + $i * 0.1}") click yeardecrement"; done
      register+=$'\n'"3 click continue"$'\n'"3.5 click accept"$'\n'"4 click accept"$'\n'"4.5 click accept"
      while read -r at rest; do
        register+=$'\n'"$(awk "BEGIN{print 4.5 + $at}") $rest"
      done < <(form_lines nickname newkim username newkim@zanvil password "$typed_password" continue)
      insert_login_lines "$register" || exit 2
    elif [[ ${ZANVIL_DEMO_LOGIN} == 1 ]]; then
      insert_login_lines "$(form_lines username "$demo_account" password "$typed_password" continue)" || exit 2
    fi
    unset typed_password
  elif [[ -s "$work/peer.port" ]]; then
    export ZANVIL_SERVICE_REDIRECTOR="$redirector_host:$(cat "$work/peer.port")"
    export ZANVIL_SERVICE_CA="$work/peer_ca.der"
    export ZANVIL_SERVICE_NOUPNP=1
    export ZANVIL_SIGNIN="${ZANVIL_SIGNIN:-email}" ZANVIL_SIGNIN_DEVICE=7
    export ZANVIL_SIGNIN_EMAIL="$demo_account" ZANVIL_SIGNIN_PASSWORD="$demo_password"
  else
    echo "play_demo: the stand-in online service did not start; the game runs offline"
    cat "$work/peer.log"
  fi
fi
stop_peer() {
  if [[ -n "$peer_pid" ]]; then
    kill -TERM "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
    cat "$work/peer.log"
    peer_pid=""
  fi
}
trap 'stop_peer; rm -rf "$work"' EXIT
# A scripted run goes on the game clock, as long as the machine needs; the
# time-out only ends a run that hangs.
timeout 1200 "$game"
code=$?
stop_peer
if [[ -n ${ZANVIL_SCREENSHOT:-} && -f $ZANVIL_SCREENSHOT ]]; then
  echo "play_demo: the last frame's picture is $ZANVIL_SCREENSHOT"
fi
exit $code
