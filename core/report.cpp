/*
 * Records how exchanges went in the shared master state and shows frames to the trace callback.
 * Keeping the last outcome and counting it are separate steps, so a caller that wants both makes
 * both calls.
 */
#include "core/report.hpp"

#include "core/master_state.hpp"

namespace qvx {
namespace {

void trace(std::uint8_t dir, std::span<const std::uint8_t> bytes) {
  if (master.Trace == nullptr || bytes.empty()) return;  // the one branch when the trace is off
  master.Trace(master.TraceUser, dir, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

}  // namespace

QVX_HOT void finish(Reason r, std::uint8_t exception) {
  master.LastReason = r;
  // A code passed with another reason is dropped, so no old exception code lingers.
  master.LastException = r == Reason::Exception ? exception : std::uint8_t{0};
}

QVX_HOT void tally(Reason r) {
  switch (r) {
    case Reason::Ok: ++master.Counts.replies; break;
    case Reason::Timeout: ++master.Counts.timeouts; break;
    case Reason::BadFrame: ++master.Counts.bad_frames; break;
    case Reason::Exception: ++master.Counts.exceptions; break;
    // Other reasons leave the counters alone.
    default: break;
  }
}

void reset_counters() { master.Counts = Counters{}; }

QVX_HOT void frame_sent(std::span<const std::uint8_t> bytes) {
  // Counted before the trace, so a callback that reads the counters finds this request included.
  ++master.Counts.requests;
  trace(0, bytes);
}

QVX_HOT void frame_received(std::span<const std::uint8_t> bytes) { trace(1, bytes); }

// Traced like a received frame, but counted only as stale.
void stale_dropped(std::span<const std::uint8_t> bytes) {
  ++master.Counts.stale;
  trace(1, bytes);
}

}  // namespace qvx
