/*
 * Performs single Modbus reads and writes in several ways behind one poll() call, so that a timing
 * loop can treat the library, libmodbus and bare descriptors alike. The factories at the end open
 * a socket or tty where one is needed and hand it to a poller, whose destructor closes it;
 * libmodbus contexts are only borrowed and must outlive the pollers using them. Raw pollers build
 * their read request once in the constructor, which leaves only the exchange to be timed. Writers
 * draw fresh values before each request, and landed() later compares the last ones with what the
 * device holds.
 */
#include "pollers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "quick_writes.hpp"
#include "quorvex/quorvex.hpp"
#include "sim/rtu_frame.hpp"

namespace bench {
namespace {

// Reads through the library by making the same RefreshRead call twice: the first has to report 0
// and the second 2, and any other code fails the poll. Register values are fetched and compared
// only until one poll has passed the check.
class QuorvexPoller : public Poller {
 public:
  explicit QuorvexPoller(std::uint16_t count) : count_(count) {}
  bool poll() override {
    if (q_.RefreshRead(1, 0, count_) != 0) return false;
    if (q_.RefreshRead(1, 0, count_) != 2) return false;
    // The flag keeps the GetReg loop out of later polls. The first successful poll still pays for
    // it, so an untimed poll has to come first if the samples are to be free of it.
    if (!checked_) {
      std::vector<std::uint16_t> got(count_);
      for (std::uint16_t i = 0; i < count_; ++i) got[i] = q_.GetReg(i);
      if (!values_ok(got.data(), count_)) return false;
      checked_ = true;
    }
    return true;
  }

 private:
  QuorvexNET::Quorvex q_;
  std::uint16_t count_;
  bool checked_ = false;
};

class LibmodbusPoller : public Poller {
 public:
  LibmodbusPoller(modbus_t *ctx, std::uint16_t count) : ctx_(ctx), count_(count), regs_(count) {}
  bool poll() override {
    if (modbus_read_registers(ctx_, 0, count_, regs_.data()) != count_) return false;
    // A mismatch leaves the flag false, so the poll fails and the next one checks again; after one
    // good block the comparison is skipped.
    if (!checked_) checked_ = values_ok(regs_.data(), count_);
    return checked_;
  }

 private:
  modbus_t *ctx_;
  std::uint16_t count_;
  std::vector<std::uint16_t> regs_;
  bool checked_ = false;
};

// One send of the whole request, one receive of the whole reply.
bool exchange(int fd, const std::uint8_t *req, std::size_t n, std::uint8_t *reply, std::size_t m) {
  // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a SIGPIPE
  // that would end the process. A partial send counts as failure; there is no retry.
  if (::send(fd, req, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
  // MSG_WAITALL lets one call gather a reply that arrives in pieces, so m has to be the exact
  // reply length and the socket a blocking one. End of stream or an error gives a different count
  // and fails.
  return ::recv(fd, reply, m, MSG_WAITALL) == static_cast<ssize_t>(m);
}

class RawTcpPoller : public Poller {
 public:
  // The reply size is 7 bytes of MBAP header, function, byte count and two bytes per register: 10
  // registers make 9 + 20 = 29 bytes.
  RawTcpPoller(int fd, std::uint16_t count) : fd_(fd), reply_(9 + 2u * count) { read_request(count, request_); }
  ~RawTcpPoller() override { ::close(fd_); }
  bool poll() override { return exchange(fd_, request_, sizeof request_, reply_.data(), reply_.size()); }

 private:
  int fd_;
  std::uint8_t request_[12];
  std::vector<std::uint8_t> reply_;
};

class RawRtuPoller : public Poller {
 public:
  // An RTU reply is unit, function, byte count, the registers and a two-byte CRC, so 10 registers
  // make 5 + 20 = 25 bytes.
  RawRtuPoller(int fd, std::uint16_t count) : fd_(fd), reply_(5 + 2u * count) {
    const std::uint8_t req[6] = {1, 3, 0, 0, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    std::copy(req, req + 6, request_);
    const std::uint16_t crc = sim::crc16(req, 6);
    // Modbus RTU sends the CRC low byte first, unlike the register count above it, which goes high
    // byte first.
    request_[6] = static_cast<std::uint8_t>(crc);
    request_[7] = static_cast<std::uint8_t>(crc >> 8);
  }
  ~RawRtuPoller() override { ::close(fd_); }
  bool poll() override {
    if (::write(fd_, request_, sizeof request_) != static_cast<ssize_t>(sizeof request_)) return false;
    // Serial bytes trickle in, so the reply is assembled over as many reads as it takes. The read
    // length shrinks with what has arrived, which keeps it inside the buffer.
    std::size_t got = 0;
    while (got < reply_.size()) {
      pollfd p{fd_, POLLIN, 0};
      // The 1000 ms limit applies to each wait for more bytes, not to the whole reply. Both a
      // timeout (0) and an error (-1) fail the poll.
      if (::poll(&p, 1, 1000) != 1) return false;
      const ssize_t r = ::read(fd_, reply_.data() + got, reply_.size() - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    // An exception reply carries function 3 with the high bit set, 0x83, so the function byte is
    // tested as well as the CRC.
    return reply_[1] == 3 && sim::rtu_crc_ok(reply_.data(), reply_.size());
  }

 private:
  int fd_;
  std::uint8_t request_[8];
  std::vector<std::uint8_t> reply_;
};

class BoundedTcpPoller : public Poller {
 public:
  BoundedTcpPoller(int fd, std::uint16_t count) : fd_(fd), want_(9 + 2u * count) {
    read_request(count, request_);
    // Set once here, the two-second limit makes a blocking recv return -1 when nothing comes,
    // which poll() reports as failure, without a further system call per poll.
    const timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~BoundedTcpPoller() override { ::close(fd_); }
  bool poll() override {
    // MSG_DONTWAIT applies to this send alone: a full send buffer fails the poll at once, while
    // the receive below still blocks up to its limit.
    if (::send(fd_, request_, sizeof request_, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof request_))
      return false;
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    deadline_ns_ = t.tv_sec * 1000000000LL + t.tv_nsec + 2000000000LL;
    std::size_t got = 0;
    while (got < want_) {
      // Asks for whatever fits in the rest of the buffer, not for the exact reply. A reply of 125
      // registers is 9 + 250 = 259 bytes, well within 1024.
      const ssize_t r = ::recv(fd_, buf_ + got, sizeof buf_ - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    // Since the receive may take more than was wanted, the loop can end above want_; surplus bytes
    // make the poll fail.
    return got == want_;
  }

 private:
  int fd_;
  std::size_t want_;
  std::uint8_t request_[12];
  std::uint8_t buf_[1024];
  long long deadline_ns_ = 0;  // what a master would check a second receive against
};

class QuorvexWriter : public Writer {
 public:
  QuorvexWriter(std::uint16_t addr, std::uint16_t count, bool quick) : Writer(addr, count), quick_(quick) {}
  bool poll() override {
    // The setting is process-wide, like the rest of the master state: each
    // write sets the one it is measured with.
    set_quick_writes(q_, quick_);
    const std::uint16_t *v = next_values();
    // A count of 1 takes the single-register call. Either call must return 2, the same code the
    // read poller expects from its second call.
    return (count_ == 1 ? q_.WriteReg(1, addr_, v[0]) : q_.WriteRegs(1, addr_, count_, v)) == 2;
  }

 private:
  QuorvexNET::Quorvex q_;
  bool quick_;
};

class LibmodbusWriter : public Writer {
 public:
  LibmodbusWriter(modbus_t *ctx, std::uint16_t addr, std::uint16_t count) : Writer(addr, count), ctx_(ctx) {}
  bool poll() override {
    const std::uint16_t *v = next_values();
    return count_ == 1 ? modbus_write_register(ctx_, addr_, v[0]) == 1
                       : modbus_write_registers(ctx_, addr_, count_, v) == count_;
  }

 private:
  modbus_t *ctx_;
};

class RawTcpWriter : public Writer {
 public:
  RawTcpWriter(int fd, std::uint16_t addr, std::uint16_t count) : Writer(addr, count), fd_(fd) {}
  ~RawTcpWriter() override { ::close(fd_); }
  bool poll() override {
    const std::uint16_t *v = next_values();
    // Starts out as a function 6 request to unit 1, with room for the longest function 16 request:
    // 13 + 2 * 16 = 45 bytes. Bytes not listed are zero.
    std::uint8_t req[13 + 2 * kMax] = {0, 0, 0, 0, 0, 6, 1, 6, static_cast<std::uint8_t>(addr_ >> 8),
                                       static_cast<std::uint8_t>(addr_)};
    std::size_t n = 12;
    if (count_ == 1) {
      req[10] = static_cast<std::uint8_t>(v[0] >> 8);
      req[11] = static_cast<std::uint8_t>(v[0]);
    } else {
      // The MBAP length counts what follows it: unit, function, address, register count and byte
      // count make 7, plus the data. Ten registers give 27 here and 33 bytes in all; the maximum
      // of 16 gives 39, so the high length byte stays zero.
      req[5] = static_cast<std::uint8_t>(7 + 2 * count_);
      req[7] = 16;
      req[10] = static_cast<std::uint8_t>(count_ >> 8);
      req[11] = static_cast<std::uint8_t>(count_);
      req[12] = static_cast<std::uint8_t>(2 * count_);
      for (std::uint16_t i = 0; i < count_; ++i) {
        req[13 + 2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
        req[14 + 2 * i] = static_cast<std::uint8_t>(v[i]);
      }
      n = 13 + 2u * count_;
    }
    std::uint8_t reply[12];
    // Functions 6 and 16 are both acknowledged in 12 bytes, so one reply size serves both. The
    // function byte must come back unchanged.
    return exchange(fd_, req, n, reply, sizeof reply) && reply[7] == req[7];
  }

 private:
  int fd_;
};

}  // namespace

// The caller owns the returned descriptor. On a failed connect it is closed here, so -1 leaves
// nothing to release.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm could hold back a small request while earlier data is
  // unacknowledged, and that delay would show up in the timings.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The length field of 6 covers unit, function, start address and count. The count goes high byte
// first: 125 becomes 0, 125.
void read_request(std::uint16_t count, std::uint8_t (&out)[12]) {
  const std::uint8_t req[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, static_cast<std::uint8_t>(count >> 8),
                                static_cast<std::uint8_t>(count)};
  std::copy(req, req + 12, out);
}

bool values_ok(const std::uint16_t *regs, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i)
    if (regs[i] != i) return false;
  return true;
}

// Steps the counter by one and fills the block from it: a first write of three registers carries
// 1, 2, 3 and the next 2, 3, 4. Every register thus differs from the write before, so a lost last
// write shows up. The cast wraps values at 65536. The returned array is overwritten by the next
// call, and count_ must not exceed kMax.
const std::uint16_t *Writer::next_values() {
  ++seq_;
  for (std::uint16_t i = 0; i < count_; ++i) vals_[i] = static_cast<std::uint16_t>(seq_ + i);
  return vals_;
}

bool Writer::landed(modbus_t *ctx) const {
  std::uint16_t got[kMax];
  // The seq_ test comes first because vals_ starts as zeros, which a device never written to might
  // match. The comparison runs only after a full read, so got is filled by then.
  return seq_ != 0 && modbus_read_registers(ctx, addr_, count_, got) == count_ &&
         std::equal(got, got + count_, vals_);
}

std::unique_ptr<Poller> quorvex_poller(std::uint16_t count) { return std::make_unique<QuorvexPoller>(count); }

std::unique_ptr<Poller> libmodbus_poller(modbus_t *ctx, std::uint16_t count) {
  return std::make_unique<LibmodbusPoller>(ctx, count);
}

std::unique_ptr<Poller> raw_tcp_poller(std::uint16_t port, std::uint16_t count) {
  const int fd = connect_loopback(port);
  return fd < 0 ? nullptr : std::make_unique<RawTcpPoller>(fd, count);
}

std::unique_ptr<Poller> bounded_tcp_poller(std::uint16_t port, std::uint16_t count) {
  const int fd = connect_loopback(port);
  return fd < 0 ? nullptr : std::make_unique<BoundedTcpPoller>(fd, count);
}

std::unique_ptr<Poller> raw_rtu_poller(const std::string &path, std::uint16_t count) {
  // O_NONBLOCK leaves the waiting to poll(), and O_NOCTTY stops the line from becoming the
  // controlling terminal. Baud rate and framing are left as they are found.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? nullptr : std::make_unique<RawRtuPoller>(fd, count);
}

std::unique_ptr<Writer> quorvex_writer(std::uint16_t addr, std::uint16_t count, bool quick) {
  // Clamping to kMax keeps the count within the writer's fixed value array: a request for 20
  // registers becomes a writer of 16. The other two writer factories do the same.
  return std::make_unique<QuorvexWriter>(addr, std::min(count, Writer::kMax), quick);
}

std::unique_ptr<Writer> libmodbus_writer(modbus_t *ctx, std::uint16_t addr, std::uint16_t count) {
  return std::make_unique<LibmodbusWriter>(ctx, addr, std::min(count, Writer::kMax));
}

std::unique_ptr<Writer> raw_tcp_writer(std::uint16_t port, std::uint16_t addr, std::uint16_t count) {
  const int fd = connect_loopback(port);
  return fd < 0 ? nullptr : std::make_unique<RawTcpWriter>(fd, addr, std::min(count, Writer::kMax));
}

// A context that fails to connect is freed here; one that is returned belongs to the caller.
modbus_t *libmodbus_tcp(std::uint16_t port) {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr) return nullptr;
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

modbus_t *libmodbus_rtu(const std::string &path, int baud) {
  modbus_t *ctx = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
  if (ctx == nullptr) return nullptr;
  // libmodbus has no usable default unit for RTU, so it has to be set before the first request.
  modbus_set_slave(ctx, 1);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace bench
