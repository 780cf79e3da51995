// A TLS client of --tls: the server side of one session on an accepted TCP
// socket, non-blocking. The handshake runs as the first reads come in; once
// it is done the client's role is read from its certificate and shown under -v.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "channel.hpp"
#include "options.hpp"
#include "responder.hpp"

namespace sim {

class TlsChannel final : public Channel {
 public:
  // Takes `fd` over; nullptr (and `fd` closed) when no session can be made.
  static std::unique_ptr<Channel> make(SSL_CTX *ctx, int fd, const Options &opt, const Responder &r);
  ~TlsChannel() override;

  int fd() const override { return fd_; }
  ssize_t read(std::uint8_t *buf, std::size_t n) override;
  ssize_t write(const std::uint8_t *buf, std::size_t n) override;
  short events(short wanted) const override;
  bool pending() const override;
  bool may_write() const override { return may_write_; }

 private:
  TlsChannel(SSL *ssl, int fd, const Options &opt, const Responder &r);
  bool handshake();  // false with errno: EAGAIN to wait, another when it failed
  void on_ready();
  // What to poll for after SSL_get_error gave `err`; -1 with errno otherwise.
  ssize_t blocked(int err, short &slot, bool handshaking);

  SSL *ssl_;
  int fd_;
  const Options &opt_;
  const Responder &r_;
  std::string who_;  // the client's address and port
  bool ready_ = false;
  bool may_write_ = false;
  // What the handshake, the last read and the last write wait for (POLLIN
  // or POLLOUT); 0 when the last call did not have to wait.
  short hs_blocked_ = 0, read_blocked_ = 0, write_blocked_ = 0;
};

}  // namespace sim
