// The far end of a pty pair, played by the test: raw bytes in and out with
// explicit waits, so a test can look at the frames the library writes and
// queue the replies it should read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

class TtyPeer {
 public:
  explicit TtyPeer(const std::string &path);
  ~TtyPeer();
  TtyPeer(const TtyPeer &) = delete;
  TtyPeer &operator=(const TtyPeer &) = delete;

  bool ok() const { return fd_ >= 0; }
  void send(const Bytes &b);
  // Reads until `n` bytes are in or `timeout_ms` passed.
  Bytes take(std::size_t n, int timeout_ms);
  // Reads until no byte came for `quiet_ms`.
  Bytes take_all(int quiet_ms = 50);

 private:
  int fd_ = -1;
};

// The bytes plus their CRC-16, low byte first: a ready RTU frame.
Bytes with_crc(Bytes b);

// Open descriptors of this process, to show that a failed connect holds none.
int open_fd_count();

}  // namespace qvx::test
