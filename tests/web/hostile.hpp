// Hostile clients of a web server on loopback, all at once: slowloris heads
// that never end, event streams that are never read, idle keep-alive
// connections and junk. Whatever the server closes is opened again, so the
// count stays up for the whole run. One thread, non-blocking sockets, a
// fixed seed; it stops by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qvx::test {

struct HostileOptions {
  std::uint16_t port = 0;       // 127.0.0.1:port
  unsigned count = 200;         // connections kept open at once, a quarter of each kind
  unsigned seconds = 20;
  std::string cookie;           // sent as "Cookie:" by the streams and idle clients when set
};

struct HostileReport {
  unsigned opened[4] = {};      // slowloris, stream, idle, junk: connections opened
  unsigned closed[4] = {};      // of those, closed or reset by the server
  unsigned open_at_end = 0;
  std::string summary() const;  // one line of JSON
};

// Runs until `seconds` have passed or `stop` is set; `ready` is set once
// every connection has been opened the first time.
HostileReport run_hostile(const HostileOptions &o, std::atomic<bool> &ready, const std::atomic<bool> &stop);

}  // namespace qvx::test
