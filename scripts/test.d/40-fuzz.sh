#!/bin/bash
# Fuzzing as the test command runs it, reproducibly: builds the libFuzzer
# targets with clang under ASan and UBSan, replays the saved inputs
# (regression cases and seeds), then runs each target for a fixed number of
# inputs from a fixed seed, starting from the saved inputs alone, so that
# every run tries the same inputs. A failing input is left in
# $FUZZ_DIR/artifacts; copy it into tests/fuzz/corpus/<target>/ as a
# regression case once it is fixed. Longer runs from random seeds:
# scripts/fuzz.
set -euo pipefail
REPO=${REPO:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD_DIR=${BUILD_DIR:-$REPO/build}
FUZZ_DIR=${FUZZ_DIR:-$BUILD_DIR-fuzz}
FUZZ_RUNS=${FUZZ_RUNS:-60000}
FUZZ_SEED=${FUZZ_SEED:-20270102}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}
CC_FUZZ=${CC_FUZZ:-$(command -v clang-14 || command -v clang)}

cmake -S "$REPO" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON \
  -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_C_COMPILER="$CC_FUZZ" \
  -DQUORVEX_FUZZ=ON -DQUORVEX_BUILD_TOOLS=OFF -DQUORVEX_BUILD_TESTS=ON >/dev/null
targets=$(cd "$REPO/tests/fuzz/corpus" && ls)
build=()
for t in $targets; do build+=("fuzz_$t"); done
ninja -C "$FUZZ_DIR" "${build[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The same seed tries the same inputs only where the addresses are the same
# from run to run: the targets' coverage moves with them. Without address
# randomization (setarch -R) a run is reproducible; where that cannot be
# had, the run still fuzzes, but may try other inputs.
fixed=""
setarch "$(uname -m)" -R true 2>/dev/null && fixed="setarch $(uname -m) -R"
rm -rf "$FUZZ_DIR/artifacts"
mkdir -p "$FUZZ_DIR/artifacts"
for t in $targets; do
  bin="$FUZZ_DIR/tests/fuzz/fuzz_$t"
  saved="$REPO/tests/fuzz/corpus/$t"
  echo "== fuzz_$t: replaying $(ls "$saved" | wc -l) saved inputs"
  "$bin" -runs=0 -artifact_prefix="$FUZZ_DIR/artifacts/$t-" "$saved" 2>&1 | tail -n 2
  # A fresh working corpus each time: what an earlier run found does not
  # change what this one tries.
  work=$(mktemp -d "$FUZZ_DIR/corpus-$t.XXXXXX")
  echo "== fuzz_$t: $FUZZ_RUNS inputs from seed $FUZZ_SEED"
  $fixed "$bin" -runs="$FUZZ_RUNS" -seed="$FUZZ_SEED" -reload=0 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$FUZZ_DIR/artifacts/$t-" "$work" "$saved" 2>&1 \
    | grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+ +DONE)|ERROR|invariant|SUMMARY' || true
  rm -rf "$work"
  if ls "$FUZZ_DIR/artifacts/$t-"* >/dev/null 2>&1; then
    echo "fuzz_$t found a failing input: $(ls "$FUZZ_DIR/artifacts/$t-"*)" >&2
    exit 1
  fi
done
echo "fuzzing: all targets clean ($FUZZ_RUNS inputs each from seed $FUZZ_SEED)"
