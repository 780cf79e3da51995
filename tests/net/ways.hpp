// The three connects by host, side by side: what each selects, how its
// peer frames, and a peer that answers every request properly.
#pragma once

#include <memory>
#include <ostream>

#include "core/master_state.hpp"
#include "peer.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::test {

struct Way {
  const char *name;
  std::uint16_t (QuorvexNET::Quorvex::*connect)(const char *, std::uint16_t) noexcept;
  LinkKind kind;
  bool datagrams;
  Frames frames;
};

inline constexpr Way kHost{"Host", &QuorvexNET::Quorvex::ConnectHost, LinkKind::Tcp, false, Frames::Mbap};
inline constexpr Way kRtuOverTcp{"RtuOverTcp", &QuorvexNET::Quorvex::ConnectRtuOverTcp, LinkKind::RtuOverTcp,
                                 false, Frames::Rtu};
inline constexpr Way kUdp{"Udp", &QuorvexNET::Quorvex::ConnectUDP, LinkKind::Udp, true, Frames::Mbap};
inline constexpr Way kWays[] = {kHost, kRtuOverTcp, kUdp};

inline void PrintTo(const Way &w, std::ostream *os) { *os << w.name; }

// The proper answer to each request in the way's framing.
inline Script proper_answers(const Way &w) {
  if (w.frames == Frames::Rtu) return [](int, const Bytes &r) { return Answer{{0, rtu_answer(r)}}; };
  return [](int, const Bytes &r) { return Answer{{0, mbap_answer(r)}}; };
}

inline std::unique_ptr<Peer> peer_for(const Way &w, Family f, Script script = {}) {
  if (!script) script = proper_answers(w);
  return w.datagrams ? Peer::udp(f, std::move(script)) : Peer::tcp(f, w.frames, std::move(script));
}

inline std::uint16_t connect(QuorvexNET::Quorvex &q, const Way &w, const char *host, std::uint16_t port) {
  return (q.*w.connect)(host, port);
}

}  // namespace qvx::test
