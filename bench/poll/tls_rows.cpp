// Modbus/TCP Security against quorvex-sim --tls: a read of 10 registers
// inside the session, the handshake, the system calls and the heap blocks
// of a poll, each beside the raw OpenSSL client doing the same.
#include <cstdio>

#include "alloc_count.hpp"
#include "quorvex/quorvex.hpp"
#include "rounds.hpp"
#include "run.hpp"
#include "sim.hpp"
#include "support/test_pki.hpp"
#include "tls_pollers.hpp"

namespace bench {

// Adds rows to r.t as they are measured: reads, system calls, allocations, then connects. It
// returns false at the first failure, and rows added before that stay in the table.
bool tls_rows(Run &r) {
  auto pki = qvx::test::TestPki::make();
  if (!pki) return false;
  const qvx::test::CertFiles server = pki->server("server", {"127.0.0.1"});
  const qvx::test::CertFiles client = pki->client("client", "operator");
  if (!server || !client) return false;
  const TlsFiles files{pki->ca_file(), client.cert, client.key};
  // Port 0 asks for a free port; start_sim reads the chosen one back from the child's first line.
  Sim sim = start_sim({"--tls", "0", "--ca", pki->ca_file(), "--cert", server.cert, "--key", server.key}, r.cpus.sim);
  if (!sim.child || sim.port == 0) return false;

  // A Quorvex object works on the process-wide master, so quorvex_poller below needs no port or
  // session handed to it.
  QuorvexNET::Quorvex q;
  if (q.ConnectTLS("127.0.0.1", sim.port, files.ca.c_str(), files.cert.c_str(), files.key.c_str()) != 1) {
    std::fprintf(stderr, "bench: ConnectTLS failed: %s\n", q.LastTlsError());
    return false;
  }
  auto mine = quorvex_poller(10);
  auto raw = raw_tls_poller(sim.port, 10, files);
  if (!raw) return false;
  Measured m;
  // The order of the contenders fixes the indexes used below: m.time[0] is the raw client,
  // m.time[1] the library.
  if (!run_rounds({{raw.get()}, {mine.get()}}, {r.n(100, 5), r.n(20, 2), r.n(1000, 50), false}, m)) {
    std::fprintf(stderr, "bench: a TLS read of 10 registers failed\n");
    return false;
  }
  const std::string what = "TLS read 10 regs, quorvex-sim --tls (floor: raw OpenSSL client)";
  // libmodbus takes no part in the TLS rows, hence the nullptr; the scale of 1 keeps microseconds.
  for (auto [name, stat] : {std::pair{"median", &Samples::median}, std::pair{"p99", &Samples::p99}})
    r.t.add(Part::kTcpReads, timed_row(what + ", " + name + " us", stat, &m.time[1], nullptr, &m.time[0], 1, 1));
  r.syscall_row("system calls per TLS read of 10 regs (floor: raw OpenSSL client)", mine.get(), nullptr, raw.get(),
                r.n(1000, 20));
  r.t.add(Part::kAllocations, {"heap allocations per RefreshRead x2, 10 regs (TLS; floor: raw OpenSSL client)",
                               allocations_per_call([&] { return mine->poll(); }), NAN,
                               allocations_per_call([&] { return raw->poll(); }), 1});
  // The reads are done, so mine must not be polled from here on. The connects below run on a
  // QuorvexMaster of their own.
  q.Disconnect();

  auto my_connects = quorvex_tls_connects(sim.port, files);
  auto raw_connects = raw_tls_connects(sim.port, files);
  Measured h;
  if (!run_rounds({{raw_connects.get()}, {my_connects.get()}}, {r.n(20, 2), r.n(10, 2), r.n(50, 5), false}, h)) {
    std::fprintf(stderr, "bench: a TLS connect failed\n");
    return false;
  }
  r.t.add(Part::kTcpReads, timed_row("TLS connect and handshake, quorvex-sim --tls (floor: raw OpenSSL client), median us",
                                     &Samples::median, &h.time[1], nullptr, &h.time[0], 1, 1));
  return true;
}

}  // namespace bench
