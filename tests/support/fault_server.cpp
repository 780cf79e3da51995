/*
 * Plays the server side of Modbus TCP or RTU exchanges for tests, with replies and faults chosen
 * by a script. FaultServer accepts on its own thread and runs the script there, one connection at
 * a time, so a second client waits in the backlog until the first script returns. The script reads
 * requests through ServerConn, which records whole frames in the server under a mutex for the test
 * thread to fetch. Waits for input poll in short slices and give up once the server is stopping.
 * The reply builders work on plain byte vectors, and closed_port and FullBacklog provide ports
 * where a connect is refused or left hanging.
 */
#include "fault_server.hpp"

#if !defined(_WIN32)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qvx::test {
namespace {

constexpr int kSliceMs = 50;  // every wait polls in slices to notice a stop

int loopback_socket(std::uint16_t *port, bool listen_too, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      (listen_too && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Polls `fd` for `events` until `ms` pass or `stop()` says so.
template <class Stop>
bool wait_for(int fd, short events, int ms, Stop stop) {
  const std::int64_t end = mono_ms() + ms;
  for (;;) {
    if (stop()) return false;
    const std::int64_t left = end - mono_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
    // A hangup or socket error also makes poll return above 0, so the caller learns which it was
    // from its recv.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::int64_t mono_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// ---- ServerConn ------------------------------------------------------------

Bytes ServerConn::read_some(int ms) {
  Bytes out;
  if (fd_ < 0) return out;
  if (!wait_for(fd_, POLLIN, ms, [this] { return server_.stopping(); })) return out;
  std::uint8_t buf[4096];
  // One recv only, so this may be part of a request or several together. Nothing is recorded at
  // the server.
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n > 0) out.assign(buf, buf + n);
  return out;
}

bool ServerConn::take(Bytes &frame, std::size_t want, std::int64_t end) {
  if (fd_ < 0) return false;
  while (frame.size() < want) {
    const int left = static_cast<int>(end - mono_ms());
    if (left <= 0 || !wait_for(fd_, POLLIN, left, [this] { return server_.stopping(); })) return false;
    std::uint8_t buf[512];
    // Asks for no more than is missing, so the bytes of a following frame stay in the socket for
    // the next read.
    const std::size_t ask = std::min(sizeof buf, want - frame.size());
    const ssize_t n = ::recv(fd_, buf, ask, 0);
    if (n <= 0) return false;
    frame.insert(frame.end(), buf, buf + n);
  }
  return true;
}

Bytes ServerConn::read_frame(int ms) {
  const std::int64_t end = mono_ms() + ms;
  Bytes frame;
  // The length field in bytes 4 and 5 counts from the unit id on, so the whole frame is 6 +
  // length: a length of 6 means 12 bytes. Both steps share one deadline.
  if (!take(frame, 7, end) || !take(frame, 6 + ((std::size_t{frame[4]} << 8) | frame[5]), end)) return {};
  server_.record(frame);
  return frame;
}

Bytes ServerConn::read_rtu_request(int ms) {
  const std::int64_t end = mono_ms() + ms;
  Bytes frame;
  if (!take(frame, 2, end)) return {};
  // Byte 6 of a function code 16 request is its byte count. Seven bytes up to there, the data and
  // a 2-byte CRC give 9 + count, so two registers (count 4) make 13 bytes.
  if (frame[1] == 16 && (!take(frame, 7, end) || !take(frame, 9 + std::size_t{frame[6]}, end))) return {};
  if (frame[1] != 16 && !take(frame, 8, end)) return {};
  server_.record(frame);
  return frame;
}

void ServerConn::send(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would kill the test, and an error ends the send
    // quietly.
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void ServerConn::pause(int ms) {
  const std::int64_t end = mono_ms() + ms;
  while (!server_.stopping()) {
    const std::int64_t left = end - mono_ms();
    if (left <= 0) return;
    const std::int64_t step = std::min<std::int64_t>(left, kSliceMs);
    // A step is at most 50 ms, so the nanosecond field stays below one second as nanosleep
    // requires.
    timespec ts{0, static_cast<long>(step) * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

void ServerConn::reset() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Marks the connection closed, so the close() that run() makes after the script does nothing and
  // can't hit a reused descriptor.
  fd_ = -1;
}

void ServerConn::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

// Data that still arrives is read and thrown away, since the end of stream only shows after it.
// Returns false on timeout, when the server stops, or if this side is already closed.
bool ServerConn::peer_closed(int ms) {
  const std::int64_t end = mono_ms() + ms;
  while (fd_ >= 0) {
    const int left = static_cast<int>(end - mono_ms());
    if (left <= 0 || !wait_for(fd_, POLLIN, left, [this] { return server_.stopping(); })) return false;
    std::uint8_t buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
  return false;
}

// ---- FaultServer -----------------------------------------------------------

FaultServer::FaultServer(Script script, FaultOptions opt) : script_(std::move(script)), opt_(opt) {
  listen_fd_ = loopback_socket(&port_, true, 8);
  // Set before the thread starts, because run() checks it at once. If the listener could not be
  // made, no thread runs and port() stays 0.
  deadline_ms_ = static_cast<std::uint64_t>(mono_ms() + opt_.lifetime_ms);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

FaultServer::~FaultServer() {
  stop_ = true;
  // The thread uses listen_fd_, so it has to be finished before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool FaultServer::stopping() const {
  return stop_.load() || static_cast<std::uint64_t>(mono_ms()) >= deadline_ms_;
}

std::vector<Bytes> FaultServer::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

void FaultServer::record(const Bytes &frame) {
  std::lock_guard<std::mutex> lock(mu_);
  frames_.push_back(frame);
}

void FaultServer::run() {
  for (int index = 0; !stopping(); ++index) {
    // 1 << 30 ms is about 12 days, so in practice this wait ends with a client or a stop.
    if (!wait_for(listen_fd_, POLLIN, 1 << 30, [this] { return stopping(); })) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (opt_.rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &opt_.rcvbuf, sizeof opt_.rcvbuf);
    ++accepted_;
    ServerConn conn(*this, fd, index);
    script_(conn);
    conn.close();
  }
}

// ---- replies ---------------------------------------------------------------

Bytes read_reply(std::uint8_t fc, std::span<const std::uint16_t> values, std::uint8_t unit) {
  // The length field counts unit id, function code, byte count and data: two values give 3 + 4 = 7
  // and a 13-byte frame. The transaction id is left 0 for the caller to fill in.
  const std::size_t n = values.size();
  Bytes r = {0, 0, 0, 0, static_cast<std::uint8_t>((3 + 2 * n) >> 8), static_cast<std::uint8_t>(3 + 2 * n),
             unit, fc, static_cast<std::uint8_t>(2 * n)};
  for (std::uint16_t v : values) {
    r.push_back(static_cast<std::uint8_t>(v >> 8));
    r.push_back(static_cast<std::uint8_t>(v));
  }
  return r;
}

Bytes normal_reply(std::span<const std::uint8_t> req, std::uint16_t base) {
  if (req.size() < 12) return {};
  const std::uint8_t fc = req[7];
  if (fc == 3 || fc == 4) {
    const std::uint16_t start = static_cast<std::uint16_t>((req[8] << 8) | req[9]);
    const std::uint16_t count = static_cast<std::uint16_t>((req[10] << 8) | req[11]);
    std::vector<std::uint16_t> v(count);
    // The sum wraps at 16 bits. With base 1000, a read of 3 registers from 500 gives 1500, 1501
    // and 1502.
    for (std::uint16_t i = 0; i < count; ++i) v[i] = static_cast<std::uint16_t>(base + start + i);
    Bytes r = read_reply(fc, v, req[6]);
    r[0] = req[0];
    r[1] = req[1];
    return r;
  }
  // The length must be reset because a function code 16 request is longer than its reply: for two
  // registers it says 11, and the 12 bytes kept here need 6.
  Bytes r(req.begin(), req.begin() + 12);  // fc 6 echo, fc 16 first register and count
  r[4] = 0;
  r[5] = 6;
  return r;
}

Bytes answering(std::span<const std::uint8_t> req, Bytes reply) {
  if (req.size() >= 2 && reply.size() >= 2) reply[0] = req[0], reply[1] = req[1];
  return reply;
}

Bytes not_answering(std::span<const std::uint8_t> req, Bytes reply) {
  reply = answering(req, std::move(reply));
  // XOR with a nonzero value always changes the byte, so the id can't match: 0x1234 becomes
  // 0x4834.
  if (reply.size() >= 2) reply[0] ^= 0x5A;
  return reply;
}

Bytes exception_reply(std::span<const std::uint8_t> req, std::uint8_t code) {
  if (req.size() < 8) return {};
  // Length 3 covers unit id, function code and exception code. A failed read with function code 3
  // comes back as 0x83.
  return {req[0], req[1], 0, 0, 0, 3, req[6], static_cast<std::uint8_t>(req[7] | 0x80), code};
}

// ---- refused and unaccepted connects ---------------------------------------

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const int fd = loopback_socket(&port, false, 0);  // bound, never listening
  if (fd >= 0) ::close(fd);
  return port;
}

FullBacklog::FullBacklog() {
  // Backlog 0 lets one connection wait in the accept queue; more fillers make
  // sure the queue is full even where the kernel rounds the backlog up.
  listen_fd_ = loopback_socket(&port_, true, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connects that can't complete return at once. The sockets stay open until
    // the destructor to keep their places in the queue.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }
  // Give the handshakes that can complete time to do so.
  timespec ts{0, 200 * 1000000L};
  ::nanosleep(&ts, nullptr);
  ok_ = true;
}

FullBacklog::~FullBacklog() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

FaultServer::Script answer_first(std::function<void(ServerConn &, const Bytes &request)> answer) {
  return [answer = std::move(answer)](ServerConn &c) {
    const Bytes f = c.read_frame();
    if (!f.empty()) answer(c, f);
    // Keeps the connection open after the answer, so the client is not cut off by run() closing
    // it. Returns at once if `answer` closed or reset it.
    c.peer_closed(6000);
  };
}

}  // namespace qvx::test

#endif  // !_WIN32
