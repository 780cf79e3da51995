// Scripted Modbus peers on loopback for the links by host name: a UDP socket
// or a TCP listener on 127.0.0.1 or ::1. Each takes every request whole (one
// datagram, or one RTU or MBAP frame off the stream, delimited by its own
// fields), records it, and sends back what the test's script answers, piece
// by piece. Every wait inside is bounded; a peer stops by itself after its
// lifetime and with its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fault_server.hpp"
#if QUORVEX_TEST_TLS
#include "support/tls_ends.hpp"
#endif

namespace qvx::test {

enum class Family : std::uint8_t { V4, V6 };
enum class Frames : std::uint8_t { Rtu, Mbap };

inline const char *loopback(Family f) { return f == Family::V4 ? "127.0.0.1" : "::1"; }

// Bytes sent `after_ms` after the previous piece (the first: after the request).
struct Piece {
  int after_ms = 0;
  Bytes bytes;
};
using Answer = std::vector<Piece>;
// The answer to request number `index`, counted over the peer's life.
using Script = std::function<Answer(int index, const Bytes &request)>;

class Peer {
 public:
  // Datagrams: each one is a request, each piece a datagram to its sender.
  static std::unique_ptr<Peer> udp(Family f, Script script);
  // A stream, one connection at a time; `frames` says how requests are delimited.
  static std::unique_ptr<Peer> tcp(Family f, Frames frames, Script script);
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // The port a client connects to: the peer's own, or its TLS front's.
  std::uint16_t port() const {
#if QUORVEX_TEST_TLS
    if (tls_.port != 0) return tls_.port;
#endif
    return port_;
  }
#if QUORVEX_TEST_TLS
  // From now on clients reach the peer through socat's OPENSSL-LISTEN on the
  // same family's loopback; false when it did not start.
  bool behind_tls(Family f) {
    tls_ = tls_front(port_, f == Family::V6);
    return tls_.port != 0;
  }
#endif
  std::vector<Bytes> requests() const;
  // Waits (at most `ms`) until `n` requests are in and all their answers went out.
  bool settled(std::size_t n, int ms = 5000) const;
  // Waits (at most `ms`) until `n` requests are in.
  bool received(std::size_t n, int ms = 5000) const;
  int accepted() const { return accepted_.load(); }
  // Connections the client closed (or reset) so far.
  int closed() const { return closed_.load(); }

 private:
  Peer(int fd, std::uint16_t port, bool udp, Frames frames, Script script);
  void run();
  void serve_udp();
  void serve_stream(int conn);
  Bytes take_stream_request(int conn);
  // Records `request` and sends the script's answer piece by piece; false
  // when serving should end (the peer stops, or `send` said so).
  bool answer(const Bytes &request, const std::function<bool(const Bytes &)> &send);
  bool wait_until(std::size_t n, bool answered, int ms) const;
  bool pause(int ms);
  bool stopping() const;

  int fd_;
  std::uint16_t port_;
  bool udp_;
  Frames frames_;
  Script script_;
  std::int64_t deadline_ms_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::atomic<std::size_t> answered_{0};
  mutable std::mutex mu_;
  std::vector<Bytes> requests_;
#if QUORVEX_TEST_TLS
  ToolPeer tls_;
#endif
  std::thread thread_;
};

// A TCP listener on loopback whose accept queue is full, so that a further
// connect is never accepted; `port` 0 picks one.
class Blackhole {
 public:
  Blackhole(Family f, std::uint16_t port = 0);
  ~Blackhole();
  Blackhole(const Blackhole &) = delete;
  Blackhole &operator=(const Blackhole &) = delete;
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// A loopback port of `type` (SOCK_STREAM, SOCK_DGRAM) with nothing on it.
std::uint16_t unused_port(Family f, int type);
// TCP port `port` on the loopback address of `f`, bound and not listening:
// connects to it are refused, and no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort(Family f, std::uint16_t port);
  ~RefusingPort();
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// ---- the protocol's bytes, written from the protocol ---------------------

// What the peer's tables hold: distinct per table, register and from zero.
inline std::uint16_t holding(std::uint32_t a) { return static_cast<std::uint16_t>(0x1000 + a * 7); }
inline std::uint16_t input_reg(std::uint32_t a) { return static_cast<std::uint16_t>(0x8000 + a * 13); }

// A request, opened from an RTU frame or an MBAP frame.
struct Request {
  std::uint16_t tid = 0;  // MBAP only
  std::uint16_t protocol = 0;
  std::uint8_t unit = 0;
  std::uint8_t fc = 0;
  std::uint16_t start = 0;
  std::uint16_t count = 0;  // fc 6: the value
  bool ok = false;          // the frame was whole (CRC and lengths hold)
};
Request open_rtu_request(const Bytes &frame);
Request open_mbap_request(const Bytes &frame);

Bytes rtu_frame(std::uint8_t unit, const Bytes &pdu);
Bytes mbap_frame(std::uint16_t tid, std::uint8_t unit, const Bytes &pdu, std::uint16_t protocol = 0);
// A read reply PDU with the table's registers; a write's echo PDU.
Bytes proper_pdu(const Request &r);
Bytes exception_pdu(const Request &r, std::uint8_t code);

// The proper answer in the request's own framing.
Bytes rtu_answer(const Bytes &request);
Bytes mbap_answer(const Bytes &request);

}  // namespace qvx::test
