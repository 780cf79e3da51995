#include "stream_peer.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rtu_frame.hpp"

namespace sim {

namespace {

// A partial RTU frame that gets no byte for this long is given up, as
// libmodbus's byte time-out gives it up on a serial line.
constexpr auto kAbandon = std::chrono::milliseconds(500);

}  // namespace

StreamPeer::StreamPeer(std::unique_ptr<Channel> channel, Framing framing, const PeerTiming &timing,
                       Clock::time_point now)
    : channel_(std::move(channel)), framing_(framing), timing_(timing), last_byte_(now), last_heard_(now),
      line_busy_(now) {
  const auto gap_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timing.char_gap).count();
  std::snprintf(gap_note_, sizeof gap_note_, "(character gap past %lld ms)", static_cast<long long>(gap_ms));
}

short StreamPeer::events() const {
  if (out_off_ < out_len_) return channel_->events(POLLOUT);  // no more requests until it takes its reply
  return channel_->events(in_len_ < sizeof in_ ? POLLIN : 0);
}

StreamPeer::Clock::time_point StreamPeer::deadline() const {
  if (out_off_ < out_len_) return Clock::time_point::max();
  if (in_len_ < sizeof in_ && channel_->pending()) return Clock::time_point::min();
  if (framing_ == Framing::ascii) return in_len_ == 0 ? Clock::time_point::max() : last_byte_ + timing_.char_gap;
  if (framing_ != Framing::rtu) return Clock::time_point::max();
  if (skipping_) return last_byte_ + timing_.end_silence;
  if (in_len_ == 0) return Clock::time_point::max();
  return last_byte_ + (rtu_cut(in_, in_len_).kind == RtuCut::by_silence ? timing_.end_silence : kAbandon);
}

bool StreamPeer::service(short revents, Responder &r, Clock::time_point now) {
  if (revents & (POLLERR | POLLNVAL)) return false;
  // Any event may be the one a channel waited for (TLS can need to read
  // before it writes and the other way round): both directions are tried,
  // and one that cannot go on yet just waits.
  if (revents != 0 && !flush_out(now)) return false;
  // What the time alone decides comes before new bytes are added to the frame.
  if (!take_requests(r, now)) return false;
  if ((revents != 0 || channel_->pending()) && !read_in(now)) return false;
  return take_requests(r, now);
}

bool StreamPeer::read_in(Clock::time_point now) {
  if (in_len_ == sizeof in_) return true;  // a read of nothing would look like the end
  const ssize_t n = channel_->read(in_ + in_len_, sizeof in_ - in_len_);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  const auto quiet = now - last_byte_;
  if (in_len_ == 0) silence_before_ = now - std::max(last_byte_, line_busy_);
  last_byte_ = last_heard_ = now;
  if (skipping_) {
    if (quiet < timing_.end_silence) return true;  // still the bad frame's bytes
    skipping_ = false;
    silence_before_ = quiet;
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
    if (framing_ == Framing::ascii) {
      if (!take_ascii(r, now)) break;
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
  if (skipping_ && quiet >= timing_.end_silence) skipping_ = false;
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
      if (quiet < timing_.end_silence) return false;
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

// True when it took a frame or junk and more may follow.
bool StreamPeer::take_ascii(Responder &r, Clock::time_point now) {
  if (in_len_ == 0) return false;
  if (now - last_byte_ >= timing_.char_gap) {
    drop_input(r, gap_note_, false);  // the frame stopped half-way
    return false;
  }
  const AsciiCut cut = ascii_cut(in_, in_len_);
  if (cut.kind == AsciiCut::need_more) return false;
  if (cut.kind == AsciiCut::junk) {
    r.ignored(in_, cut.length, cut.why);
    consume(cut.length);
  } else {
    answer(r, cut.length);
  }
  return true;
}

void StreamPeer::answer(Responder &r, std::size_t len) {
  char note[40] = "";
  if (silence_before_ < timing_.frame_gap)
    std::snprintf(note, sizeof note, "(short silence: %.1f ms)",
                  std::chrono::duration<double, std::milli>(silence_before_).count());
  if (muted_)
    r.ignored(in_, len, "(muted)");
  else
    out_len_ = r.answer(framing_, in_, len, out_, channel_->may_write(), note[0] != '\0' ? note : nullptr);
  out_off_ = 0;
  consume(len);
  if (!flush_out(Clock::now())) failed_ = true;
}

void StreamPeer::consume(std::size_t len) {
  std::memmove(in_, in_ + len, in_len_ - len);
  in_len_ -= len;
  // What follows came in the same read, without a silence the simulator saw.
  line_busy_ = last_byte_;
  silence_before_ = Clock::duration::zero();
}

void StreamPeer::drop_input(Responder &r, const char *why, bool skip) {
  r.ignored(in_, in_len_, why);
  in_len_ = 0;
  skipping_ = skip;
}

bool StreamPeer::flush_out(Clock::time_point now) {
  if (out_off_ == out_len_) return true;
  while (out_off_ < out_len_) {
    const ssize_t n = channel_->write(out_ + out_off_, out_len_ - out_off_);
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
  line_busy_ = std::max(line_busy_, now);  // the reply's end is the line's last activity
  return true;
}

}  // namespace sim
