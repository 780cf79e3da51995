// How each figure of the table is measured: printed under the table in
// bench/RESULTS.md.
#pragma once

namespace bench {

// Holds the Markdown section that explains how the benchmark's figures are obtained, as one string
// constant, with no code behind it. Nothing here ties the prose to the code that measures: round
// counts, limits and floor definitions are typed in by hand, so a change to a measurement needs
// the matching sentence changed too. Because it is a raw string, line breaks, backquotes and
// indentation reach the reader exactly as typed, and the first closing parenthesis directly
// followed by a double quote would end it. Being inline, the constant can be included from several
// sources and still be one object.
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
  mean user + system time of the polling thread across each poll, as the scheduler counts it
  (`CLOCK_THREAD_CPUTIME_ID`; getrusage gave a thread polling ten devices over TCP 7.5 us a
  cycle where this clock and the wall clock gave 150 us); the relay threads and the simulator
  are not in it.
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
- **Many devices**: one client reads 10 registers (holding 0-9) from each of N = 10, 100 and
  1,000 devices, each device a TCP connection of its own; a cycle starts before the first
  request goes out and closes when every reply is in (or, with silent devices, when the last
  silent device's limit has passed). The devices are served by several `quorvex-sim --tcp 0`
  processes (4 by default, `--servers K`), device i on simulator i mod K, each simulator on a
  CPU of its own other than the client's. So that the servers are not what is measured, the
  header gives the raw floor's cycle of 1,000 devices on one simulator, on half of them and on
  all of them, in rounds of their own in the same run: one simulator sets the pace (its cycle
  is longer by half), two already do not, and at 1,000 devices the client's CPU time then
  equals its wall time (the client is never idle: it is what is measured). The
  contenders, in interleaved rounds of whole cycles (10 rounds; 10 cycles a round at 1,000
  devices, 40 at 100, 100 at 10):
  - Quorvex: a `QuorvexMaster` per device, every `RefreshRead` sent, then
    `while ((i = WaitAny(...)) >= 0)` the named master collected with the same call;
  - the floor: a non-blocking socket per device, every request sent, one epoll set waited on,
    each reply read when its socket is readable and checked to be the exact reply to this
    cycle's request (transaction id, which changes every cycle, protocol, length, unit,
    function, byte count, 29 bytes and no more) and its registers stored; no library;
  - libmodbus in turn: a context per device, `modbus_read_registers` on each in turn;
  - libmodbus, a thread per device: a context and a thread per device, all woken for a cycle,
    each blocked in its own `modbus_read_registers`; the cycle ends when the last is done.

  libmodbus waits with select(), which aborts past 1,024 descriptors, so each libmodbus
  contender runs in a process of its own (`quorvex-bench --fleet-child`, its 1,000 sockets
  below that line), pinned to the client's CPU like the rest of the client: the thread per
  device shares that one CPU too. The child times its own cycles and hands the times back over
  a pipe between cycles, so the pipe is in no figure. The values read are checked once for
  every contender (holding i holds i). Client CPU per device is user + system time across the
  cycle divided by N, as the scheduler counts it: of the client thread
  (`CLOCK_THREAD_CPUTIME_ID`), and for the thread per device of the whole child process
  (`CLOCK_PROCESS_CPUTIME_ID`), every thread's wake-up included. System
  calls per device are those of one whole cycle divided by N, counted as the single-device
  rows are.
- **Silent devices**: at 100 and 1,000 devices, one device in a hundred (i mod 100 = 50) is on
  one more simulator, `--mute-every 1`, which reads every request and answers none. Every
  contender's reply limit is set to the value the header gives (1 s; libmodbus's response
  time-out, `SetReplyTimeout` for Quorvex, the floor's deadline from its last request); without
  silent devices it is 2 s and never reached. "Every live value stored" is when the last live
  device's registers were stored, "cycle closed" when the last silent device was given up.
  These rounds (5 of one cycle each) also run the healthy Quorvex and floor cycles of the same
  N, so the two rows of ratios compare each silent cycle with a healthy one of the same turn:
  every live value stored / the healthy cycle, and (cycle closed - the limit) / the healthy
  cycle. A smoke run (`--quick`) has a 100 ms limit and silent rows at 100 devices only: a
  thousand libmodbus threads on one CPU do not meet so short a limit, and libmodbus in turn
  would wait ten of them.
- **Resident memory per device** at 1,000 devices: the resident set (`/proc/self/statm`) after
  the contender's connects and first cycle less the one before its first device was set up,
  divided by N: in this process for Quorvex (first, before anything else touches memory) and
  the floor, in the child for libmodbus (contexts and their buffers; with a thread per device
  also each thread's stack pages as far as they were touched). Kernel socket buffers are in no
  one's figure. The floor's own state is about 0.1 KiB a device, which memory freed by earlier
  rows may already hold resident (it then shows 0.00).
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
