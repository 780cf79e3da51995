// One byte stream the simulator serves: a TCP client or the tty. It keeps
// the peer's bytes until a request is complete, answers it through the
// Responder and holds what the peer has not yet taken of the reply, so a
// slow, silent or greedy peer never holds up another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "mbap_frame.hpp"
#include "responder.hpp"

namespace sim {

class StreamPeer {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `fd` (non-blocking). `silence` is the quiet time that
  // ends an RTU frame of unknown length; `eof_closes` is false for a tty,
  // whose read gives 0 when there is nothing to read.
  StreamPeer(int fd, Framing framing, Clock::duration silence, bool eof_closes, Clock::time_point now);
  ~StreamPeer();
  StreamPeer(const StreamPeer &) = delete;
  StreamPeer &operator=(const StreamPeer &) = delete;

  // Its requests are delimited and dropped from now on, never carried out or
  // answered: a device that has gone silent.
  void mute() { muted_ = true; }

  int fd() const { return fd_; }
  short events() const;  // what to poll for
  Clock::time_point last_heard() const { return last_heard_; }
  // When a partial RTU frame must be looked at again though no byte came;
  // Clock::time_point::max() when nothing waits on time.
  Clock::time_point deadline() const;

  // Acts on what poll reported (0 when only the deadline passed). false: the
  // peer has gone or its stream cannot be followed any more; drop it.
  bool service(short revents, Responder &r, Clock::time_point now);

 private:
  bool read_in(Clock::time_point now);
  bool take_requests(Responder &r, Clock::time_point now);
  bool take_rtu(Responder &r, Clock::time_point now);
  void answer(Responder &r, std::size_t len);
  void drop_input(Responder &r, const char *why, bool skip);
  bool flush_out();

  int fd_;
  Framing framing_;
  Clock::duration silence_;
  bool eof_closes_;
  Clock::time_point last_byte_, last_heard_;
  bool muted_ = false;
  bool failed_ = false;    // a reply could not be written
  bool skipping_ = false;  // RTU: a bad frame; bytes go until the line is quiet
  std::uint8_t in_[1024];
  std::size_t in_len_ = 0;
  std::uint8_t out_[kMaxReply];
  std::size_t out_len_ = 0, out_off_ = 0;
};

}  // namespace sim
