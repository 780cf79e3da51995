/*
 * Parses request frames, builds replies from the register tables, and runs the device loops for
 * TCP, UDP and a tty. Each loop takes in one frame, has plan_for record it and choose the pieces,
 * then sends those after their delays before it reads again. The loops share parsing and reply
 * building and differ in framing and waiting. The test thread looks on meanwhile, so flags and
 * counters are atomics and the request list sits behind a mutex.
 */
#include "integrity/device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qvx::test {
namespace {

// Delays are waited out in steps of this length, so one in progress ends within about a step of
// hurry or stop.
constexpr int kSliceMs = 10;

void put16(Bytes &b, std::uint16_t v) { oracle::put16(b, v); }

// Request fields after the unit: the same PDU on both links.
void parse_pdu(Request &r, std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return;
  r.fc = pdu[0];
  // Fields that a short PDU does not reach stay zero, and the request is still recorded.
  if (pdu.size() >= 3) r.start = be16(&pdu[1]);
  // Here the value stands where other requests have a count: 06 00 07 BE EF gives start 7, count
  // 1, values BE EF.
  if (r.fc == 6 && pdu.size() >= 5) {
    r.count = 1;
    r.values.assign(pdu.begin() + 3, pdu.begin() + 5);
  } else if (pdu.size() >= 5) {
    r.count = be16(&pdu[3]);
    // Skips the byte count at pdu[5], so values holds register bytes alone.
    if (r.fc == 16 && pdu.size() > 6) r.values.assign(pdu.begin() + 6, pdu.end());
  }
}

// Needs at least the 7 header bytes, as f[6] is read unchecked.
Request mbap_request(const Bytes &f, Link link) {
  Request r;
  r.link = link;
  r.raw = f;
  r.tid = be16(&f[0]);
  r.unit = f[6];
  parse_pdu(r, std::span<const std::uint8_t>(f).subspan(7));
  return r;
}

Request rtu_request(const Bytes &f) {
  Request r;
  r.link = Link::RtuOverTcp;
  r.raw = f;
  r.unit = f[0];
  // Drops the unit in front and the two CRC bytes behind: an 8-byte frame leaves a 5-byte PDU.
  // Under 3 bytes the length would wrap.
  parse_pdu(r, std::span<const std::uint8_t>(f).subspan(1, f.size() - 3));
  return r;
}

}  // namespace

// The byte count is a single byte: 125 values give 250, and more than 127 would wrap.
Bytes read_pdu(std::uint8_t fc, std::span<const std::uint16_t> values) {
  Bytes p{fc, static_cast<std::uint8_t>(2 * values.size())};
  for (std::uint16_t v : values) put16(p, v);
  return p;
}

Bytes proper_pdu(const Request &r) {
  if (r.is_read()) {
    std::vector<std::uint16_t> v(r.count);
    for (std::uint32_t i = 0; i < r.count; ++i) v[i] = r.fc == 3 ? holding(r.start + i) : input_reg(r.start + i);
    return read_pdu(r.fc, v);
  }
  Bytes p{r.fc};
  put16(p, r.start);
  if (r.fc == 6) {
    p.insert(p.end(), r.values.begin(), r.values.end());
  } else {
    put16(p, r.count);
  }
  return p;
}

Bytes wrap_as(const Request &r, const Bytes &pdu, std::uint8_t unit, std::uint16_t tid) {
  return oracle::envelope(r.link, tid, unit, pdu);
}
Bytes wrap(const Request &r, const Bytes &pdu) { return wrap_as(r, pdu, r.unit, r.tid); }
Bytes proper_reply(const Request &r) { return wrap(r, proper_pdu(r)); }
// An exception sets the top bit of the function code, so 3 goes out as 0x83.
Bytes exception_of(const Request &r, std::uint8_t code) {
  return wrap(r, {static_cast<std::uint8_t>(r.fc | 0x80), code});
}

Plan answer(const Request &r) { return {{0, proper_reply(r)}}; }
Plan late(const Request &r, int ms) { return {{ms, proper_reply(r)}}; }
Plan nothing() { return {}; }
Plan dribble(const Bytes &bytes, int every_ms) {
  Plan p;
  // Each delay counts from the piece before, so they add up: a 13-byte reply at 1900 ms takes 12 *
  // 1900 ms, or 22.8 s.
  for (std::size_t i = 0; i < bytes.size(); ++i) p.push_back({i == 0 ? 0 : every_ms, {bytes[i]}});
  return p;
}

// ---- Device ------------------------------------------------------------------

std::vector<Request> Device::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::size_t Device::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

Plan Device::plan_for(const Request &r) {
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken before the append, so the first request has index 0.
    index = static_cast<int>(requests_.size());
    requests_.push_back(r);
  }
  // Runs with the lock released, so a script may call requests() without deadlock and finds its
  // own request there.
  return script_ ? script_(index, r) : answer(r);
}

// ---- TcpDevice ---------------------------------------------------------------

TcpDevice::TcpDevice(Script script, int lifetime_ms, Link frames)
    : Device(std::move(script)),
      frames_(frames),
      server_([this](ServerConn &c) { serve(c); }, FaultOptions{.rcvbuf = 0, .lifetime_ms = lifetime_ms}) {}

void TcpDevice::serve(ServerConn &c) {
  const bool rtu = frames_ == Link::RtuOverTcp;
  for (;;) {
    const Bytes f = rtu ? c.read_rtu_request(60000) : c.read_frame(60000);
    if (f.empty()) {
      // Counted as a client close only if peer_closed confirms it; any empty frame ends this
      // connection.
      if (c.peer_closed(50)) ++closes_;
      return;
    }
    const Request r = rtu ? rtu_request(f) : mbap_request(f, Link::Tcp);
    const Plan plan = plan_for(r);
    // Bypasses bytes_sent_, unlike the echo in RtuDevice::run.
    if (rtu && echo_) c.send(r.raw);
    for (const Piece &p : plan) {
      const std::int64_t end = mono_ms() + p.after_ms;
      while (!hurry_ && !server_.stopping() && mono_ms() < end) c.pause(kSliceMs);
      c.send(p.bytes);
      bytes_sent_ += p.bytes.size();
    }
    // Rises even for an empty plan, and only after the last piece, so a waiting test knows the
    // device is done with this request.
    ++answered_;
  }
}

// ---- UdpDevice ---------------------------------------------------------------

UdpDevice::UdpDevice(Script script, int lifetime_ms) : Device(std::move(script)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zero port lets the kernel pick one, which getsockname reads back. On failure port_ stays 0
  // and no thread starts.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this, until = mono_ms() + lifetime_ms] { run(until); });
}

UdpDevice::~UdpDevice() {
  // Stop, join, then close: the thread must not be left using a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void UdpDevice::run(std::int64_t until) {
  while (!stop_ && mono_ms() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    std::uint8_t buf[1024];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 8) continue;  // no request
    for (const Piece &piece : plan_for(mbap_request(Bytes(buf, buf + n), Link::Udp))) {
      const std::int64_t end = mono_ms() + piece.after_ms;
      while (!hurry_ && !stop_ && mono_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      // An empty piece still takes up its delay.
      if (piece.bytes.empty()) continue;
      ::sendto(fd_, piece.bytes.data(), piece.bytes.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
      bytes_sent_ += piece.bytes.size();
    }
    ++answered_;
  }
}

// ---- RtuDevice ---------------------------------------------------------------

RtuDevice::RtuDevice(const std::string &tty, Script script) : Device(std::move(script)) {
  fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
  ::tcflush(fd_, TCIOFLUSH);
  thread_ = std::thread([this] { run(); });
}

RtuDevice::~RtuDevice() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void RtuDevice::send(const Bytes &b) {
  // inject runs on the caller's thread; the lock keeps its bytes from landing inside a piece of a
  // reply.
  std::lock_guard<std::mutex> lock(write_mu_);
  std::size_t done = 0;
  // At most 200 waits of 10 ms, about 2 s, so a line that takes no more bytes cannot hang the
  // thread.
  for (int tries = 0; done < b.size() && tries < 200 && !stop_; ++tries) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    const ssize_t w = ::write(fd_, b.data() + done, b.size() - done);
    if (w > 0) done += static_cast<std::size_t>(w);
  }
  bytes_sent_ += done;
}

void RtuDevice::inject(const Bytes &b) { send(b); }

// Exactly `n` bytes; the first may take `first_ms`, each later one 300 ms.
bool RtuDevice::take(std::uint8_t *p, std::size_t n, int first_ms) {
  std::size_t got = 0;
  int waited = 0;
  while (got < n && !stop_) {
    const int limit = got == 0 ? first_ms : 300;
    // waited restarts whenever bytes arrive, so the limit bounds a silence and not the whole read.
    if (waited >= limit) return false;
    pollfd pf{fd_, POLLIN, 0};
    const int r = ::poll(&pf, 1, kSliceMs);
    if (r <= 0) {
      waited += kSliceMs;
      continue;
    }
    const ssize_t k = ::read(fd_, p + got, n - got);
    if (k > 0) {
      got += static_cast<std::size_t>(k);
      waited = 0;
    } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
  }
  return got == n;
}

void RtuDevice::run() {
  while (!stop_) {
    std::uint8_t buf[300];
    // The function code decides the length, so it is read first. A frame that breaks off is
    // dropped, and the next byte counts as the start of a new one.
    if (!take(buf, 2, 100)) continue;
    // Function codes 3, 4 and 6 have 8-byte requests; 16 carries a byte count.
    std::size_t size = 8;
    if (buf[1] == 16) {
      if (!take(buf + 2, 5, 300)) continue;
      // Seven bytes up to the byte count, the data and two CRC bytes: two registers make 9 + 4 =
      // 13. The largest, 9 + 255 = 264, fits buf.
      size = 9 + std::size_t{buf[6]};
      if (!take(buf + 7, size - 7, 300)) continue;
    } else if (!take(buf + 2, 6, 300)) {
      continue;
    }
    Request r = rtu_request(Bytes(buf, buf + size));
    // rtu_request marks the frame as RTU over TCP; replies are wrapped according to this field.
    r.link = Link::Rtu;
    const Plan plan = plan_for(r);
    // Goes through send, so the echo is part of bytes_sent_, which LinkRig::settle relies on.
    if (echo_) send(r.raw);
    for (const Piece &p : plan) {
      const std::int64_t end = mono_ms() + p.after_ms;
      while (!hurry_ && !stop_ && mono_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      send(p.bytes);
    }
    ++answered_;
  }
}

}  // namespace qvx::test
