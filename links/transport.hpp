// A transport moves bytes to and from the device and keeps the time-out
// rules of its medium; it knows nothing of frames. Each one lives in its own
// file; links.cpp puts framings on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/master_state.hpp"
#include "core/report.hpp"

namespace qvx::links {

enum class Rx : std::uint8_t {
  Ok,       // the receive ended as it should (every byte asked for came, or one whole report)
  Timeout,  // the wait ran out; the link stays
  Broken,   // the link was closed (an error, or the peer went away)
  NoLink,   // nothing is held that a reply could come on
  Refused,  // the peer's host refused what was sent: nothing listens there (the link stays)
  Insecure, // the secure channel failed (an alert, a record that does not open): the link was closed
};

// What ends a frame on the medium, for the framings that must delimit replies.
enum class Bounds : std::uint8_t {
  Silence,  // a serial line: a pause ends a frame
  Stream,   // a byte stream: only a frame's own fields end it
  Message,  // datagrams, reports: each receive brings one whole message
};

struct Received {
  std::size_t got;  // bytes delivered, also when the receive did not end with Ok
  Rx end;
};

// The wait for one reply, across all the receives that take it in: its
// limits are set once, when the wait begins.
struct ReplyWait {
  std::uint64_t deadline_ms = 0;   // everything must have come by then (platform::now_ms)
  std::uint64_t last_byte_ms = 0;  // when bytes last came, 0 before the first
  bool begun = false;              // a receive of this wait has run
  bool now_only = false;           // WaitAny named the call: take what is there, wait for nothing
};

struct Transport {
  // False: the link is not connected and the transaction stops at once.
  bool (*ready)(const MasterState &m);
  // Sends the whole frame: Ok, SendFailed (a link that closes on failure
  // has closed) or NoLink (nothing is held to send on).
  Reason (*send)(MasterState &m, std::span<const std::uint8_t> frame);
  // How long a reply of `expected` bytes may take: the transport's own
  // limit, or the reply time-out the caller set.
  std::uint64_t (*reply_limit_ms)(const MasterState &m, std::size_t expected);
  // Starts the wait for a reply of `expected` bytes; its limit counts from
  // now, or, for a call WaitAny named, from when the request went out
  // (`sent_ms`), and then nothing is waited for: what has come is all.
  ReplyWait (*begin_wait)(MasterState &m, std::size_t expected, std::uint64_t sent_ms);
  // Receives into `buf` until it is full or the wait's limits end it;
  // `expect_ready` says the bytes are likely there already.
  Received (*receive)(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool expect_ready);
  // Throws away whatever has come in and not been read: for frames that
  // carry nothing to tell a late reply from this request's (RTU), what is
  // queued before a request can be no reply to it.
  void (*discard)(MasterState &m);
  // Closes the link: its stream can no longer be read frame by frame.
  void (*drop)(MasterState &m);
  // For WaitAny: the handle to wait on (-1 none) and whether it is a socket.
  std::int64_t (*handle)(const MasterState &m, bool *socket);
  // For WaitAny: takes in, without a wait, what has come: into the inbox
  // (a datagram whole), noting a link that failed.
  void (*take_in)(MasterState &m);
  // The bytes taken in and not yet handed on.
  std::span<const std::uint8_t> (*in_hand)(const MasterState &m);
  // How long a write waits after its request before it looks for the
  // acknowledgement.
  std::uint32_t ack_pause_ms;
  Bounds bounds;
};

extern const Transport serial_line;  // serial_line.cpp
extern const Transport tcp_stream;   // tcp_stream.cpp
extern const Transport hid_reports;  // hid_reports.cpp
extern const Transport udp_datagrams;  // udp_datagrams.cpp
extern const Transport tls_stream;     // tls_stream.cpp

}  // namespace qvx::links
