// A scripted device for the fuzz targets: the platform layer is replaced by
// one that plays the fuzzer's bytes as whatever the port, socket or HID
// device delivers, so the real read cycle and write transaction run without
// an operating system underneath.
//
// The device answers operations. Each brings bytes that are already queued
// when its request goes out (a late reply, noise, an echo: `pre`) and bytes
// that arrive after the request (`post`). What the library does not take
// stays queued for the next request, as on a real line or socket. On TCP
// every frame's transaction id in the script is taken as a difference to
// the id of the request it answers, so a script can answer "this request"
// (0) or "the one before" (0xFFFF) whatever ids the library chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qvx::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct DeviceConfig {
  std::size_t chunk = 0;       // TCP: most bytes one receive delivers; 0 = no limit
  bool stall_at_end = false;   // when the bytes run out: time-out (true) or close (false)
  bool tcp = false;            // frames carry transaction ids to fill in
};

struct OpScript {
  std::span<const std::uint8_t> pre;
  std::span<const std::uint8_t> post;
  std::size_t stall = SIZE_MAX;  // offset in `post` where one wait times out (serial: the rest comes late)
  std::uint32_t gap_ms = 0;      // TCP: each delivery of `post` bytes comes this long after the last
};

// A new input: nothing queued, nothing open, the clock at 0.
void reset_device(const DeviceConfig &c);
// The next operation's bytes. On a serial line `pre` is queued at once; on
// TCP both arrive when its request goes out.
void begin_op(const OpScript &s);

// What happened during one call of the library.
struct CallLog {
  Bytes sent;                     // every byte the library sent
  Bytes got;                      // every byte delivered to the library
  std::size_t discarded = 0;      // bytes the library discarded from the input
  bool queued_at_request = false; // input was waiting when a request went out
  bool timed_out = false;         // a wait ran out of time
  bool released = false;          // the connection was closed during the call
  std::uint64_t elapsed_ms = 0;   // on the device's clock
};
void begin_call();
const CallLog &call_log();

// On a serial line: the operation's reply bytes that arrived in time (up to
// its stall), whether the library read them or not.
std::span<const std::uint8_t> reply_in_time();
// On TCP: the frames delivered on this connection so far, one stream.
std::span<const std::uint8_t> tcp_stream();
bool connected();

// HID reports come from the script as records: a flag byte (bit 0: the
// report comes only after the link stopped waiting for it; bit 1: it was
// already waiting before the request), a length byte, then that many bytes
// (cut to what is left). Every request takes one record; a length of 0 is
// no report at all. Logged per request: the report the reply read took.
struct HidReply {
  const std::uint8_t *data;  // the report as the script has it
  std::size_t size;          // bytes delivered, report ID included; 0 = none came
};
void begin_hid_op(std::span<const std::uint8_t> records);
std::span<const HidReply> hid_replies();
// Requests that went out while a report was still waiting to be read.
std::size_t hid_requests_over_waiting();

// Aborts with a message: an invariant of the library was broken.
[[noreturn]] void fail(const char *what);
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace qvx::fuzz
