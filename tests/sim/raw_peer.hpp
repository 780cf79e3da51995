// Raw sockets to the simulator and frames built by hand from the protocol,
// for what a libmodbus client cannot send or would hide.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd &operator=(Fd &&o) noexcept;
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A connected TCP socket to host:port (a numeric loopback address), with a
// receive buffer of `rcvbuf` bytes when not 0; invalid on failure.
Fd tcp_connect(std::uint16_t port, const char *host = "127.0.0.1", int rcvbuf = 0);
// An unbound UDP socket of the address family of `host`.
Fd udp_socket(const char *host = "127.0.0.1");

// Both work on sockets and ttys.
bool send_all(int fd, const Bytes &b);
bool send_to(int fd, std::uint16_t port, const Bytes &b, const char *host = "127.0.0.1");
// Reads until `n` bytes came or `limit` passed; returns what came.
Bytes recv_n(int fd, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(3));
// One datagram, or empty when none came within `limit`.
Bytes recv_datagram(int fd, std::chrono::milliseconds limit = std::chrono::seconds(3));
// True when the peer closed the stream (end of stream or reset) within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit);

// An MBAP frame: transaction id, protocol 0, length, unit, PDU.
Bytes mbap(std::uint16_t tid, std::uint8_t unit, const Bytes &pdu);
// An RTU frame: unit, PDU, CRC low byte first.
Bytes rtu(std::uint8_t unit, const Bytes &pdu);
// An ASCII frame: ':', unit, PDU and LRC (the two's complement of their 8-bit
// sum) as uppercase hex, CR LF.
Bytes ascii(std::uint8_t unit, const Bytes &pdu);
std::uint16_t modbus_crc(const Bytes &b);

// The reply PDU libmodbus's slave gives to function 17 (report server id):
// the byte count, its id 0xB4, the run indicator 0xFF (on), then "LMB" and
// the libmodbus version.
Bytes report_server_id_reply();

// PDU of a read (1-4) or of anything with a 16-bit address and 16-bit value.
Bytes pdu_u16(std::uint8_t fc, std::uint16_t a, std::uint16_t b);

// The MBAP reply to a read of holding registers the simulator has not changed
// (register i holds i), for unit 1.
Bytes holding_reply(std::uint16_t tid, std::uint16_t addr, std::uint8_t count);

std::string hex(const Bytes &b);

}  // namespace qvx::test
