#include "pollers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "quorvex/quorvex.hpp"

namespace bench {
namespace {

// Holding register i holds i on the simulator: check the first poll's
// values once, outside any timing, so a fast wrong answer cannot win.
bool values_ok(const std::uint16_t *regs, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i)
    if (regs[i] != i) return false;
  return true;
}

class QuorvexPoller : public Poller {
 public:
  explicit QuorvexPoller(std::uint16_t count) : count_(count) {}
  bool poll() override {
    if (q_.RefreshRead(1, 0, count_) != 0) return false;
    if (q_.RefreshRead(1, 0, count_) != 2) return false;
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
    if (!checked_) checked_ = values_ok(regs_.data(), count_);
    return checked_;
  }

 private:
  modbus_t *ctx_;
  std::uint16_t count_;
  std::vector<std::uint16_t> regs_;
  bool checked_ = false;
};

class RawTcpPoller : public Poller {
 public:
  RawTcpPoller(int fd, std::uint16_t count) : fd_(fd), count_(count), reply_(9 + 2u * count) {
    const std::uint8_t req[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, static_cast<std::uint8_t>(count >> 8),
                                  static_cast<std::uint8_t>(count)};
    std::copy(req, req + 12, request_);
  }
  ~RawTcpPoller() override { ::close(fd_); }
  bool poll() override {
    if (::send(fd_, request_, sizeof request_, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request_)) return false;
    return ::recv(fd_, reply_.data(), reply_.size(), MSG_WAITALL) == static_cast<ssize_t>(reply_.size());
  }

 private:
  int fd_;
  std::uint16_t count_;
  std::uint8_t request_[12];
  std::vector<std::uint8_t> reply_;
};

}  // namespace

std::unique_ptr<Poller> quorvex_poller(std::uint16_t count) { return std::make_unique<QuorvexPoller>(count); }

std::unique_ptr<Poller> libmodbus_poller(modbus_t *ctx, std::uint16_t count) {
  return std::make_unique<LibmodbusPoller>(ctx, count);
}

std::unique_ptr<Poller> raw_tcp_poller(std::uint16_t port, std::uint16_t count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_unique<RawTcpPoller>(fd, count);
}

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
  modbus_set_slave(ctx, 1);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace bench
