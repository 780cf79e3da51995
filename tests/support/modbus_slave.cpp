#include "support/modbus_slave.hpp"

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

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

}  // namespace

ModbusSlave::ModbusSlave(modbus_mapping_t *map, const SlaveOptions &opt)
    : opt_(opt), map_(map), deadline_ms_(mono_ms() + opt.lifetime_ms) {}

ModbusSlave::~ModbusSlave() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (ctx_) {
    modbus_set_socket(ctx_, -1);
    modbus_free(ctx_);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tty_fd_ >= 0) ::close(tty_fd_);
  if (map_) modbus_mapping_free(map_);
}

bool ModbusSlave::running() const { return !stop_ && mono_ms() < deadline_ms_; }

std::unique_ptr<ModbusSlave> ModbusSlave::tcp(modbus_mapping_t *map, const SlaveOptions &opt) {
  std::unique_ptr<ModbusSlave> s(new ModbusSlave(map, opt));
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

std::unique_ptr<ModbusSlave> ModbusSlave::rtu(const std::string &tty, modbus_mapping_t *map,
                                              const SlaveOptions &opt) {
  std::unique_ptr<ModbusSlave> s(new ModbusSlave(map, opt));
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

void ModbusSlave::serve_tcp() {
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
void ModbusSlave::serve_rtu() {
  while (running()) {
    modbus_t *ctx = modbus_new_rtu(tty_.c_str(), 19200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, tty_fd_);
    answer(ctx, tty_fd_, true);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
  }
}

void ModbusSlave::answer(modbus_t *ctx, int fd, bool rtu) {
  // Exceptions 01 and 03 wait for the response time-out first; keep them prompt.
  modbus_set_response_timeout(ctx, 0, 1);
  std::uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  while (running()) {
    if (!readable(fd, 50)) continue;
    const int n = modbus_receive(ctx, req);
    if (n == 0 && rtu) return;  // another unit's frame: start a fresh context
    if (n < 0) {
      // A bad frame on the line (one libmodbus cannot delimit, such as
      // function code 43, leaves the rest of it queued): start clean, as a
      // slave does after the line's silence.
      if (rtu) {
        tcflush(fd, TCIFLUSH);
        continue;
      }
      return;             // the client closed
    }
    if (opt_.reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt_.reply_delay_ms));
    if (opt_.refuse_fc6 && req[modbus_get_header_length(ctx)] == MODBUS_FC_WRITE_SINGLE_REGISTER)
      modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    else
      modbus_reply(ctx, req, n, map_);
  }
}

}  // namespace qvx::test
