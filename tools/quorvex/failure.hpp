// Why a poll or a write failed, in words: the one place that decides it.
// Today the poller has only the library's results and its own timing to go
// by; when the library reports reasons, they take over here.
#pragma once

#include <cstdint>
#include <string>

#include "options.hpp"
#include "poller.hpp"

namespace qvx::cli {

// `resolve_error`: why the TCP target's name did not resolve, if it did not.
std::string poll_failure(const Options &o, PollOutcome outcome, const std::string &resolve_error);
// A write whose result was not 2.
std::string write_failure(const Options &o, std::uint16_t result);

}  // namespace qvx::cli
