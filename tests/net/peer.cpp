#include "peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

// The longest single wait before the stop flag is looked at again, so a destructor does not sit
// out a script's long delay.
constexpr int kSliceMs = 20;
// Counted from construction; after it the thread ends by itself, even in the middle of a script's
// delay.
constexpr int kLifetimeMs = 30000;

// The loopback address of `f` with `port`; its length.
socklen_t loopback_addr(Family f, std::uint16_t port, sockaddr_storage &ss) {
  ss = {};
  if (f == Family::V4) {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    return sizeof *a;
  }
  auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
  a->sin6_family = AF_INET6;
  a->sin6_addr = in6addr_loopback;
  a->sin6_port = htons(port);
  return sizeof *a;
}

// A socket bound to loopback (and listening with `backlog` for a stream).
int bound_socket(Family f, int type, std::uint16_t *port, int backlog = 4) {
  const int fd = ::socket(f == Family::V4 ? AF_INET : AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  // A port of 0 has the kernel choose a free one, and getsockname after the bind reads the choice
  // back.
  socklen_t len = loopback_addr(f, *port, ss);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(f == Family::V4 ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  return fd;
}

void put16(Bytes &b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Fields after the function code: start, count (or value).
void open_fields(Request &r, const std::uint8_t *pdu, std::size_t n) {
  if (n < 5) return;
  r.fc = pdu[0];
  r.start = be16(pdu + 1);
  r.count = be16(pdu + 3);
  // A write of several registers has six bytes before its data, the last of them the byte count:
  // three registers give 6 + 6 = 12.
  r.ok = r.fc == 3 || r.fc == 4 || r.fc == 6 || (r.fc == 16 && n == 6u + pdu[5]);
}

// Polls `fd` in slices until it is readable, the peer stops or `ms` pass.
template <class Stop>
bool readable(int fd, int ms, Stop stop) {
  // The end is fixed once, so neither the slices nor an interrupted poll stretch the wait.
  const std::int64_t end = mono_ms() + ms;
  for (;;) {
    if (stop()) return false;
    const std::int64_t left = end - mono_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
    // A hangup or socket error also counts as readable; the caller's receive then finds out which
    // it is.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::unique_ptr<Peer> Peer::udp(Family f, Script script) {
  std::uint16_t port = 0;
  const int fd = bound_socket(f, SOCK_DGRAM, &port);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Peer>(new Peer(fd, port, true, Frames::Mbap, std::move(script)));
}

std::unique_ptr<Peer> Peer::tcp(Family f, Frames frames, Script script) {
  std::uint16_t port = 0;
  const int fd = bound_socket(f, SOCK_STREAM, &port);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Peer>(new Peer(fd, port, false, frames, std::move(script)));
}

Peer::Peer(int fd, std::uint16_t port, bool udp, Frames frames, Script script)
    : fd_(fd), port_(port), udp_(udp), frames_(frames), script_(std::move(script)),
      deadline_ms_(mono_ms() + kLifetimeMs) {
  // Started in the body, when all members are initialised, because the thread uses them at once.
  thread_ = std::thread([this] { run(); });
}

Peer::~Peer() {
#if QUORVEX_TEST_TLS
  tls_.stop();  // the front first: nothing reaches the peer while it stops
#endif
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

bool Peer::stopping() const { return stop_ || mono_ms() >= deadline_ms_; }

std::vector<Bytes> Peer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool Peer::settled(std::size_t n, int ms) const { return wait_until(n, true, ms); }
bool Peer::received(std::size_t n, int ms) const { return wait_until(n, false, ms); }

bool Peer::wait_until(std::size_t n, bool answered, int ms) const {
  const std::int64_t end = mono_ms() + ms;
  while (mono_ms() < end) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // answered_ goes up only after a request's last piece, so settled waits out the script's
      // delays while received returns as soon as the request is recorded.
      if (requests_.size() >= n && (!answered || answered_ >= n)) return true;
    }
    ::usleep(2000);
  }
  return false;
}

bool Peer::pause(int ms) {
  const std::int64_t end = mono_ms() + ms;
  while (!stopping()) {
    const std::int64_t left = end - mono_ms();
    if (left <= 0) return true;
    timespec ts{0, static_cast<long>(std::min<std::int64_t>(left, kSliceMs)) * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
  return false;
}

void Peer::run() {
  if (udp_) return serve_udp();
  while (!stopping()) {
    // The wait given here reaches past the peer's own deadline, so false means that the peer stops
    // or that poll failed.
    if (!readable(fd_, kLifetimeMs, [this] { return stopping(); })) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    ++accepted_;
    // Without this, a small piece could be held back until the one before it is acknowledged,
    // which would blur the script's timing.
    const int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The next connection is accepted only when this one ends; until then it waits in the listen
    // queue.
    serve_stream(conn);
    ::close(conn);
  }
}

void Peer::serve_udp() {
  while (!stopping()) {
    if (!readable(fd_, kLifetimeMs, [this] { return stopping(); })) return;
    std::uint8_t buf[2048];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) continue;
    // Each datagram is one whole request, whatever its length. An empty piece goes out as an empty
    // datagram and, unlike on a stream, ends nothing.
    const bool go_on = answer(Bytes(buf, buf + n), [&](const Bytes &b) {
      ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), from_len);
      return true;
    });
    if (!go_on) return;
  }
}

// One request frame off the stream, delimited by its own fields; empty when
// the client closed or the peer stops.
Bytes Peer::take_stream_request(int conn) {
  Bytes frame;
  // The MBAP header; on RTU, through the byte count of a write of several registers.
  std::size_t want = 7;
  for (;;) {
    while (frame.size() < want) {
      if (!readable(conn, kLifetimeMs, [this] { return stopping(); })) return {};
      std::uint8_t buf[512];
      // Never asks for more than is still wanted, so the bytes of a following request stay in the
      // socket for the next call.
      const ssize_t n = ::recv(conn, buf, std::min(sizeof buf, want - frame.size()), 0);
      if (n <= 0) {
        ++closed_;
        return {};
      }
      frame.insert(frame.end(), buf, buf + n);
    }
    // The MBAP length counts what follows it: a read has 6 + 6 = 12 bytes. On RTU a write of three
    // registers has 9 + 6 = 15, CRC included, and other requests have 8.
    std::size_t whole = 0;
    if (frames_ == Frames::Mbap) whole = 6u + be16(&frame[4]);
    else whole = frame[1] == 16 ? 9u + frame[6] : 8u;
    if (frame.size() >= whole) return frame;
    want = whole;
  }
}

void Peer::serve_stream(int conn) {
  for (;;) {
    const Bytes request = take_stream_request(conn);
    if (request.empty()) return;
    const bool go_on = answer(request, [&](const Bytes &b) {
      if (b.empty()) return false;  // an empty piece closes the connection
      ::send(conn, b.data(), b.size(), MSG_NOSIGNAL);
      return true;
    });
    // The script closed the connection or the peer stops. closed_ does not count this, only ends
    // seen while receiving.
    if (!go_on) return;
  }
}

bool Peer::answer(const Bytes &request, const std::function<bool(const Bytes &)> &send) {
  int index;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The index runs on over the peer's whole life and does not start again with a new connection.
    index = static_cast<int>(requests_.size());
    requests_.push_back(request);
  }
  bool go_on = true;
  // The script and its delays run outside the lock, so a test can read the requests meanwhile.
  for (const Piece &p : script_(index, request)) {
    // Delays add up: pieces with 100 and 50 ms leave about 100 and 150 ms after the request.
    go_on = pause(p.after_ms) && send(p.bytes);
    if (!go_on) break;
  }
  // Counted even when the answer was cut short, so that settled does not wait for pieces that will
  // not come.
  ++answered_;
  return go_on;
}

Blackhole::Blackhole(Family f, std::uint16_t port) : port_(port) {
  // Backlog 0 lets one connection wait in the accept queue; more fillers make
  // sure the queue is full even where the kernel rounds the backlog up.
  listen_fd_ = bound_socket(f, SOCK_STREAM, &port_, 0);
  if (listen_fd_ < 0) return;
  sockaddr_storage ss{};
  const socklen_t len = loopback_addr(f, port_, ss);
  // Nothing accepts these connections. Once they fill the queue, Linux drops further handshakes
  // instead of refusing them, and a later connect stays under way until its own limit.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr *>(&ss), len);
  }
  // Give the handshakes that can complete time to do so.
  ::usleep(200000);
  ok_ = true;
}

Blackhole::~Blackhole() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::uint16_t unused_port(Family f, int type) {
  std::uint16_t port = 0;
  const int fd = bound_socket(f, type, &port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

RefusingPort::RefusingPort(Family f, std::uint16_t port) {
  fd_ = ::socket(f == Family::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_storage ss{};
  const socklen_t len = loopback_addr(f, port, ss);
  // Bound but never listening: the number is held against other sockets while a connect to it is
  // refused.
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- the protocol's bytes --------------------------------------------------

Request open_rtu_request(const Bytes &f) {
  Request r;
  if (f.size() < 8 || !crc_ok(f)) return r;
  r.unit = f[0];
  // Leaves out the unit in front and the two CRC bytes at the end.
  open_fields(r, f.data() + 1, f.size() - 3);
  return r;
}

Request open_mbap_request(const Bytes &f) {
  Request r;
  // The length field must match the bytes that follow it exactly, so a cut or overlong frame is
  // not opened.
  if (f.size() < 12 || be16(&f[4]) != f.size() - 6) return r;
  r.tid = be16(&f[0]);
  r.protocol = be16(&f[2]);
  r.unit = f[6];
  open_fields(r, f.data() + 7, f.size() - 7);
  return r;
}

Bytes rtu_frame(std::uint8_t unit, const Bytes &pdu) {
  // Sized first: GCC 12 at -O3 warns about an insert into a braced vector.
  Bytes b(pdu.size() + 1);
  b[0] = unit;
  std::copy(pdu.begin(), pdu.end(), b.begin() + 1);
  const std::uint16_t c = crc16(b);
  // The CRC goes low byte first, unlike the other 16-bit fields.
  b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(static_cast<std::uint8_t>(c >> 8));
  return b;
}

Bytes mbap_frame(std::uint16_t tid, std::uint8_t unit, const Bytes &pdu, std::uint16_t protocol) {
  Bytes b;
  put16(b, tid);
  put16(b, protocol);
  // The length includes the unit byte: a PDU of 5 bytes gives 6.
  put16(b, static_cast<std::uint16_t>(pdu.size() + 1));
  b.push_back(unit);
  b.insert(b.end(), pdu.begin(), pdu.end());
  return b;
}

Bytes proper_pdu(const Request &r) {
  // A write is acknowledged by echoing its start and its count; for function 6 the count field
  // holds the value written.
  if (r.fc == 6 || r.fc == 16) {
    Bytes b{r.fc};
    put16(b, r.start);
    put16(b, r.count);
    return b;
  }
  Bytes b{r.fc, static_cast<std::uint8_t>(2 * r.count)};
  // The counter is wider than an address, so a block that ends at 65535 still ends the loop.
  for (std::uint32_t a = r.start; a < std::uint32_t{r.start} + r.count; ++a)
    put16(b, r.fc == 3 ? holding(a) : input_reg(a));
  return b;
}

// The top bit marks a refusal: function 3 comes back as 0x83, 16 as 0x90.
Bytes exception_pdu(const Request &r, std::uint8_t code) { return {static_cast<std::uint8_t>(r.fc | 0x80), code}; }

Bytes rtu_answer(const Bytes &request) {
  const Request r = open_rtu_request(request);
  return rtu_frame(r.unit, proper_pdu(r));
}

Bytes mbap_answer(const Bytes &request) {
  const Request r = open_mbap_request(request);
  return mbap_frame(r.tid, r.unit, proper_pdu(r));
}

}  // namespace qvx::test
