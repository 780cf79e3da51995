# Sourced by the test stages: start_sim SIM LOG [ARGS...] starts the simulator
# SIM on a free loopback TCP port for at most two minutes, waits until it
# listens, and sets SIM_PID and SIM_PORT. stop_sim ends it.
start_sim() {
  local sim=$1 log=$2
  shift 2
  "$sim" --tcp 0 --seconds 120 "$@" >"$log" 2>&1 &
  SIM_PID=$!
  SIM_PORT=
  for _ in $(seq 100); do
    SIM_PORT=$(sed -n 's/^quorvex-sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$SIM_PORT" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulator $sim did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_sim() {
  [ -n "${SIM_PID:-}" ] || return 0
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=
}
