#!/usr/bin/env bash
# Three gateways share one fleet through one broker: each runs in a network
# namespace of its own with --shard K/3 and reaches, over a veth pair, a hub
# namespace that holds the mosquitto broker and six simulated devices.
# Nothing of it touches the machine's own network: the addresses exist only
# inside the namespaces this script makes, which end with their holders.
# One gateway is then killed, and mosquitto_sub (in the hub) sees its
# availability go offline by the broker's last will and its devices go
# offline with it, while the other gateways' devices stay online.
#   shards.sh GATEWAY SIMULATOR      exit 77: namespaces are not permitted here
set -euo pipefail
GATEWAY=$(realpath "$1")
SIM=$(realpath "$2")
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
WORK=$(mktemp -d)
pids=()
cleanup() {
  exec 2>/dev/null  # no notices of the jobs it ends
  for p in "${pids[@]}"; do kill -9 "$p" || true; done
  wait || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "shards: $*" >&2
  echo "--- what mosquitto_sub saw:" >&2
  cat "$WORK/sub.log" >&2 || true
  for k in 1 2 3; do echo "--- gateway $k:" >&2; cat "$WORK/g$k/log" >&2 || true; done
  exit 1
}

if ! unshare --net true 2>/dev/null; then
  echo "SKIP: network namespaces are not permitted here (unshare --net fails)"
  exit 77
fi
command -v ip >/dev/null || { echo "SKIP: the ip command (iproute2) is missing"; exit 77; }

ROOT_NS=$(readlink /proc/self/ns/net)
# hold: a process in a new network namespace; the namespace lives as long as it.
hold() {
  unshare --net sleep 300 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$ROOT_NS" ] && [ -e "/proc/$pid/ns/net" ] && break
    sleep 0.01
  done
  HELD=$pid
}
in_ns() { local pid=$1; shift; nsenter -t "$pid" -n "$@"; }

hold; HUB=$HELD
in_ns "$HUB" ip link set lo up
if ! in_ns "$HUB" ip link add br0 type bridge 2>/dev/null; then
  echo "SKIP: no bridge devices in network namespaces here"
  exit 77
fi
in_ns "$HUB" ip addr add 10.77.0.1/24 dev br0
in_ns "$HUB" ip link set br0 up
GW=()
for k in 1 2 3; do
  hold; GW[$k]=$HELD
  in_ns "$HUB" ip link add "hub$k" type veth peer name "gw$k" netns "${GW[$k]}"
  in_ns "$HUB" ip link set "hub$k" master br0
  in_ns "$HUB" ip link set "hub$k" up
  in_ns "${GW[$k]}" ip link set lo up
  in_ns "${GW[$k]}" ip addr add "10.77.0.$((10 + k))/24" dev "gw$k"
  in_ns "${GW[$k]}" ip link set "gw$k" up
done

# The broker on a port that is free in the hub.
PORT=$(in_ns "$HUB" /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("10.77.0.1", 0)); print(s.getsockname()[1])')
cat >"$WORK/mosquitto.conf" <<CONF
listener $PORT 10.77.0.1
allow_anonymous true
user root
log_dest stderr
log_type error
CONF
nsenter -t "$HUB" -n "$MOSQUITTO" -c "$WORK/mosquitto.conf" 2>"$WORK/broker.log" &
pids+=($!)

# Six devices, one simulator each, on free ports of the hub.
CONFIG="$WORK/fleet.toml"
printf '[gateway]\nname = "fleet"\nprefix = "fleet"\n[mqtt]\nhost = "10.77.0.1"\nport = %s\nkeepalive_s = 5\nreconnect_min_ms = 100\nreconnect_max_ms = 500\n' "$PORT" >"$CONFIG"
for i in 1 2 3 4 5 6; do
  nsenter -t "$HUB" -n "$SIM" --tcp 0 --bind 10.77.0.1 --seconds 120 >"$WORK/sim$i.log" 2>&1 &
  pids+=($!)
done
for i in 1 2 3 4 5 6; do
  for _ in $(seq 200); do grep -q 'listening on' "$WORK/sim$i.log" && break; sleep 0.01; done
  sim_port=$(sed -n 's/.*listening on 10\.77\.0\.1:\([0-9]*\).*/\1/p' "$WORK/sim$i.log")
  [ -n "$sim_port" ] || fail "simulator $i did not start: $(cat "$WORK/sim$i.log")"
  printf '[[device]]\nname = "dev%s"\nlink = "tcp://10.77.0.1:%s"\nperiod_ms = 100\n[[device.point]]\nname = "v"\naddress = 1000\n' \
    "$i" "$sim_port" >>"$CONFIG"
done
for _ in $(seq 200); do in_ns "$HUB" bash -c "exec 3<>/dev/tcp/10.77.0.1/$PORT" 2>/dev/null && break; sleep 0.02; done

nsenter -t "$HUB" -n mosquitto_sub -h 10.77.0.1 -p "$PORT" -v -t 'fleet/#' >"$WORK/sub.log" 2>&1 &
pids+=($!)
sleep 0.2

# Each gateway in its own namespace and folder (its own disk queue).
GPID=()
for k in 1 2 3; do
  mkdir -p "$WORK/g$k"
  cd "$WORK/g$k"
  nsenter -t "${GW[$k]}" -n "$GATEWAY" --shard "$k/3" "$CONFIG" >"$WORK/g$k/log" 2>&1 &
  GPID[$k]=$!
  pids+=($!)
done
cd "$WORK"

# saw LINE: mosquitto_sub printed exactly this line within 15 s.
saw() {
  for _ in $(seq 300); do grep -qxF -- "$1" "$WORK/sub.log" && return 0; sleep 0.05; done
  return 1
}
for k in 1 2 3; do
  saw "fleet/\$gateway/fleet-${k}of3/availability online" || fail "gateway $k never came online"
done
saw 'fleet/$gateway/fleet-1of3/devices ["dev1","dev4"]' || fail "shard 1 does not hold dev1 and dev4"
saw 'fleet/$gateway/fleet-2of3/devices ["dev2","dev5"]' || fail "shard 2 does not hold dev2 and dev5"
saw 'fleet/$gateway/fleet-3of3/devices ["dev3","dev6"]' || fail "shard 3 does not hold dev3 and dev6"
for i in 1 2 3 4 5 6; do
  saw "fleet/dev$i/\$availability online" || fail "dev$i never came online"
done
echo "shards: three gateways in three namespaces poll six devices, two each"

{
  kill -9 "${GPID[2]}"
  wait "${GPID[2]}" || true
} 2>/dev/null
saw 'fleet/$gateway/fleet-2of3/availability offline' || fail "the killed gateway's will did not set it offline"
saw 'fleet/dev2/$availability offline' || fail "dev2 did not go offline with its gateway"
saw 'fleet/dev5/$availability offline' || fail "dev5 did not go offline with its gateway"
sleep 0.5
for i in 1 3 4 6; do
  last=$(grep -F "fleet/dev$i/\$availability " "$WORK/sub.log" | tail -1)
  [ "$last" = "fleet/dev$i/\$availability online" ] || fail "dev$i, of a gateway still running, shows '$last'"
done
echo "shards: the killed gateway went offline by its last will, and its devices with it; the others' stay online"
