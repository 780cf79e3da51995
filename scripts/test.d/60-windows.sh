#!/usr/bin/env bash
# The Windows build: cross-compiles with mingw-w64 into $REPO/build-win and
# runs its tests under Wine in a fresh prefix. COM5 and COM12 lead through
# pty pairs to simulators on the Linux side, COM6 and COM7 are the two ends
# of a bare pair, and simulators listen on loopback for Modbus TCP (IPv4 and
# IPv6), RTU over TCP and UDP.
set -euo pipefail
: "${REPO:?}" "${BUILD_DIR:?}"
WIN_BUILD="$REPO/build-win"
RIG="$WIN_BUILD/rig"
JOBS=$(nproc)

export WINEPREFIX="$WIN_BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# Without the crash debugger a crash always exits non-zero.
export WINEDLLOVERRIDES=winedbg.exe=d

SIM=$(find "$BUILD_DIR" -name quorvex-sim -type f -perm -u+x | head -n1)
[ -n "$SIM" ] || { echo "60-windows: quorvex-sim not found in $BUILD_DIR" >&2; exit 1; }

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 </dev/null || true
}
trap cleanup EXIT

echo "-- cross build"
cmake -S "$REPO" -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/toolchain-mingw64.cmake" -DQUORVEX_QUICK_TEST_BUILD=ON >/dev/null
ninja -C "$WIN_BUILD"
for f in quorvex.dll libquorvex.dll.a libquorvex_static.a; do
  [ -f "$WIN_BUILD/$f" ] || { echo "60-windows: $f was not built" >&2; exit 1; }
done
exports=$(x86_64-w64-mingw32-objdump -p "$WIN_BUILD/quorvex.dll")
grep -q 'QuorvexNET7Quorvex9ConnectIP' <<<"$exports" ||
  { echo "60-windows: quorvex.dll does not export the class" >&2; exit 1; }

echo "-- fresh Wine prefix"
# A server left over from an interrupted run would keep the old prefix alive.
if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 </dev/null || true; fi
rm -rf "$WINEPREFIX" "$RIG"
mkdir -p "$WINEPREFIX" "$RIG"
# A persistent, warmed server with stdio detached: Wine's background
# services must not inherit ctest's output pipe.
wineserver -p >/dev/null 2>&1 </dev/null
timeout 120 wine wineboot.exe --init >/dev/null 2>&1 </dev/null

# wait_for FILE PATTERN: up to 10 s for PATTERN to show in FILE (or FILE to exist).
wait_for() {
  for _ in $(seq 100); do
    if [ -z "${2:-}" ]; then [ -e "$1" ] && return 0
    else grep -q "$2" "$1" 2>/dev/null && return 0; fi
    sleep 0.1
  done
  echo "60-windows: gave up waiting for $1 ${2:-}" >&2
  return 1
}

# pty_pair A B: two linked ptys, alive for at most ten minutes.
pty_pair() {
  timeout 600 socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" &
  pids+=($!)
  wait_for "$1"
  wait_for "$2"
}

echo "-- serial ports and simulators"
for n in 5 12; do
  pty_pair "$RIG/sim$n" "$RIG/com$n"
  "$SIM" --rtu "$RIG/sim$n" --seconds 600 >"$RIG/sim$n.log" 2>&1 &
  pids+=($!)
  wait_for "$RIG/sim$n.log" "serving RTU"
  ln -sfn "$RIG/com$n" "$WINEPREFIX/dosdevices/com$n"
done
pty_pair "$RIG/com6" "$RIG/com7"
ln -sfn "$RIG/com6" "$WINEPREFIX/dosdevices/com6"
ln -sfn "$RIG/com7" "$WINEPREFIX/dosdevices/com7"

# network_sim NAME VARIABLE ARGS...: a simulator on loopback whose port goes in VARIABLE.
network_sim() {
  local name=$1 var=$2
  shift 2
  "$SIM" "$@" --seconds 600 >"$RIG/sim-$name.log" 2>&1 &
  pids+=($!)
  wait_for "$RIG/sim-$name.log" " on "
  export "$var=$(sed -n 's/^quorvex-sim: .* on .*:\([0-9]*\)$/\1/p' "$RIG/sim-$name.log")"
}
network_sim tcp QUORVEX_SIM_TCP_PORT --tcp 0
network_sim tcp6 QUORVEX_SIM_TCP6_PORT --tcp 0 --bind ::1
network_sim rtutcp QUORVEX_SIM_RTUTCP_PORT --rtutcp 0
network_sim udp QUORVEX_SIM_UDP_PORT --udp 0
export QUORVEX_WINE_RIG=1
# Test programs linked to quorvex.dll find it through the search path.
export WINEPATH="Z:${WIN_BUILD//\//\\}"

echo "-- tests under Wine"
ctest --test-dir "$WIN_BUILD" -j"$JOBS" --output-on-failure --timeout 180 ${QUORVEX_CTEST_ARGS:-}

POLLER="$WIN_BUILD/tools/quorvex/quorvex.exe"
if [ -f "$POLLER" ]; then
  echo "-- quorvex.exe under Wine"
  want='"values":[{"ref":100,"value":100},{"ref":101,"value":101},{"ref":102,"value":102}]'
  for link in "-p $QUORVEX_SIM_TCP_PORT 127.0.0.1" "-p $QUORVEX_SIM_TCP6_PORT ::1" "-m rtu COM5" "-m rtu COM12" \
              "-m rtutcp -p $QUORVEX_SIM_RTUTCP_PORT localhost" "-m udp -p $QUORVEX_SIM_UDP_PORT 127.0.0.1"; do
    # shellcheck disable=SC2086  # $link holds several arguments
    out=$(timeout 60 wine "$POLLER" --json -1 -0 -r 100 -c 3 $link </dev/null | tr -d '\r')
    grep -qF "$want" <<<"$out" || { echo "60-windows: quorvex.exe $link printed: $out" >&2; exit 1; }
  done
  echo "60-windows: quorvex.exe polled the simulator over TCP (IPv4 and IPv6), COM5, COM12, RTU over TCP and UDP"
fi

# The NuGet package carries quorvex.dll beside the Linux library.
DN="$REPO/bindings/dotnet/QuorvexNET"
RELEASE="$REPO/build-release"
if [ -d "$DN" ] && command -v dotnet >/dev/null && [ -e "$RELEASE/libquorvex.so" ]; then
  echo "-- NuGet package with both native libraries"
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  rm -rf "$WIN_BUILD/nupkg"
  dotnet restore "$DN" --nologo -v q --artifacts-path "$WIN_BUILD/dotnet"
  dotnet pack "$DN" --nologo -v q -c Release --no-restore --artifacts-path "$WIN_BUILD/dotnet" \
    -p:QuorvexNativeDir="$RELEASE" -p:QuorvexWinNativeDir="$WIN_BUILD" -o "$WIN_BUILD/nupkg" >/dev/null
  NUPKG=$(ls "$WIN_BUILD"/nupkg/QuorvexNET.*.nupkg)
  listing=$(unzip -Z1 "$NUPKG")
  for f in runtimes/linux-x64/native/libquorvex.so runtimes/win-x64/native/quorvex.dll; do
    grep -qx "$f" <<<"$listing" || { echo "60-windows: $NUPKG lacks $f" >&2; exit 1; }
  done
  echo "60-windows: $NUPKG carries both native libraries"
fi
echo "60-windows: cross build and Wine tests passed"
