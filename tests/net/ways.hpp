// The connects by host, side by side: what each selects, how its peer
// frames, and a peer that answers every request properly. TLS (Modbus TCP
// inside TLS, the peer behind socat's OPENSSL-LISTEN) joins the tables that
// are about streams and hosts, where it is built in.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "core/master_state.hpp"
#include "peer.hpp"
#include "quorvex/quorvex.hpp"
#if QUORVEX_TEST_TLS
#include "support/tls_ends.hpp"
#endif

namespace qvx::test {

struct Way {
  const char *name;
  std::uint16_t (*connect)(QuorvexNET::Quorvex &q, const char *host, std::uint16_t port);
  LinkKind kind;
  bool datagrams;
  Frames frames;
  bool tls = false;  // the peer is behind a TLS front
};

inline std::uint16_t by_host(QuorvexNET::Quorvex &q, const char *h, std::uint16_t p) { return q.ConnectHost(h, p); }
inline std::uint16_t rtu_by_host(QuorvexNET::Quorvex &q, const char *h, std::uint16_t p) {
  return q.ConnectRtuOverTcp(h, p);
}
inline std::uint16_t udp_by_host(QuorvexNET::Quorvex &q, const char *h, std::uint16_t p) { return q.ConnectUDP(h, p); }

inline constexpr Way kHost{"Host", &by_host, LinkKind::Tcp, false, Frames::Mbap};
inline constexpr Way kRtuOverTcp{"RtuOverTcp", &rtu_by_host, LinkKind::RtuOverTcp, false, Frames::Rtu};
inline constexpr Way kUdp{"Udp", &udp_by_host, LinkKind::Udp, true, Frames::Mbap};
inline constexpr Way kWays[] = {kHost, kRtuOverTcp, kUdp};

#if QUORVEX_TEST_TLS
// The client's files, named once for the test program.
inline const ClientFiles &client_files() {
  static const ClientFiles f;
  return f;
}
inline std::uint16_t tls_by_host(QuorvexNET::Quorvex &q, const char *h, std::uint16_t p) {
  const ClientFiles &f = client_files();
  return q.ConnectTLS(h, p, f.ca.c_str(), f.crt.c_str(), f.key.c_str());
}
inline constexpr Way kTls{"Tls", &tls_by_host, LinkKind::Tls, false, Frames::Mbap, true};
#endif

// `ways`, and TLS after them where it is built in.
inline std::vector<Way> and_tls(std::initializer_list<Way> ways) {
  std::vector<Way> out(ways);
#if QUORVEX_TEST_TLS
  out.push_back(kTls);
#endif
  return out;
}

inline void PrintTo(const Way &w, std::ostream *os) { *os << w.name; }

// The proper answer to each request in the way's framing.
inline Script proper_answers(const Way &w) {
  if (w.frames == Frames::Rtu) return [](int, const Bytes &r) { return Answer{{0, rtu_answer(r)}}; };
  return [](int, const Bytes &r) { return Answer{{0, mbap_answer(r)}}; };
}

inline std::unique_ptr<Peer> peer_for(const Way &w, Family f, Script script = {}) {
  if (!script) script = proper_answers(w);
  if (w.datagrams) return Peer::udp(f, std::move(script));
  auto peer = Peer::tcp(f, w.frames, std::move(script));
#if QUORVEX_TEST_TLS
  if (peer && w.tls && !peer->behind_tls(f)) return nullptr;
#endif
  return peer;
}

inline std::uint16_t connect(QuorvexNET::Quorvex &q, const Way &w, const char *host, std::uint16_t port) {
  return w.connect(q, host, port);
}

}  // namespace qvx::test
