// A master on a fresh state, connected to a scripted device over loopback
// TCP or UDP or a pty pair, with a patterned register image and the checks every
// integrity test makes: what a call returned, and that the image is the one
// before it with exactly the right registers changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "integrity/device.hpp"
#include "quorvex/quorvex.hpp"
#include "support/any_master.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"
#if QUORVEX_TEST_TLS
#include "support/tls_ends.hpp"
#endif

namespace qvx::test {

inline const char *link_name(Link l) {
  switch (l) {
    case Link::Tcp: return "Tcp";
    case Link::Rtu: return "Rtu";
    case Link::RtuOverTcp: return "RtuOverTcp";
    case Link::Udp: return "Udp";
    case Link::Tls: return "Tls";
  }
  return "?";
}

// The links a table runs on: `links`, and TLS beside TCP where TLS is built
// in, for every table that runs on TCP runs on TLS too.
inline std::vector<Link> and_tls(std::initializer_list<Link> links) {
  std::vector<Link> out;
  for (const Link l : links) {
    out.push_back(l);
#if QUORVEX_TEST_TLS
    if (l == Link::Tcp) out.push_back(Link::Tls);
#endif
  }
  return out;
}

namespace oracle {
inline void PrintTo(Link l, std::ostream *os) { *os << link_name(l); }
}  // namespace oracle

// A table's rows, and where TLS is built in every TCP row again on TLS,
// named "tls_..." for its "tcp_...". Rows have `name` and `link`.
template <class Row, std::size_t N>
std::vector<Row> rows_and_tls(const Row (&rows)[N]) {
  std::vector<Row> out(rows, rows + N);
#if QUORVEX_TEST_TLS
  static std::deque<std::string> names;  // the TLS rows' names live as long as the table
  for (const Row &r : rows) {
    if (r.link != Link::Tcp) continue;
    const std::string name = r.name;
    names.push_back("tls" + name.substr(name.rfind("tcp", 0) == 0 ? 3 : 0));
    Row t = r;
    t.link = Link::Tls;
    t.name = names.back().c_str();
    out.push_back(t);
  }
#endif
  return out;
}

// What the image holds before the device is asked: unlike either table.
inline std::uint16_t pattern(std::uint32_t a) { return static_cast<std::uint16_t>(0xA5A5 ^ (a * 3)); }

std::vector<std::uint16_t> holding_block(std::uint16_t start, std::uint16_t count);
std::vector<std::uint16_t> input_block(std::uint16_t start, std::uint16_t count);
std::vector<std::uint16_t> table_block(std::uint8_t fc, std::uint16_t start, std::uint16_t count);

class LinkRig : public FreshState {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the device with `script` and connects the master to it.
  void start(Link link, Script script = {});
  // The test runs on a QuorvexMaster of its own, with the same patterned image.
  void use_own_master();
  Device &device();
  void reconnect();

  // The sending call (must send: 0), then the collecting call's result;
  // kNotSent when the sending call did not send.
  static constexpr std::uint16_t kNotSent = 0xFFFF;
  std::uint16_t poll(std::uint16_t start, std::uint16_t count, std::uint16_t adr = 1);
  // Waits until request number `asked` has reached the device and, on a
  // serial line, its whole answer (`bytes_sent` at the start) is queued.
  void settle(std::size_t asked, std::size_t bytes_sent);
  // Calls RefreshRead until it stores (2), at most `calls` times.
  std::uint16_t read_until_stored(std::uint16_t start, std::uint16_t count, int calls = 4);

  // The image is the one before with `values` at `start` and nothing else
  // changed; it then becomes the image before.
  void expect_image(std::uint16_t start, const std::vector<std::uint16_t> &values);
  void expect_image_unchanged() { expect_image(0, {}); }
  // A poll of `count` registers at `start` succeeds and stores the table of `fc`.
  void expect_poll_stores(std::uint16_t start, std::uint16_t count, std::uint8_t fc = 3);
  // The function code and transaction id of the device's last request.
  std::uint8_t last_fc();

  // The process-wide master, unless a test asks for one of its own
  // (q.use_own() before start).
  AnyMaster q;
  Link link_ = Link::Tcp;
  std::unique_ptr<TcpDevice> tcp_;  // Modbus TCP, RTU over TCP, and the device behind TLS
#if QUORVEX_TEST_TLS
  ToolPeer front_;  // TLS: socat in front of tcp_
#endif
  std::unique_ptr<UdpDevice> udp_;
  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<RtuDevice> rtu_;
  std::vector<std::uint16_t> before_;
};

// Milliseconds a call takes.
template <class F>
std::int64_t took_ms(F &&f) {
  const std::int64_t t0 = mono_ms();
  f();
  return mono_ms() - t0;
}

// Waits (at most `ms`) for `cond`.
template <class C>
bool eventually(C cond, int ms) {
  const std::int64_t end = mono_ms() + ms;
  while (!cond()) {
    if (mono_ms() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qvx::test
