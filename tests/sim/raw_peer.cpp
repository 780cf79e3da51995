/*
 * Opens sockets, moves bytes under time limits and builds Modbus frames by hand, so a test can
 * send exactly the bytes it chooses. The connecting calls turn a numeric host into a socket
 * address and hand back an Fd that owns the descriptor. The receiving calls fix one deadline at
 * entry and wait against it, so a peer that trickles bytes cannot extend the limit. The frame
 * builders wrap a PDU in its transport's envelope, and callers compare results as hex text.
 */
#include "raw_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus-version.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace qvx::test {

namespace {

using Clock = std::chrono::steady_clock;

// Both pointers view the same zeroed storage, and the family is set only once the text has parsed.
// A host that is neither numeric IPv4 nor IPv6 gives length 0, which callers treat as failure;
// names are not looked up.
socklen_t address(const char *host, std::uint16_t port, sockaddr_storage &ss) {
  ss = {};
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  return 0;
}

// Takes a deadline rather than a duration, so repeated calls share one limit. End of stream also
// counts as readable, so the read that follows must handle 0.
int wait_readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(left));
}

// The CRC table, built from the reflected polynomial 0xA001.
std::array<std::uint16_t, 256> crc_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    // Eight shifts per entry, with the polynomial folded in whenever a 1 falls out. Entry 1 runs
    // A001, F001, D801, CC01, C601, C301, C181 and ends as C0C1.
    for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 1 ? (c >> 1) ^ 0xA001 : c >> 1);
    t[i] = c;
  }
  return t;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Fd &Fd::operator=(Fd &&o) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd tcp_connect(std::uint16_t port, const char *host, int rcvbuf) {
  sockaddr_storage ss;
  const socklen_t len = address(host, port, ss);
  if (len == 0) return Fd();
  Fd fd(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before connect, because TCP settles its window scaling in the handshake.
  if (fd && rcvbuf > 0) setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0) return Fd();
  const int one = 1;
  // Turns off Nagle's delay, so small pieces of a frame go out without waiting for earlier ones to
  // be acknowledged.
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Fd udp_socket(const char *host) {
  sockaddr_storage ss;
  if (address(host, 0, ss) == 0) return Fd();
  return Fd(socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool send_all(int fd, const Bytes &b) {
  std::size_t off = 0;
  while (off < b.size()) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an error
    // return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, b.data() + off, b.size() - off);  // a tty
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_to(int fd, std::uint16_t port, const Bytes &b, const char *host) {
  sockaddr_storage ss;
  const socklen_t len = address(host, port, ss);
  return len != 0 && sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&ss), len) ==
                         static_cast<ssize_t>(b.size());
}

Bytes recv_n(int fd, std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Bytes got;
  std::uint8_t buf[512];
  while (got.size() < n && wait_readable(fd, deadline) > 0) {
    // Never asks for more than is still wanted, so the start of a following reply stays queued for
    // the next call. Plain read also serves a tty.
    const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

Bytes recv_datagram(int fd, std::chrono::milliseconds limit) {
  if (wait_readable(fd, Clock::now() + limit) <= 0) return {};
  std::uint8_t buf[1024];
  const ssize_t r = recv(fd, buf, sizeof buf, 0);
  return r > 0 ? Bytes(buf, buf + r) : Bytes{};
}

// Data still queued ahead of the close is read and thrown away, so a later recv_n will not see it.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::uint8_t buf[512];
  while (wait_readable(fd, deadline) > 0) {
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r == 0 || (r < 0 && errno != EINTR)) return true;
  }
  return false;
}

Bytes mbap(std::uint16_t tid, std::uint8_t unit, const Bytes &pdu) {
  // The length field counts the unit byte too: a 5-byte read request gives 6, and the whole frame
  // is 12 bytes.
  const std::size_t len = pdu.size() + 1;
  Bytes f{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0, 0,
          static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), unit};
  f.reserve(6 + len);  // without it GCC 12 at -O3 warns falsely (-Warray-bounds) in the insert
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

std::uint16_t modbus_crc(const Bytes &b) {
  static const auto table = crc_table();
  std::uint16_t crc = 0xFFFF;
  // The low byte of crc ^ x picks the table entry, which replaces eight single-bit steps.
  for (std::uint8_t x : b) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ x) & 0xFF]);
  return crc;
}

Bytes rtu(std::uint8_t unit, const Bytes &pdu) {
  Bytes f{unit};
  f.reserve(3 + pdu.size());  // as in mbap(): GCC 12 at -O3 warns falsely otherwise
  f.insert(f.end(), pdu.begin(), pdu.end());
  // Taken while the frame holds just unit and PDU; the two CRC bytes must not enter the sum.
  const std::uint16_t crc = modbus_crc(f);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

Bytes ascii(std::uint8_t unit, const Bytes &pdu) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Bytes f{':'};
  unsigned sum = unit;
  for (std::uint8_t b : pdu) sum += b;
  Bytes adu{unit};
  adu.insert(adu.end(), pdu.begin(), pdu.end());
  // Unit 1 with PDU 03 00 00 00 0A sums to 0x0E, so the LRC is F2. A sum whose low byte is 0 gives
  // 0x100, which the cast cuts to 0.
  adu.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  for (std::uint8_t b : adu) {
    f.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
    f.push_back(static_cast<std::uint8_t>(kHex[b & 0xF]));
  }
  f.push_back('\r');
  f.push_back('\n');
  return f;
}

Bytes report_server_id_reply() {
  const std::string id = std::string("LMB") + LIBMODBUS_VERSION_STRING;
  // The count covers the id, the indicator and the text, but not the function code or itself.
  Bytes pdu{17, static_cast<std::uint8_t>(2 + id.size()), 0xB4, 0xFF};
  pdu.insert(pdu.end(), id.begin(), id.end());
  return pdu;
}

Bytes pdu_u16(std::uint8_t fc, std::uint16_t a, std::uint16_t b) {
  return {fc, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b >> 8),
          static_cast<std::uint8_t>(b)};
}

Bytes holding_reply(std::uint16_t tid, std::uint16_t addr, std::uint8_t count) {
  Bytes pdu{3, std::uint8_t(2 * count)};
  // The counter is wider than 16 bits, so a range ending at register 65535 still ends the loop.
  // Address 300 with count 2 yields 03 04 01 2C 01 2D.
  for (unsigned a = addr; a < addr + count; ++a) {
    pdu.push_back(std::uint8_t(a >> 8));
    pdu.push_back(std::uint8_t(a));
  }
  return mbap(tid, 1, pdu);
}

std::string hex(const Bytes &b) {
  std::string s;
  // Two digits, a space and the terminating null fill it exactly.
  char t[4];
  for (std::uint8_t x : b) {
    std::snprintf(t, sizeof t, "%02X ", x);
    s += t;
  }
  return s;
}

}  // namespace qvx::test
