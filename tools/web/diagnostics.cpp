#include "diagnostics.hpp"

namespace qvx::web {
namespace {

// The TCP link waits two seconds for a reply; a failure this late is a
// time-out, an earlier one a reply that was judged or a broken link.
constexpr std::chrono::milliseconds kSlowFailure{1500};

constexpr Outcome kOk{};
constexpr Outcome kNoLink{Reason::NoLink, 0, "not connected", ""};
constexpr Outcome kNotFound{Reason::NotFound, 0, "no such device or listener, or it could not be opened", ""};
constexpr Outcome kTimeout{Reason::Timeout, 0, "no reply in time", ""};
constexpr Outcome kNoValidReply{Reason::Unknown, 0,
                                "no valid reply: an exception, a bad frame or a closed link (this library gives no detail)", ""};

}  // namespace

Capabilities Diagnostics::capabilities() { return Capabilities{false, false, false}; }

void Diagnostics::after_connect(std::uint16_t result) {
  counts_ = {};  // counters run since connect
  last_ = result == 1 ? kOk : kNotFound;
}

void Diagnostics::after_send(std::uint16_t result) {
  if (result == 0) {
    ++counts_.requests;
    last_ = kOk;
  } else {
    last_ = kNoLink;
  }
}

void Diagnostics::after_collect(std::uint16_t result, std::chrono::steady_clock::duration took) {
  if (result == 2) {
    ++counts_.replies;
    last_ = kOk;
  } else if (took >= kSlowFailure) {
    ++counts_.timeouts;
    last_ = kTimeout;
  } else {
    ++counts_.failed;
    last_ = kNoValidReply;
  }
}

void Diagnostics::after_write(std::uint16_t result, std::chrono::steady_clock::duration took) {
  if (result == 0) {
    last_ = kNoLink;
    return;
  }
  ++counts_.requests;
  after_collect(result, took);
}

nlohmann::json Diagnostics::counters() const {
  return {{"requests", counts_.requests}, {"replies", counts_.replies}, {"timeouts", counts_.timeouts},
          {"failed", counts_.failed}};
}

void Diagnostics::set_trace(TraceSink, void *) {}

bool Diagnostics::use_table(Table t) {
  (void)q_;  // the library in this build always starts from holding registers
  return t == Table::Holding;
}

}  // namespace qvx::web
