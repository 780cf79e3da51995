// One byte stream the simulator serves: a TCP or TLS client or the tty. It keeps
// the peer's bytes until a request is complete, answers it through the
// Responder and holds what the peer has not yet taken of the reply, so a
// slow, silent or greedy peer never holds up another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ascii_frame.hpp"
#include "channel.hpp"
#include "mbap_frame.hpp"
#include "responder.hpp"

namespace sim {

// The times a framing goes by; what does not apply stays 0.
struct PeerTiming {
  using Duration = std::chrono::steady_clock::duration;
  Duration end_silence{};  // RTU: the quiet that ends a frame of unknown length
  Duration frame_gap{};    // RTU on a line: the least silence before a request; -v marks a shorter one
  Duration char_gap{};     // ASCII: the longest silence between two characters of a frame
};

class StreamPeer {
 public:
  using Clock = std::chrono::steady_clock;

  StreamPeer(std::unique_ptr<Channel> channel, Framing framing, const PeerTiming &timing, Clock::time_point now);
  StreamPeer(const StreamPeer &) = delete;
  StreamPeer &operator=(const StreamPeer &) = delete;

  // Its requests are delimited and dropped from now on, never carried out or
  // answered: a device that has gone silent.
  void mute() { muted_ = true; }

  int fd() const { return channel_->fd(); }
  short events() const;  // what to poll for
  Clock::time_point last_heard() const { return last_heard_; }
  // When a partial RTU or ASCII frame must be looked at again though no byte
  // came, or at once when the channel holds bytes no poll will announce;
  // Clock::time_point::max() when nothing waits on time.
  Clock::time_point deadline() const;

  // Acts on what poll reported (0 when only the deadline passed). false: the
  // peer has gone or its stream cannot be followed any more; drop it.
  bool service(short revents, Responder &r, Clock::time_point now);

 private:
  bool read_in(Clock::time_point now);
  bool take_requests(Responder &r, Clock::time_point now);
  bool take_rtu(Responder &r, Clock::time_point now);
  bool take_ascii(Responder &r, Clock::time_point now);
  void answer(Responder &r, std::size_t len);
  void consume(std::size_t len);
  void drop_input(Responder &r, const char *why, bool skip);
  bool flush_out(Clock::time_point now);

  std::unique_ptr<Channel> channel_;
  Framing framing_;
  PeerTiming timing_;
  Clock::time_point last_byte_, last_heard_;
  // The line's last activity before the frame at in_[0]: a byte received or
  // the end of a reply sent; and the silence that frame came after.
  Clock::time_point line_busy_;
  Clock::duration silence_before_{Clock::duration::max()};
  char gap_note_[48] = "";  // "(character gap past N ms)"
  bool muted_ = false;
  bool failed_ = false;    // a reply could not be written
  bool skipping_ = false;  // RTU: a bad frame; bytes go until the line is quiet
  std::uint8_t in_[2 * kAsciiMaxFrame];
  std::size_t in_len_ = 0;
  std::uint8_t out_[kMaxReply];
  std::size_t out_len_ = 0, out_off_ = 0;
};

}  // namespace sim
