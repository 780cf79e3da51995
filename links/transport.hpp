// A transport moves bytes to and from the device and keeps the time-out
// rules of its medium; it knows nothing of frames. Each one lives in its own
// file; links.cpp puts framings on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx::links {

enum class Rx : std::uint8_t {
  Ok,       // the receive ended as it should (every byte asked for came, or one whole report)
  Timeout,  // the wait ran out; the link stays
  Broken,   // the link was closed (an error, the peer went away, or the stream lost its framing)
};

struct Received {
  std::size_t got;  // bytes delivered, also when the receive did not end with Ok
  Rx end;
};

// Passed as a first wait: the transport's own limit.
inline constexpr std::uint32_t kOwnWait = 0;

struct Transport {
  // False: the link is not connected and the transaction stops at once.
  bool (*ready)();
  // Sends the whole frame. False: it did not all go out (and a link that
  // closes on failure has closed).
  bool (*send)(std::span<const std::uint8_t> frame);
  // Receives into `buf` until it is full or the time-out rules end the
  // wait. `first_wait_ms` bounds the wait for the first byte (kOwnWait: the
  // transport's own limit); `expect_ready` says the bytes are likely there.
  // A transport whose time-outs are fixed ignores both.
  Received (*receive)(std::span<std::uint8_t> buf, std::uint32_t first_wait_ms, bool expect_ready);
  // Closes the link: its stream can no longer be read frame by frame.
  void (*drop)();
  // How long a write waits after its request before it looks for the
  // acknowledgement.
  std::uint32_t ack_pause_ms;
};

extern const Transport serial_line;  // serial_line.cpp
extern const Transport tcp_stream;   // tcp_stream.cpp
extern const Transport hid_reports;  // hid_reports.cpp
extern const Transport tcp_stream_flushed;  // tcp_stream_flushed.cpp
extern const Transport udp_datagrams;       // udp_datagrams.cpp

}  // namespace qvx::links
