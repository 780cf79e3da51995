#!/bin/bash
# The benchmark is not run in CI (too slow and too noisy on shared machines),
# but it must build and run: a smoke run with a handful of polls per row.
set -euo pipefail
REPO=${REPO:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD_DIR=${BUILD_DIR:-$REPO/build}
export BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$BUILD_DIR-bench}
out=$("$REPO/scripts/bench" --quick)
echo "$out" | tail -n 30
# Every row must be there; "-" only where a contender has no such figure.
for row in "TCP read 10 regs, median" "TCP read 100 regs, p99" "RTU 9600 read 10 regs, median" \
           "RTU 115200 read 100 regs, p99" "instructions per TCP read of 10 regs" \
           "heap allocations per WriteMaskReg" "heap allocations per WriteReg (RTU)"; do
  echo "$out" | grep -q "$row" || { echo "bench smoke run: row '$row' missing" >&2; exit 1; }
done
echo "$out" | grep "heap allocations per" | awk -F'|' '$3 !~ /^ *0 *$/ { bad=1 } END { exit bad }' \
  || { echo "bench smoke run: the library allocated on the heap" >&2; exit 1; }
echo "bench: builds and runs"
