#include "small_slave.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "support/fault_server.hpp"

namespace qvx::test {
namespace {

constexpr int kRegisters = 10;

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

}  // namespace

SmallSlave::SmallSlave(const SlaveOptions &opt) : opt_(opt), deadline_ms_(mono_ms() + opt.lifetime_ms) {
  map_ = modbus_mapping_new(0, 0, kRegisters, kRegisters);
  for (int i = 0; i < kRegisters; ++i) {
    map_->tab_registers[i] = static_cast<std::uint16_t>(100 + i);
    map_->tab_input_registers[i] = static_cast<std::uint16_t>(200 + i);
  }
}

SmallSlave::~SmallSlave() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (ctx_) {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tty_fd_ >= 0) ::close(tty_fd_);
  modbus_mapping_free(map_);
}

bool SmallSlave::running() const { return !stop_ && mono_ms() < deadline_ms_; }

std::unique_ptr<SmallSlave> SmallSlave::tcp(const SlaveOptions &opt) {
  std::unique_ptr<SmallSlave> s(new SmallSlave(opt));
  s->ctx_ = modbus_new_tcp("127.0.0.1", 0);
  if (!s->ctx_ || !s->map_) return nullptr;
  s->listen_fd_ = modbus_tcp_listen(s->ctx_, 4);
  if (s->listen_fd_ < 0) return nullptr;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s->listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return nullptr;
  s->port_ = ntohs(a.sin_port);
  s->thread_ = std::thread([p = s.get()] { p->serve_tcp(); });
  return s;
}

std::unique_ptr<SmallSlave> SmallSlave::rtu(const std::string &tty, const SlaveOptions &opt) {
  std::unique_ptr<SmallSlave> s(new SmallSlave(opt));
  s->tty_ = tty;
  s->tty_fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (!s->map_ || s->tty_fd_ < 0 || tcgetattr(s->tty_fd_, &t) != 0) return nullptr;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(s->tty_fd_, TCSANOW, &t) != 0) return nullptr;
  s->thread_ = std::thread([p = s.get()] { p->serve_rtu(); });
  return s;
}

void SmallSlave::serve_tcp() {
  while (running()) {
    if (!readable(listen_fd_, 50)) continue;
    int fd = listen_fd_;
    if (modbus_tcp_accept(ctx_, &fd) < 0) continue;
    answer(ctx_, modbus_get_socket(ctx_), false);
    modbus_close(ctx_);
  }
}

// libmodbus throws away the frame after one addressed to another unit; a
// fresh context on the same descriptor after each such frame keeps the next.
void SmallSlave::serve_rtu() {
  while (running()) {
    modbus_t *ctx = modbus_new_rtu(tty_.c_str(), 19200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, tty_fd_);
    modbus_set_response_timeout(ctx, 0, 1);
    answer(ctx, tty_fd_, true);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
  }
}

void SmallSlave::answer(modbus_t *ctx, int fd, bool rtu) {
  // Exceptions 01 and 03 wait for the response time-out first; keep them prompt.
  modbus_set_response_timeout(ctx, 0, 1);
  std::uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  while (running()) {
    if (!readable(fd, 50)) continue;
    const int n = modbus_receive(ctx, req);
    if (n == 0 && rtu) return;  // another unit's frame: start a fresh context
    if (n < 0) {
      if (rtu) continue;  // a bad frame on the line
      return;             // the client closed
    }
    if (opt_.reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt_.reply_delay_ms));
    modbus_reply(ctx, req, n, map_);
  }
}

}  // namespace qvx::test
