#!/usr/bin/env bash
# Usage: upnp_test.sh <path of the game program> <demo data folder>
# The game with UPnP on behind a real UPnP router. Two network namespaces
# made here hold every address of the run: "router" runs miniupnpd (LAN side
# 10.77.0.1/24; its outside is a veth pair whose both ends stay in that
# namespace, 11.22.33.1/24, as miniupnpd forwards nothing from a private
# outside address), "home" runs the stand-in online service on loopback and
# the game (10.77.0.2/24, default route to the router). The game connects,
# finds the router by SSDP, reads its description, learns the outside address
# and maps UDP 3659 for "QV Tunnel": the router's own answer and its nftables
# hold the forward while the game runs, and none is left after the game quit.
# Without root, network namespaces, veth pairs, nft or miniupnpd the test is
# skipped (exit code 77), never passed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
game="$(realpath "$1")"
demo="$(realpath "$2")"
peer="$(dirname "$game")/zanvil-service"
skip() { echo "upnp: skipped: $1"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root to make network namespaces"
for tool in ip nft miniupnpd; do
  command -v "$tool" >/dev/null 2>&1 || [[ -x /usr/sbin/$tool ]] || skip "$tool is not installed"
done
export PATH="$PATH:/usr/sbin:/sbin"

# A run killed outright (time-out) could not clean up: its namespaces carry
# its process id, and those of a run no longer alive go now, daemon first.
for stale in $(ip netns list 2>/dev/null | sed -n 's/^\(zv-upnp-\(router\|home\)-\([0-9]*\)\).*/\1 \3/p' | tr ' ' ':'); do
  name="${stale%%:*}" owner="${stale##*:}"
  kill -0 "$owner" 2>/dev/null && continue
  for pid in $(ip netns pids "$name" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
  ip netns delete "$name" 2>/dev/null
done

work="$(mktemp -d)"
router="zv-upnp-router-$$"
home="zv-upnp-home-$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  # Deleting a namespace takes its interfaces and rules with it.
  ip netns delete "$home" 2>/dev/null
  ip netns delete "$router" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  for log in "$work/game.log" "$work/miniupnpd.log" "$work/peer.log"; do
    [[ -f $log ]] && { echo "--- $(basename "$log")"; cat "$log"; }
  done
  echo "upnp: $1"
  exit 1
}
in_router() { ip netns exec "$router" "$@"; }
in_home() { ip netns exec "$home" "$@"; }

ip netns add "$router" 2>/dev/null || skip "this machine cannot make a network namespace"
ip netns add "$home" 2>/dev/null || skip "this machine cannot make a second network namespace"
# "ip netns exec" remounts / and /sys for the namespace, which some containers
# refuse ("mount --make-rslave / failed") though they let it make namespaces.
for ns in "$router" "$home"; do
  why="$(ip netns exec "$ns" true 2>&1)" ||
    skip "this machine cannot run a program in a network namespace: ${why:-ip netns exec failed}"
done
ip link add zvlan netns "$router" type veth peer name zvhome netns "$home" 2>/dev/null ||
  skip "this machine cannot make veth pairs"
set -e
in_router ip link set lo up
in_router ip addr add 10.77.0.1/24 dev zvlan
in_router ip link set zvlan up
in_router ip link add zvwan type veth peer name zvout
in_router ip addr add 11.22.33.1/24 dev zvwan
in_router ip link set zvwan up
in_router ip link set zvout up
in_home ip link set lo up
in_home ip addr add 10.77.0.2/24 dev zvhome
in_home ip link set zvhome up
# The SSDP search (239.255.255.250) and the game's own address look-up follow
# the default route, which ends at the router.
in_home ip route add default via 10.77.0.1
# The chains miniupnpd fills: its forward rules and its port redirections.
cat >"$work/rules.nft" <<'EOF'
table inet zvupnp {
  chain forward_upnp {
  }
  chain prerouting_upnp {
  }
  chain postrouting_upnp {
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    jump forward_upnp
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_upnp
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_upnp
  }
}
EOF
in_router nft -f "$work/rules.nft"
# Secure mode: a client maps ports to itself only, and only the home network
# may map at all.
cat >"$work/miniupnpd.conf" <<EOF
ext_ifname=zvwan
listening_ip=zvlan
http_port=5555
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=no
notify_interval=60
uuid=6f1c2a3e-7d40-4b9a-9c11-2a7e5d0c3b81
lease_file=$work/leases
upnp_table_name=zvupnp
upnp_nat_table_name=zvupnp
upnp_forward_chain=forward_upnp
upnp_nat_chain=prerouting_upnp
upnp_nat_postrouting_chain=postrouting_upnp
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
set +e
ip netns exec "$router" miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" >"$work/miniupnpd.log" 2>&1 &
pids+=($!)
# Its HTTP port opens after its SSDP socket: once it answers, a search is heard.
for _ in $(seq 1 1200); do
  in_home bash -c 'exec 3<>/dev/tcp/10.77.0.1/5555' 2>/dev/null && break
  sleep 0.05
done
in_home bash -c 'exec 3<>/dev/tcp/10.77.0.1/5555' 2>/dev/null || fail "miniupnpd did not start"

ip netns exec "$home" "$peer" --port 0 --port-file "$work/peer.port" --ca-out "$work/ca.der" >"$work/peer.log" 2>&1 &
pids+=($!)
# It makes its authority's key before it listens: seconds on a loaded
# machine with a sanitizer build, so the wait is long (two minutes).
for _ in $(seq 1 2400); do
  [[ -s "$work/peer.port" ]] && break
  sleep 0.05
done
[[ -s "$work/peer.port" ]] || fail "the stand-in service did not start"

# One HTTP request to the router from the home network; prints its answer.
to_router() {  # <method> <path> [<SOAP action> <body>]
  local request="$1 $2 HTTP/1.1\r\nHost: 10.77.0.1:5555\r\nConnection: close\r\n"
  if (($# > 2)); then
    request+="Content-Type: text/xml; charset=\"utf-8\"\r\n"
    request+="SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:2#$3\"\r\n"
    request+="Content-Length: ${#4}\r\n\r\n$4"
  else
    request+="\r\n"
  fi
  # shellcheck disable=SC2016 # the inner shell expands its own argument
  in_home bash -c 'exec 3<>/dev/tcp/10.77.0.1/5555 || exit 1; printf "$1" >&3; timeout 5 cat <&3' to_router "$request"
}
# The router's own answer about a mapping of UDP 3659.
ask_router() {
  to_router POST /ctl/IPConn GetSpecificPortMappingEntry '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:GetSpecificPortMappingEntry xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:2"><NewRemoteHost></NewRemoteHost><NewExternalPort>3659</NewExternalPort><NewProtocol>UDP</NewProtocol></u:GetSpecificPortMappingEntry></s:Body></s:Envelope>'
}
# The name the game gives the router: maker, model and number of the
# connection device, the third device down in the router's description.
description="$(to_router GET /rootDesc.xml)"
connection_device="${description#*<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:}"
[[ $connection_device != "$description" ]] || fail "the router's description names no connection device: $description"
router_name=""
for field in manufacturer modelName modelNumber; do
  [[ $connection_device =~ \<$field\>([^<]*)\< ]] || fail "the router's description has no $field: $description"
  router_name+="${router_name:+ }${BASH_REMATCH[1]}"
done
redirects() { in_router nft list chain inet zvupnp prerouting_upnp; }

# While the game runs, the router is watched for the forward it makes.
(
  while :; do
    if redirects | grep -q 'dnat ip to 10.77.0.2:3659'; then
      ask_router >"$work/answer.xml" 2>&1
      exit 0
    fi
    sleep 0.2
  done
) &
watcher=$!
pids+=("$watcher")

# The player stays signed out: the run is about the router, not the account.
# The router answers in real time, so the run is paced by the wall clock.
in_home env -u ZANVIL_SERVICE_NOUPNP ZANVIL_DEMO_OFFLINE=1 ZANVIL_QUIT_AFTER_MS=20000 ZANVIL_SIGNIN=none ZANVIL_CLOCK=wall \
  ZANVIL_SERVICE_REDIRECTOR="127.0.0.1:$(cat "$work/peer.port")" ZANVIL_SERVICE_CA="$work/ca.der" \
  "$here/play_demo.sh" "$game" "$demo" >"$work/game.log" 2>&1
code=$?
if [[ $code -ne 1 ]] || ! grep -q "^zanvil: the game was asked to quit" "$work/game.log"; then
  fail "exit code $code, expected 1 (a normal quit)"
fi
kill -TERM "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null

grep -q "AddPortMapping: ext port 3659 to 10.77.0.2:3659 protocol UDP for: QV Tunnel leaseduration=14400" \
  "$work/miniupnpd.log" || fail "the router was not asked to map UDP 3659 for QV Tunnel with a 14400 s lease"
[[ -s "$work/answer.xml" ]] || fail "the router never forwarded UDP 3659 while the game ran"
if ! grep -q "<NewInternalClient>10.77.0.2</NewInternalClient>" "$work/answer.xml" ||
  ! grep -q "<NewPortMappingDescription>QV Tunnel</NewPortMappingDescription>" "$work/answer.xml"; then
  fail "the router's answer about UDP 3659 while the game ran: $(cat "$work/answer.xml")"
fi
grep -qxF "zanvil: online: UPnP: the router \"$router_name\" forwards UDP port 3659 to this machine; the outside reaches it at 11.22.33.1" \
  "$work/game.log" || fail "the player was not told that the router \"$router_name\" forwards the port"
grep -qxF "zanvil: summary: UPnP: the router \"$router_name\" forwarded UDP port 3659 (outside address 11.22.33.1)" \
  "$work/game.log" || fail "the summary does not say the router \"$router_name\" forwarded the port"
grep -q "^zanvil: summary: online service: connected" "$work/game.log" ||
  fail "the game did not connect to the stand-in service"

# Gone once the game quit: in the router's rules and in its own answer.
redirects | grep -q '3659' && fail "the forward of UDP 3659 outlived the game: $(redirects)"
grep -q "DeletePortMapping: external port: 3659, protocol: UDP" "$work/miniupnpd.log" ||
  fail "the game did not take the mapping back"
ask_router >"$work/after.xml" 2>&1
grep -q "<errorCode>714</errorCode>" "$work/after.xml" ||
  fail "the router still knows a mapping of UDP 3659 after the game quit: $(cat "$work/after.xml")"
echo "upnp: the game mapped UDP 3659 on the router \"$router_name\" in its namespace while it ran and took it back at the end"
