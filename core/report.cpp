/*
 * Keeps the last outcome, the running counters and the frame trace in the MasterState passed in.
 * finish overwrites the outcome while tally adds to the counters; neither calls the other, so an
 * operation that needs both makes both calls.
 */
#include "core/report.hpp"

#include "core/master_state.hpp"

namespace qvx {
namespace {

void trace(MasterState &m, std::uint8_t dir, std::span<const std::uint8_t> bytes) {
  if (m.Trace == nullptr || bytes.empty()) return;  // the one branch when the trace is off
  m.Trace(m.TraceUser, dir, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

}  // namespace

QVX_HOT void finish(MasterState &m, Reason r, std::uint8_t exception) {
  m.Reported = false;  // WaitAny's word holds for the one call after it
  m.LastReason = r;
  // A code passed with another reason is dropped, so an earlier exception code does not outlive
  // the next finish.
  m.LastException = r == Reason::Exception ? exception : std::uint8_t{0};
}

QVX_HOT void tally(MasterState &m, Reason r) {
  switch (r) {
    case Reason::Ok: ++m.Counts.replies; break;
    case Reason::Timeout: ++m.Counts.timeouts; break;
    case Reason::BadFrame: ++m.Counts.bad_frames; break;
    case Reason::Exception: ++m.Counts.exceptions; break;
    default: break;
  }
}

void reset_counters(MasterState &m) { m.Counts = Counters{}; }

QVX_HOT void frame_sent(MasterState &m, std::span<const std::uint8_t> bytes) {
  // Counted before trace, which returns early when no callback is set.
  ++m.Counts.requests;
  trace(m, 0, bytes);
}

QVX_HOT void frame_received(MasterState &m, std::span<const std::uint8_t> bytes) { trace(m, 1, bytes); }

void stale_dropped(MasterState &m, std::span<const std::uint8_t> bytes) {
  ++m.Counts.stale;
  trace(m, 1, bytes);
}

}  // namespace qvx
