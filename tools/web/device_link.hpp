// One link as the poll thread holds it (a device, or the devices on one
// serial line or behind one gateway): its own QuorvexMaster (link, read
// phases, image, counters), why its last connect failed, the frames it
// traced since they were last published, and the operations the view makes
// on it: connect (a serial port checked first), the two calls of a block's
// read, the block's values out of the image, and writes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "diagnostics.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::web {

// Frames from the trace, kept between two publications in fixed storage: the
// trace calls come from inside library operations.
struct TraceRing {
  static constexpr std::size_t kFrames = 128, kBytes = 264;
  struct Frame {
    std::chrono::system_clock::time_point t;
    std::uint8_t dir;
    std::uint16_t n;
    std::array<std::uint8_t, kBytes> bytes;
  };
  std::array<Frame, kFrames> frames{};
  std::size_t count = 0;
  std::uint32_t dropped = 0;

  static void sink(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t n);
  // The frames as the poller's -v prints them, appended to `list`, and emptied.
  void take(std::size_t device, nlohmann::json &list, std::uint32_t &lost);
};

struct CommandResult {
  bool done = false;     // false: still queued when the wait ended; it runs later
  bool ok = false;
  std::string message;
};

class DeviceLink {
 public:
  using Clock = std::chrono::steady_clock;

  DeviceLink();

  // Opens the link through the poller's code (the library looks a host up
  // and tries each of its addresses); a serial port and TLS files are
  // checked first, at every open: a port named a tty when it was given, but
  // a device can be unplugged and its path reused. A declared echo is set
  // on every open (the library learns it afresh at each).
  bool connect(const Device &s);
  void disconnect();
  bool linked() const { return linked_; }
  // Whether a connect may be tried now: a failed link is tried again at
  // most once a second, so a missing serial port is not reopened ten times
  // a second.
  bool may_retry(Clock::time_point now) const;
  // Why the last operation failed, as the poller words it: the TLS failure
  // ("TLS: unknown CA"), the system's reason on a serial port ("the request
  // could not be sent: no such device: /dev/ttyUSB0"), else the library's.
  std::string failure() const;
  // The last outcome and counters, as the poll event has them.
  nlohmann::json status() const;
  nlohmann::json counters() const { return diag_.counters(); }
  Outcome last() const { return diag_.last(); }

  // One call of the block's two-call read: 0 sent, 2 stored, 1 nothing stored.
  std::uint16_t read_call(const Block &b, std::uint8_t unit, bool collecting, Clock::duration took = {});
  // After a stored read: the block's values, their text and its raw words.
  nlohmann::json values_of(const Block &b);
  // Writes the command's values to the device, connecting first when
  // needed. On RTU and ASCII frames the line's echo is made known first (a
  // read of what is about to be written, unless the device declares it), so
  // the request's own copy is never reported as its acknowledgement.
  CommandResult write(const Device &s, const WriteCmd &w, const std::string &where);

  QuorvexNET::QuorvexMaster &master() { return q_; }
  std::string key;  // link_key() of the devices on it
  TraceRing &trace() { return trace_; }

 private:
  QuorvexNET::QuorvexMaster q_;
  Diagnostics diag_{q_};
  TraceRing trace_;
  bool linked_ = false;
  Clock::time_point tried_{};
  bool ever_tried_ = false;
  std::string resolve_error_;  // the last connect's, when the library's reason does not say it
  std::string port_;           // the serial port the link holds (as the device names it), else empty
  bool connect_failed_ = false;  // the last outcome is a connect's that failed
};

// Whether a failed read leaves the link unfit for the next one (see the .cpp).
bool reopen_after(Mode m, QuorvexNET::Reason r);

}  // namespace qvx::web
