#include "stream_peer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtu_frame.hpp"

namespace sim {

namespace {

// A partial RTU frame that gets no byte for this long is given up, as
// libmodbus's byte time-out gives it up on a serial line.
constexpr auto kAbandon = std::chrono::milliseconds(500);

}  // namespace

StreamPeer::StreamPeer(int fd, Framing framing, Clock::duration silence, bool eof_closes, Clock::time_point now)
    : fd_(fd), framing_(framing), silence_(silence), eof_closes_(eof_closes), last_byte_(now), last_heard_(now) {}

StreamPeer::~StreamPeer() {
  if (fd_ >= 0) close(fd_);
}

short StreamPeer::events() const {
  if (out_off_ < out_len_) return POLLOUT;  // no more requests until it takes its reply
  return in_len_ < sizeof in_ ? POLLIN : 0;
}

StreamPeer::Clock::time_point StreamPeer::deadline() const {
  if (framing_ != Framing::rtu || out_off_ < out_len_) return Clock::time_point::max();
  if (skipping_) return last_byte_ + silence_;
  if (in_len_ == 0) return Clock::time_point::max();
  return last_byte_ + (rtu_cut(in_, in_len_).kind == RtuCut::by_silence ? silence_ : kAbandon);
}

bool StreamPeer::service(short revents, Responder &r, Clock::time_point now) {
  if (revents & (POLLERR | POLLNVAL)) return false;
  if ((revents & POLLOUT) && !flush_out()) return false;
  // What the time alone decides comes before new bytes are added to the frame.
  if (!take_requests(r, now)) return false;
  if ((revents & (POLLIN | POLLHUP)) && !read_in(now)) return false;
  return take_requests(r, now);
}

bool StreamPeer::read_in(Clock::time_point now) {
  if (in_len_ == sizeof in_) return true;  // a read of nothing would look like the end
  const ssize_t n = read(fd_, in_ + in_len_, sizeof in_ - in_len_);
  if (n == 0) return !eof_closes_;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const auto quiet = now - last_byte_;
  last_byte_ = last_heard_ = now;
  if (skipping_) {
    if (quiet < silence_) return true;  // still the bad frame's bytes
    skipping_ = false;
  }
  in_len_ += static_cast<std::size_t>(n);
  return true;
}

bool StreamPeer::take_requests(Responder &r, Clock::time_point now) {
  while (out_off_ == out_len_ && !failed_) {
    if (framing_ == Framing::rtu) {
      if (!take_rtu(r, now)) break;
      continue;
    }
    const MbapCut cut = mbap_cut(in_, in_len_);
    if (cut.kind == MbapCut::need_more) break;
    if (cut.kind == MbapCut::broken) {
      drop_input(r, "(bad MBAP length)", false);
      return false;  // where the next frame starts is lost
    }
    answer(r, cut.length);
  }
  return !failed_;
}

// True when it took a frame and another may follow.
bool StreamPeer::take_rtu(Responder &r, Clock::time_point now) {
  const auto quiet = now - last_byte_;
  if (skipping_ && quiet >= silence_) skipping_ = false;
  if (skipping_ || in_len_ == 0) return false;
  const RtuCut cut = rtu_cut(in_, in_len_);
  switch (cut.kind) {
    case RtuCut::need_more:
      if (quiet >= kAbandon) drop_input(r, "(incomplete)", false);
      return false;
    case RtuCut::too_long:
      drop_input(r, "(byte count past the longest frame)", true);
      return false;
    case RtuCut::by_silence:
      if (quiet < silence_) return false;
      if (in_len_ > kRtuMaxFrame)
        drop_input(r, "(longer than any frame)", false);
      else if (!rtu_crc_ok(in_, in_len_))
        drop_input(r, "(bad CRC)", false);
      else
        answer(r, in_len_);
      return false;
    case RtuCut::frame:
      if (!rtu_crc_ok(in_, cut.length)) {
        drop_input(r, "(bad CRC)", true);
        return false;
      }
      answer(r, cut.length);
      return true;
  }
  return false;
}

void StreamPeer::answer(Responder &r, std::size_t len) {
  if (muted_)
    r.ignored(in_, len, "(muted)");
  else
    out_len_ = r.answer(framing_, in_, len, out_);
  out_off_ = 0;
  std::memmove(in_, in_ + len, in_len_ - len);
  in_len_ -= len;
  if (!flush_out()) failed_ = true;
}

void StreamPeer::drop_input(Responder &r, const char *why, bool skip) {
  r.ignored(in_, in_len_, why);
  in_len_ = 0;
  skipping_ = skip;
}

bool StreamPeer::flush_out() {
  while (out_off_ < out_len_) {
    const ssize_t n = write(fd_, out_ + out_off_, out_len_ - out_off_);
    if (n > 0) {
      out_off_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;  // the rest when poll says it fits
    } else {
      return false;
    }
  }
  out_off_ = out_len_ = 0;
  return true;
}

}  // namespace sim
