#!/usr/bin/env bash
# The big-endian host: cross-compiles the suites that need no device rig for
# s390x into $REPO/build-s390x and runs them under qemu-user. They check that
# register bytes are high byte first whatever the host's byte order: the
# core suite, the USB report coding, the fuzz corpus replays (reply bytes
# into the image), and the TCP tests that compare the exact request and reply
# bytes on a loopback socket. The TCP suite's time-out and reset tests are
# left to the native run: emulation makes their timing unreliable, and they
# test no byte order.
set -euo pipefail
: "${REPO:?}"
BE_BUILD="$REPO/build-s390x"
JOBS=$(nproc)

echo "-- cross build for s390x (big-endian)"
cmake -S "$REPO" -B "$BE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/toolchain-s390x.cmake" -DQUORVEX_BUILD_TOOLS=OFF \
  -DQUORVEX_QUICK_TEST_BUILD=ON >/dev/null
fuzz=$(cd "$REPO/tests/fuzz/corpus" && ls)
targets=(test_core usb_report_test tcp_link_test)
for t in $fuzz; do targets+=("fuzz_replay_$t"); done
ninja -C "$BE_BUILD" "${targets[@]}"

# The executables must really be big-endian ones, run through the emulator.
s390x-linux-gnu-readelf -h "$BE_BUILD/tests/core/test_core" | grep -q 'big endian' ||
  { echo "20-bigendian: test_core is not a big-endian executable" >&2; exit 1; }
emu=$(sed -n 's/^QUORVEX_QEMU_S390X:FILEPATH=//p' "$BE_BUILD/CMakeCache.txt")
[ -x "$emu" ] || { echo "20-bigendian: qemu-s390x not found (package qemu-user)" >&2; exit 1; }
echo "20-bigendian: big-endian s390x executables, run by $emu -L /usr/s390x-linux-gnu"

# What each executable reported: its GoogleTest tally or replay count.
ran() {
  awk '/^[0-9]+\/[0-9]+ Testing: /{t=$3} /\[  PASSED  \]|\[  FAILED  \] [0-9]+ test|^replayed /{print "   " t ": " $0}' \
    "$BE_BUILD/Testing/Temporary/LastTest.log"
}

echo "-- core suite, USB reports and fuzz replays under qemu-s390x"
fuzz_re=$(tr '\n' '|' <<<"$fuzz" | sed 's/|$//')
ctest --test-dir "$BE_BUILD" -j"$JOBS" --output-on-failure --timeout 120 \
  -R "^(test_core|usb_report_test|fuzz_replay_($fuzz_re))\$"
ran

echo "-- TCP request and reply bytes under qemu-s390x"
GTEST_FILTER='FramesTest.*:Tcp/CollectTest.*' \
  ctest --test-dir "$BE_BUILD" --output-on-failure --timeout 120 -R '^tcp_link_test$'
ran
echo "20-bigendian: s390x suites passed under qemu"
