// Scripted Modbus devices for the reply-integrity tests: a TCP server on
// 127.0.0.1 (MBAP frames, or RTU frames as a converter passes them), a UDP
// server on 127.0.0.1 and an RTU slave on the far end of a pty pair. All keep a
// holding and an input table, parse each request, and answer it as the
// test's script says: the proper reply, or anything else, at once, late, in
// pieces, behind an adapter's echo. Every wait inside is bounded and both
// stop with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_server.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {

using oracle::Link;

// What the tables hold: distinct in each table and from the test's image.
inline std::uint16_t holding(std::uint32_t a) { return static_cast<std::uint16_t>(0x1000 + a * 7); }
inline std::uint16_t input_reg(std::uint32_t a) { return static_cast<std::uint16_t>(0x8000 + a * 13); }

// One request as it came off the wire.
struct Request {
  Link link = Link::Tcp;
  Bytes raw;               // the whole frame
  std::uint16_t tid = 0;   // TCP
  std::uint8_t unit = 0;
  std::uint8_t fc = 0;
  std::uint16_t start = 0;
  std::uint16_t count = 0;  // fc 6: 1
  Bytes values;             // a write's register bytes
  bool is_read() const { return fc == 3 || fc == 4; }
  // A transaction id that is surely not this request's.
  std::uint16_t other_tid() const { return static_cast<std::uint16_t>(tid + 0x2345); }
};

// The PDU of the proper reply (a read from its table, a write's echo).
Bytes proper_pdu(const Request &r);
// That PDU in the request's envelope (its transaction id and unit).
Bytes proper_reply(const Request &r);
// The exception reply with `code` in the request's envelope.
Bytes exception_of(const Request &r, std::uint8_t code);
// A PDU in the request's envelope, with another unit or transaction id when given.
Bytes wrap(const Request &r, const Bytes &pdu);
Bytes wrap_as(const Request &r, const Bytes &pdu, std::uint8_t unit, std::uint16_t tid);
// A read reply PDU for function code `fc` with these register values.
Bytes read_pdu(std::uint8_t fc, std::span<const std::uint16_t> values);

// Bytes sent `after_ms` after the previous piece (the first: after the request).
struct Piece {
  int after_ms = 0;
  Bytes bytes;
};
using Plan = std::vector<Piece>;
// Decides the answer to request number `index` (counting from 0 over the
// device's life). The default script answers properly.
using Script = std::function<Plan(int index, const Request &)>;

Plan answer(const Request &r);                         // the proper reply, at once
Plan late(const Request &r, int ms);                   // the proper reply, `ms` late
Plan dribble(const Bytes &bytes, int every_ms);        // one byte every `every_ms`, the first at once
Plan nothing();                                        // no answer at all

// What both devices record and share.
class Device {
 public:
  // The requests taken in so far, in order.
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Requests whose whole answer has gone out, and the bytes sent in all.
  std::size_t answered() const { return answered_.load(); }
  std::size_t bytes_sent() const { return bytes_sent_.load(); }
  // Cuts every delay short from now on: what is still to come goes out at once.
  void hurry() { hurry_ = true; }
  // RTU frames: an RS-485 adapter that copies every request back before the reply.
  void echo_requests(bool on) { echo_ = on; }

 protected:
  explicit Device(Script script) : script_(std::move(script)) {}
  Plan plan_for(const Request &r);

  Script script_;
  std::atomic<bool> hurry_{false};
  std::atomic<bool> echo_{false};
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> bytes_sent_{0};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

// Modbus TCP (or, with Link::RtuOverTcp, RTU frames on the stream) on an
// ephemeral loopback port, one connection at a time; a new connection starts
// a new stream but the request count goes on.
class TcpDevice : public Device {
 public:
  explicit TcpDevice(Script script = {}, int lifetime_ms = 60000, Link frames = Link::Tcp);
  std::uint16_t port() const { return server_.port(); }
  // Connections the client closed (or reset) so far.
  int client_closes() const { return closes_.load(); }
  int accepted() const { return server_.accepted(); }

 private:
  void serve(ServerConn &c);
  Link frames_;
  std::atomic<int> closes_{0};
  FaultServer server_;  // last: its thread uses the members above
};

// Modbus over UDP on an ephemeral loopback port: one MBAP frame per
// datagram; each piece of a plan is one datagram (an empty one is none).
class UdpDevice : public Device {
 public:
  explicit UdpDevice(Script script = {}, int lifetime_ms = 60000);
  ~UdpDevice();
  UdpDevice(const UdpDevice &) = delete;
  UdpDevice &operator=(const UdpDevice &) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void run(std::int64_t until);
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Modbus RTU on a tty (the far end of a pty pair).
class RtuDevice : public Device {
 public:
  explicit RtuDevice(const std::string &tty, Script script = {});
  ~RtuDevice();
  RtuDevice(const RtuDevice &) = delete;
  RtuDevice &operator=(const RtuDevice &) = delete;
  bool ok() const { return fd_ >= 0; }
  // Writes bytes onto the line now, outside any answer (noise).
  void inject(const Bytes &b);

 private:
  void run();
  bool take(std::uint8_t *p, std::size_t n, int first_ms);
  void send(const Bytes &b);
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex write_mu_;
  std::thread thread_;
};

}  // namespace qvx::test
