// No call on the links by host allocates from the C++ heap: the connects,
// both calls of a read, writes, and a stale reply dropped on the way. (A
// connect by name also runs the C library's getaddrinfo, whose own result
// list lives on the C heap until the connect frees it; a TLS connect makes
// OpenSSL's objects there, kept until Disconnect.)
#include <functional>

#include "../tcp/alloc_counter.hpp"
#include "net_fixture.hpp"
#include "ways.hpp"

namespace qvx::test {
namespace {

class NetAlloc : public NetTest, public testing::WithParamInterface<Way> {};

TEST_P(NetAlloc, NoCallAllocates) {
  const Way way = GetParam();
  // Where the framing can tell, request 2 gets a reply to another request first.
  auto peer = peer_for(way, Family::V4, [way](int index, const Bytes &r) {
    const Bytes ok = way.frames == Frames::Rtu ? rtu_answer(r) : mbap_answer(r);
    if (index != 2 || way.frames == Frames::Rtu) return Answer{{0, ok}};
    Bytes stale = ok;
    stale[0] ^= 0x55;  // another transaction id
    return Answer{{0, stale}, {0, ok}};
  });
  ASSERT_TRUE(peer);
#if QUORVEX_TEST_TLS
  (void)client_files();  // the test's own names of the files, made before anything is counted
#endif
  const std::uint16_t values[3] = {1, 2, 3};
  std::uint16_t r = 0;
  struct Call {
    const char *name;
    std::function<void()> call;
    std::uint16_t result;
  };
  const Call calls[] = {
      // By name first: the datagram link takes the first address only, so the
      // literal then makes sure it is the peer's.
      {"connect by name", [&] { r = connect(q, way, "localhost", peer->port()); }, 1},
      {"connect by literal", [&] { r = connect(q, way, "127.0.0.1", peer->port()); }, 1},
      {"RefreshRead send", [&] { r = q.RefreshRead(1, 0, 100); }, 0},  // request 0
      {"RefreshRead collect", [&] { r = q.RefreshRead(1, 0, 100); }, 2},
      {"WriteReg", [&] { r = q.WriteReg(1, 0, 1); }, 2},                      // 1
      {"WriteRegs (a stale reply first)", [&] { r = q.WriteRegs(1, 0, 3, values); }, 2},  // 2
      {"Disconnect", [&] { q.Disconnect(); r = master.ConnectSocket == platform::kNoSocket; }, 1},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocations_in(c.call), 0u);
    EXPECT_EQ(r, c.result);  // the path meant was taken
  }
}

INSTANTIATE_TEST_SUITE_P(Links, NetAlloc, testing::ValuesIn(and_tls({kHost, kRtuOverTcp, kUdp})),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvx::test
