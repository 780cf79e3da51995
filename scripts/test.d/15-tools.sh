#!/usr/bin/env bash
# The tools as a user meets them: --version prints the project's version, the
# man pages render without a warning, and the poller whose output goes away
# (quorvex ... | head -1) ends by itself with its summary on stderr and the
# exit status of its polls, not killed by SIGPIPE.
set -euo pipefail
: "${REPO:?}" "${BUILD_DIR:?}"
WORK=$(mktemp -d)
# shellcheck source=../lib/sim.sh
source "$REPO/scripts/lib/sim.sh"
trap 'stop_sim; rm -rf "$WORK"' EXIT
fail() { echo "15-tools: $*" >&2; exit 1; }
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
QUORVEX="$BUILD_DIR/tools/quorvex/quorvex"
SIM="$BUILD_DIR/tools/sim/quorvex-sim"
WEB="$BUILD_DIR/tools/web/quorvex-web"
GATEWAY="$BUILD_DIR/tools/gateway/quorvex-gateway"

for tool in "$QUORVEX" "$SIM" "$WEB" "$GATEWAY"; do
  name=$(basename "$tool")
  [ "$("$tool" --version)" = "$name $VERSION" ] || fail "$name --version printed '$("$tool" --version)'"
done
echo "15-tools: quorvex, quorvex-sim, quorvex-web and quorvex-gateway --version print $VERSION"

for page in "$REPO"/man/*.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
echo "15-tools: man pages render without warnings"

start_sim "$SIM" "$WORK/sim.log"
# first_line WHAT ARGS...: runs quorvex ARGS | head -1; the line must match WHAT.
first_line() {
  local want=$1 status
  shift
  set +e
  timeout 60 "$QUORVEX" "$@" 2>"$WORK/err" | head -1 >"$WORK/out"
  status=("${PIPESTATUS[@]}")
  set -e
  grep -q "$want" "$WORK/out" || fail "quorvex $* | head -1 printed '$(cat "$WORK/out")'"
  [ "${status[0]}" -eq 0 ] || fail "quorvex $* | head -1 exited ${status[0]}; stderr: $(cat "$WORK/err")"
  grep -Eq '^([0-9]+) frames transmitted, \1 received, 0 errors' "$WORK/err" ||
    fail "quorvex $* | head -1: no summary on stderr: $(cat "$WORK/err")"
}
first_line "^quorvex: Modbus TCP 127.0.0.1:$SIM_PORT" -p "$SIM_PORT" -r 1001 -l 20 127.0.0.1
first_line '^{"poll":1,"unit":1,"ok":true' --json -p "$SIM_PORT" -r 1001 -l 20 127.0.0.1
echo "15-tools: quorvex | head -1 ends with exit status 0 and its summary on stderr"

# The README's Modbus/TCP Security recipe as written: its openssl commands
# make a CA and the certificates, its simulator line serves them (on a free
# port instead of 8802) and its poller line reads through TLS.
if grep -q '^QUORVEX_TLS:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
  section=$(awk '/^## Modbus\/TCP Security/ { s = 1; next } s && /^## / { exit } s' "$REPO/README.md")
  mkdir -p "$WORK/pki"
  awk '/^```sh/ { c = 1; next } c && /^```/ { exit } c' <<<"$section" >"$WORK/pki/recipe.sh"
  [ -s "$WORK/pki/recipe.sh" ] || fail "README.md: no certificate recipe in the Modbus/TCP Security section"
  (cd "$WORK/pki" && sh -e recipe.sh) >"$WORK/pki/recipe.log" 2>&1 || { cat "$WORK/pki/recipe.log"; fail "the README's certificate recipe"; }
  sim_line=$(sed -n 's/^    build\/tools\/sim\/quorvex-sim \(--tls 8802 .*\) &$/\1/p' <<<"$section")
  poll_line=$(sed -n 's/^    quorvex \(-m tls .* -p 8802 .*\)$/\1/p' <<<"$section")
  [ -n "$sim_line" ] && [ -n "$poll_line" ] || fail "README.md: no simulator and poller lines for TLS on 8802"
  # shellcheck disable=SC2086  # the lines hold several arguments
  (cd "$WORK/pki" && exec "$SIM" ${sim_line/--tls 8802/--tls 0} --seconds 120) >"$WORK/tls-sim.log" 2>&1 &
  TLS_SIM=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^quorvex-sim: serving TLS on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/tls-sim.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { kill "$TLS_SIM" 2>/dev/null; cat "$WORK/tls-sim.log"; fail "the README's TLS simulator did not start"; }
  # shellcheck disable=SC2086
  out=$(cd "$WORK/pki" && timeout 60 "$QUORVEX" ${poll_line/-p 8802/-p $port} 2>&1) || true
  kill "$TLS_SIM" 2>/dev/null || true
  wait "$TLS_SIM" 2>/dev/null || true
  grep -q "^quorvex: Modbus/TCP Security localhost:$port" <<<"$out" && grep -q '^\[1004\]:' <<<"$out" ||
    fail "the README's TLS poller line printed: $out"
  echo "15-tools: the README's certificate recipe, simulator and poller line work as written over TLS"
fi
