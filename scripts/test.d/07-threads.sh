#!/usr/bin/env bash
# Masters on eight threads at once under ThreadSanitizer: nothing of one
# master, nor of the process-wide one, may be touched by another's thread.
# Only what the run needs is built: the library, the test and its farm.
set -euo pipefail
: "${REPO:?}"
cmake -S "$REPO" -B "$REPO/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE_THREAD=ON \
  -DQUORVEX_WERROR=ON -DQUORVEX_QUICK_TEST_BUILD=ON -DQUORVEX_BUILD_TOOLS=OFF \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
ninja -C "$REPO/build-tsan" masters_threads_test farm_server
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$REPO/build-tsan/tests/masters/masters_threads_test"
echo "07-threads: eight masters on eight threads, no data race"
