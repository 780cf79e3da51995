// The byte stream under a StreamPeer: a descriptor (a TCP client, the tty) or
// TLS on a TCP client. Non-blocking throughout; StreamPeer speaks poll(2)'s
// event bits to it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace sim {

class Channel {
 public:
  virtual ~Channel() = default;
  Channel() = default;
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  virtual int fd() const = 0;
  // As read(2) and write(2): bytes moved, 0 at the end of the stream (read),
  // -1 with errno, EAGAIN when it must wait for the events below.
  virtual ssize_t read(std::uint8_t *buf, std::size_t n) = 0;
  virtual ssize_t write(const std::uint8_t *buf, std::size_t n) = 0;
  // What to poll for when the peer wants `wanted` (POLLIN, POLLOUT or both).
  virtual short events(short wanted) const { return wanted; }
  // Bytes already taken off the descriptor that no poll will announce.
  virtual bool pending() const { return false; }
  // Whether the client may write to the tables (--write-role).
  virtual bool may_write() const { return true; }
};

// A descriptor, closed with the channel. A tty's read gives 0 when nothing
// waits (VMIN 0), which is not an end: `eof_closes` is false for it.
class FdChannel final : public Channel {
 public:
  FdChannel(int fd, bool eof_closes) : fd_(fd), eof_closes_(eof_closes) {}
  ~FdChannel() override;
  int fd() const override { return fd_; }
  ssize_t read(std::uint8_t *buf, std::size_t n) override;
  ssize_t write(const std::uint8_t *buf, std::size_t n) override;

 private:
  int fd_;
  bool eof_closes_;
};

}  // namespace sim
