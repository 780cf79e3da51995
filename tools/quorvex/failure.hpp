// Why a poll or a write failed, in words: the library's reason and the
// device's exception code, or why the link could not be opened.
#pragma once

#include <cstdint>
#include <string>

#include "options.hpp"
#include "poller.hpp"

namespace qvx::cli {

// "exception 02: illegal data address", "no reply in time", "connection closed by the device".
std::string reason_words(QuorvexNET::Reason reason, std::uint8_t exception);
// The reason's name as --json gives it: "Timeout", "Exception".
const char *reason_name(QuorvexNET::Reason reason);

// `resolve_error`: why the network target's name did not resolve, if it did not.
std::string poll_failure(const Options &o, const PollResult &r, const std::string &resolve_error);

}  // namespace qvx::cli
