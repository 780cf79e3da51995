// The operations of the master classes as functions of a master state: the
// one place each is carried out. Quorvex calls them on the process-wide
// master, QuorvexMaster on its own (api/operations.inc lists them all).
#pragma once

#include <cstdint>

#include "core/master_state.hpp"
#include "quorvex/quorvex.hpp"

// Parameter lists and argument lists travel through the list in brackets.
#define QVX_UNPACK(...) __VA_ARGS__
// `first` ahead of a list that may be empty.
#define QVX_PREPEND(first, ...) (first __VA_OPT__(, ) __VA_ARGS__)

namespace qvx::op {

#define QVX_OP(R, Name, Fallback, Params, Args) R Name QVX_PREPEND(MasterState &m, QVX_UNPACK Params);
#include "api/operations.inc"
#undef QVX_OP

}  // namespace qvx::op

namespace qvx::api {

// What a master without a state leaves: an empty text, zero counters.
inline void empty_text(char *buf, std::uint16_t bufsize) {
  if (buf != nullptr && bufsize != 0) buf[0] = '\0';
}
inline void no_counters(QuorvexCounters *out) {
  if (out != nullptr) *out = QuorvexCounters{};
}

}  // namespace qvx::api
