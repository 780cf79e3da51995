// Two pseudo-terminals joined by a relay thread between their master ends:
// what one program writes to tty path a() another reads from b(), and back,
// like two serial ports on a null-modem cable. Both ends start in raw mode.
// A pty ignores baud rate, parity and stop bits: bytes cross at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qvx::test {

// One pseudo-terminal in raw mode: its master end (close-on-exec) and the
// slave end with its path. False when it cannot be made.
bool open_raw_pty(int *master, int *slave, std::string *path);

class PtyPair {
 public:
  // nullptr when the ptys cannot be made.
  static std::unique_ptr<PtyPair> open();
  ~PtyPair();
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  const std::string &a() const { return path_[0]; }
  const std::string &b() const { return path_[1]; }

  // Bytes waiting to be read at a(): what a program that opens a() now, or
  // has it open, finds queued on its input.
  std::size_t queued_at_a() const;
  // Waits (at most `ms`) until at least `n` bytes are queued at a().
  bool wait_queued_at_a(std::size_t n, int ms) const;

 private:
  PtyPair() = default;
  void relay();

  int master_[2] = {-1, -1};
  // Kept open so that a master never sees a hang-up while the tty path is
  // closed between uses.
  int slave_[2] = {-1, -1};
  std::string path_[2];
  int stop_[2] = {-1, -1};  // pipe: a byte on it ends the relay
  std::thread thread_;
};

}  // namespace qvx::test
