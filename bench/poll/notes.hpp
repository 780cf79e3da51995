// How each figure of the table is measured: printed under the table in
// bench/RESULTS.md.
#pragma once

namespace bench {

inline constexpr const char *kNotes = R"(## How each figure is measured

Produced by `scripts/bench --write`. Client and peers are pinned with taskset: the client and
its peer share one CPU (a loopback round trip on one CPU is steady; across two it jumps between
two figures), the line relay's two threads have two others. Quorvex is the shared library as
an install gives it (`libquorvex.so`, link-time optimised with GCC), built RelWithDebInfo.

- **Rounds and ratios.** Every timed row comes from interleaved rounds: in each turn every
  contender polls once, the one to go first rotating. A cell is the median (or p99) of all
  polls of the row; a ratio is the median of the ratios taken round by round, with their range
  over the rounds in brackets, so a slow spell of the machine falls on every contender of a
  round alike. Quorvex's time of a read is both calls of the two-call read, made back to back.
- **TCP reads** of 1, 10, 100 and 125 registers: 20 rounds of 1,000 polls per contender,
  against `quorvex-sim --tcp 0` and against `quorvex-bench-slave` (`bench/poll/slave.c`, a
  plain libmodbus TCP slave). libmodbus is `modbus_read_registers`; the floor writes the fixed
  12-byte request and reads the exact reply with one `recv(MSG_WAITALL)` on a socket of its own.
  For 10 and 100 registers a second row, in rounds of its own, takes as its floor a raw loop
  that bounds its wait as a master must: the two-second limit set once on its socket
  (SO_RCVTIMEO), a look at the clock for the deadline, a receive into a 1 KiB buffer.
- **RTU reads** run through two pty pairs joined by a relay that passes each byte at 10 bits
  per byte at the line's rate (a bare pty moves bytes at memory speed); 5 rounds, 50 to 1,000
  polls in all. Their floor is a bare master on the same line, relay and simulator: it writes
  the fixed 8-byte request and reads the exact reply, waiting in poll (so the relay's and the
  device's turnaround, which no master can avoid, are in the floor; the line time of request
  and reply alone is below it by about 0.35 ms at 115200 baud). Client CPU per poll is the
  mean user + system time of the polling thread (getrusage, RUSAGE_THREAD) across each poll; the
  relay threads and the simulator are not in it.
- **Writes**: WriteReg and WriteRegs of 10 registers against `modbus_write_register(s)`, each
  contender on a block of registers of its own, read back afterwards. Paced is the library's
  default; quick is `SetQuickWrites(true)` (the bench detects it where it is compiled, and its
  cells show "-" in a build of the library without it). A paced write takes part in every 60th turn over TCP and
  every 10th over RTU, so 5 rounds give it 50 polls. The TCP floor sends the request and reads
  the 12-byte acknowledgement on a plain socket; the RTU floor is the line time of request and
  acknowledgement.
- **TLS** (built where the library has TLS): `quorvex-sim --tls 0` with certificates the
  `openssl` command makes for the run (EC P-256, the simulator's certificate for 127.0.0.1).
  The floor is a raw OpenSSL client on OpenSSL's own blocking socket BIO: `SSL_write` of the
  exact 12-byte request, `SSL_read` of the exact reply, read in rounds against the library's
  `ConnectTLS` link as the TCP reads are. The connect row times a whole connect each turn, 10
  rounds of 50: for the library `ConnectTLS` and `Disconnect`, for the floor a fresh context
  from the same three files, the TCP connect, the handshake with the same checks (TLS 1.2 at
  least, the server's certificate against the CA and the address) and close_notify. Heap
  blocks of a TLS poll are OpenSSL's, taken and given back around each record, alike for both.
- **System calls per poll** are counted in a short run of their own (after one untimed poll),
  of the polling thread alone: by a perf counter on the `raw_syscalls:sys_enter` tracepoint, or,
  where perf events are not allowed, by strace attached to the thread (which slows every call,
  so a serial read may find more bytes waiting and need fewer calls; the header says which).
  The RTU floor, 2, is not measured: a master that writes the request and lets the tty driver
  count the reply (VMIN) needs one write and one read.
- **Whole invocations**: `quorvex -1` and `mbpoll -1` reading 10 registers, each spawned and
  waited for with output on /dev/null, 10 rounds of 20. The floor is the start-up of the
  poller itself: `quorvex --version`, or `quorvex --help` where the poller has no `--version`
  (the row says which). "Above start-up" subtracts each program's own start-up (`mbpoll -V`
  for mbpoll) round by round. mbpoll sleeps 20 ms after it connects.
- **Instructions** are counted by callgrind over the poll loop alone (user space; system calls
  count only their libc wrappers), 2,000 polls.
- **Heap allocations** are counted by a malloc that counts while an operation runs, after one
  call to warm up.
)";

}  // namespace bench
