#!/bin/bash
# The benchmark is not run in CI (too slow and too noisy on shared machines),
# but it must build and run: a smoke run with a handful of polls per row. It
# checks that every row is there, that every Quorvex cell holds a figure, and
# that nothing allocated on the heap; it asserts no speed. The rows of many
# devices go up to 1,000 (silent ones up to 100, with a short limit) and
# need as many descriptors as the hard limit allows.
set -euo pipefail
REPO=${REPO:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD_DIR=${BUILD_DIR:-$REPO/build}
# The test command's plain build has the benchmark in it.
export BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$BUILD_DIR}
out=$("$REPO/scripts/bench" -- --quick)
echo "$out" | grep -E '^(System calls|Many devices|\| (TCP read 10 |RTU 115200 read 10 |WriteReg,|system|quorvex -1|heap allocations per WriteReg|1000 devices x|resident))'

rows=()
for peer in "quorvex-sim" "libmodbus slave"; do
  for n in "1 reg" "10 regs" "100 regs" "125 regs"; do
    rows+=("TCP read $n, $peer, median us" "TCP read $n, $peer, p99 us")
  done
done
for baud in 9600 115200; do
  for n in 10 100; do
    rows+=("RTU $baud read $n regs, median ms" "RTU $baud read $n regs, p99 ms"
           "RTU $baud read $n regs, client CPU per poll (mean) us")
  done
done
for link in "TCP, %s us" "RTU 115200, %s ms"; do
  for w in "WriteReg" "WriteRegs(10)"; do
    for s in "paced, median" "quick, median" "quick, p99"; do
      rows+=("$w, $(printf "$link" "$s")")
    done
  done
done
rows+=("system calls per TCP read of 10 regs" "system calls per RTU 115200 read of 10 regs")
for link in TCP "RTU 115200"; do
  rows+=("system calls per WriteReg, paced ($link)" "system calls per WriteReg, quick ($link)"
         "quorvex -1 / mbpoll -1 per invocation, $link read 10 regs, median ms"
         "quorvex -1 / mbpoll -1 per invocation, $link read 10 regs, above start-up")
done
rows+=("instructions per TCP read of 10 regs" "instructions per TCP read of 100 regs")
threads=" (libmodbus: a thread per device)"
for n in 10 100 1000; do
  for m in "cycle, median ms" "client CPU per device, median us"; do
    rows+=("$n devices x 10 regs, $m |" "$n devices x 10 regs, $m$threads")
  done
done
for m in "every live value stored, median ms" "cycle closed, median ms"; do
  rows+=("100 devices, 1 silent, $m |" "100 devices, 1 silent, $m$threads")
done
rows+=("100 devices, 1 silent, every live value stored / healthy cycle"
       "100 devices, 1 silent, cycle closed less the limit / healthy cycle"
       "resident memory per device, 1000 devices, KiB |" "resident memory per device, 1000 devices, KiB$threads"
       "system calls per device, 1000 devices x 10 regs, cycle")
for op in "RefreshRead x2, 10 regs (RTU)" "WriteReg (RTU)" "WriteReg, quick (RTU)" \
          "RefreshRead x2, 10 regs (TCP)" "RefreshRead x2, 100 regs (TCP)" "WriteReg (TCP)" \
          "WriteRegs, 4 regs (TCP)" "UpdateRegs, 4 regs (TCP)" "WriteULong (TCP)" "WriteFloat (TCP)" \
          "WriteDouble (TCP)" "WriteBit (TCP)" "WriteMaskReg (TCP)" "WriteReg, quick (TCP)" \
          "WriteRegs, 4 regs, quick (TCP)" "WriteFloat, quick (TCP)"; do
  rows+=("heap allocations per $op")
done
# Modbus/TCP Security, where the library has it.
if grep -q '^QUORVEX_TLS:BOOL=ON' "$BENCH_BUILD_DIR/CMakeCache.txt"; then
  tls="quorvex-sim --tls (floor: raw OpenSSL client)"
  rows+=("TLS read 10 regs, $tls, median us" "TLS read 10 regs, $tls, p99 us"
         "TLS connect and handshake, $tls, median us"
         "system calls per TLS read of 10 regs (floor: raw OpenSSL client)"
         "heap allocations per RefreshRead x2, 10 regs (TLS; floor: raw OpenSSL client)")
fi
for row in "${rows[@]}"; do
  grep -qF -- "| $row" <<<"$out" || { echo "bench smoke run: row '$row' missing" >&2; exit 1; }
done

# "-" in the Quorvex column only for quick writes while the library lacks
# them, and for system calls where nothing can count them. A TLS poll's heap
# blocks are OpenSSL's record layer's (the raw client's row shows as many).
quick_absent=0; echo "$out" | grep -q '^System calls.*quick writes: not in the library' && quick_absent=1
sys_absent=0; echo "$out" | grep -q '^System calls counted with nothing' && sys_absent=1
echo "$out" | awk -F'|' -v qa=$quick_absent -v sa=$sys_absent '
  /^\| / && $2 !~ /Measure/ && $2 !~ /^---/ {
    q = $3; gsub(/ /, "", q)
    if (q == "-" && !(qa && $2 ~ /quick/) && !(sa && $2 ~ /system calls/)) { print "bench smoke run: no figure for" $2 > "/dev/stderr"; bad = 1 }
    if ($2 ~ /heap allocations/ && $2 !~ /TLS/ && q != "-" && q != "0") { print "bench smoke run: the library allocated on the heap in" $2 > "/dev/stderr"; bad = 1 }
  }
  END { exit bad }'
echo "bench: builds and runs"
