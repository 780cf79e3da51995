// Small scripted Modbus TCP servers on 127.0.0.1 for the fault cases: each
// listens on an ephemeral port, runs its script on a thread for every
// connection it accepts, and is stopped and joined by its destructor. Every
// wait inside is bounded, so no test can hang on a server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

class FaultServer;

// One accepted connection, seen from the server's side.
class ServerConn {
 public:
  // Reads one MBAP-delimited frame (header, then length - 1 bytes) and
  // records it at the server. Empty when none came within `ms`, the client
  // closed, or the server is stopping.
  Bytes read_frame(int ms = 5000);
  // Reads one RTU request delimited by its own fields (8 bytes; function
  // code 16: 9 + its byte count), unchecked. Empty as read_frame.
  Bytes read_rtu_request(int ms = 5000);
  // Reads whatever bytes come within `ms` (for requests that are not frames).
  Bytes read_some(int ms);
  void send(std::span<const std::uint8_t> bytes);
  void send(std::initializer_list<std::uint8_t> bytes) { send(std::span<const std::uint8_t>(bytes.begin(), bytes.size())); }
  // Sleeps `ms`, cut short when the server stops.
  void pause(int ms);
  // Closes with SO_LINGER 0, so the client gets a reset instead of an end of stream.
  void reset();
  // An ordinary close (the client sees an end of stream).
  void close();
  // True when the client closed its side within `ms`.
  bool peer_closed(int ms);
  int fd() const { return fd_; }
  int index() const { return index_; }  // 0 for the first connection accepted

 private:
  friend class FaultServer;
  // Reads until `frame` holds `want` bytes; false when they did not come by `end`.
  bool take(Bytes &frame, std::size_t want, std::int64_t end);
  ServerConn(FaultServer &server, int fd, int index) : server_(server), fd_(fd), index_(index) {}
  FaultServer &server_;
  int fd_;
  int index_;
};

struct FaultOptions {
  int rcvbuf = 0;        // SO_RCVBUF for accepted connections; 0 keeps the default
  int lifetime_ms = 20000;  // the server stops by itself after this
};

class FaultServer {
 public:
  using Script = std::function<void(ServerConn &)>;
  explicit FaultServer(Script script, FaultOptions opt = {});
  ~FaultServer();
  FaultServer(const FaultServer &) = delete;
  FaultServer &operator=(const FaultServer &) = delete;

  std::uint16_t port() const { return port_; }
  // Every frame that read_frame took in so far, in order.
  std::vector<Bytes> frames() const;
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  bool stopping() const;

 private:
  friend class ServerConn;
  void run();
  void record(const Bytes &frame);

  Script script_;
  FaultOptions opt_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint64_t deadline_ms_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<Bytes> frames_;
  std::thread thread_;
};

// Replies a well-behaved server gives to a request frame (any transaction
// identifier is echoed): a read gets `count` registers whose value is
// `base` + address, a write gets its acknowledgement.
Bytes normal_reply(std::span<const std::uint8_t> request, std::uint16_t base = 0);
// The 9-byte exception reply to `request`.
Bytes exception_reply(std::span<const std::uint8_t> request, std::uint8_t code);
// A read reply for function code `fc` carrying the given register values.
Bytes read_reply(std::uint8_t fc, std::span<const std::uint16_t> values, std::uint8_t unit = 1);
// `reply` with the transaction id of `request`: the answer to that request.
Bytes answering(std::span<const std::uint8_t> request, Bytes reply);
// `reply` with a transaction id that is surely not the one of `request`.
Bytes not_answering(std::span<const std::uint8_t> request, Bytes reply);

// A script that answers the first request with `answer` and then waits (at
// most 6 s) for the client to close.
FaultServer::Script answer_first(std::function<void(ServerConn &, const Bytes &request)> answer);

// A 127.0.0.1 port with nothing listening: a connect is refused at once.
std::uint16_t closed_port();

// A listener whose accept queue is already full, so that a further connect's
// SYN is dropped and the connect is never accepted.
class FullBacklog {
 public:
  FullBacklog();
  ~FullBacklog();
  FullBacklog(const FullBacklog &) = delete;
  FullBacklog &operator=(const FullBacklog &) = delete;
  std::uint16_t port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// Milliseconds on a monotonic clock, for time bounds in tests.
std::int64_t mono_ms();

}  // namespace qvx::test
