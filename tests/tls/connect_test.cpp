// ConnectTLS and the TLS link through the public classes and the C
// interface: what each refusal gives (Refused before anything changes, Tls
// for a failed handshake, NotFound for nobody there), the one limit over the
// TCP connect and the handshake, Modbus inside the session, close_notify on
// Disconnect, and a stream cut short in the middle of a reply.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/master_state.hpp"
#include "quorvex/quorvex.h"
#include "support/any_master.hpp"
#include "support/fault_server.hpp"
#include "support/fresh_state.hpp"
#include "tls_rig.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::Reason;

std::uint8_t reason(Reason r) { return static_cast<std::uint8_t>(r); }

// One MBAP request read off the session: its header, then what its length says.
Bytes read_request(TlsPeerConn &p) {
  const std::string head = p.read(7, 3000);
  if (head.size() != 7) return {};
  const std::size_t rest = (static_cast<std::uint8_t>(head[4]) << 8 | static_cast<std::uint8_t>(head[5])) - 1u;
  const std::string body = p.read(rest, 3000);
  if (body.size() != rest) return {};
  Bytes f(head.begin(), head.end());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

void write_bytes(TlsPeerConn &p, const Bytes &b) { SSL_write(p.ssl, b.data(), static_cast<int>(b.size())); }

class TlsConnect : public FreshState, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    if (GetParam()) q.use_own();
  }
  void TearDown() override {
    q.Disconnect();
    FreshState::TearDown();
  }
  std::uint16_t connect(const char *host, std::uint16_t port, const ClientFiles &f = {}) {
    return q.ConnectTLS(host, port, f.ca.c_str(), f.crt.c_str(), f.key.c_str());
  }
  void expect(std::uint16_t got, std::uint16_t result, Reason r, const char *tls_error) {
    EXPECT_EQ(got, result);
    EXPECT_EQ(q.LastReason(), reason(r)) << QuorvexNET::Quorvex::ReasonText(q.LastReason());
    EXPECT_STREQ(q.LastTlsError(), tls_error);
  }
  std::uint16_t poll(std::uint16_t start, std::uint16_t count) {
    if (q.RefreshRead(1, start, count) != 0) return 9;
    return q.RefreshRead(1, start, count);
  }
  AnyMaster q;
};

std::string which(const testing::TestParamInfo<bool> &info) { return info.param ? "QuorvexMaster" : "Quorvex"; }

// A file that cannot be used refuses the connect with nothing changed: the
// held TCP link still polls.
TEST_P(TlsConnect, FilesAreReadBeforeAnythingChanges) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
  struct Bad {
    ClientFiles files;
    const char *error;
    int os_error;
  };
  const Bad bad[] = {
      {{cert_dir() + "/nothing.pem", cert("client"), key("client")}, "cannot read the CA file", ENOENT},
      {{cert("ca"), cert_dir(), key("client")}, "cannot read the certificate file", EISDIR},
      {{cert("ca"), cert("client"), key("stranger")}, "key does not match certificate", 0},
      {{cert("ca"), cert("client"), key("client_locked")}, "the key file holds no usable key", 0},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.error);
    expect(connect("localhost", 802, b.files), 0, Reason::Refused, b.error);
    if (!q.own()) {
      EXPECT_EQ(master.LastError, b.os_error);
    }
    EXPECT_EQ(poll(100, 2), 2) << "the held link went";
  }
  expect(q.ConnectTLS(nullptr, 802, cert("ca").c_str(), cert("client").c_str(), key("client").c_str()), 0,
         Reason::Refused, "");
  expect(q.ConnectTLS("localhost", 802, nullptr, cert("client").c_str(), key("client").c_str()), 0, Reason::Refused,
         "cannot read the CA file");
  EXPECT_EQ(poll(100, 2), 2);
  EXPECT_EQ(server.accepted(), 1);
}

TEST_P(TlsConnect, AFailedHandshakeIsTlsAndNobodyThereIsNotFound) {
  ToolPeer peer = s_server({"-CAfile", cert("ca"), "-Verify", "1"}, "server_expired");
  ASSERT_NE(peer.port, 0);
  expect(connect("localhost", peer.port), 0, Reason::Tls, "certificate has expired");
  expect(q.RefreshRead(1, 0, 2), 0, Reason::NoLink, "certificate has expired");
  expect(connect("127.0.0.1", closed_port()), 0, Reason::NotFound, "");
}

// A peer that takes the hello and says nothing: the TCP connect and the
// handshake end within their one two-second limit, whatever the reply
// time-out.
TEST_P(TlsConnect, OneLimitCoversTheConnectAndTheHandshake) {
  FaultServer server([](ServerConn &c) {
    c.read_some(200);
    c.pause(6000);
  });
  q.SetReplyTimeout(5000);
  std::uint16_t r = 9;
  const std::int64_t t0 = mono_ms();
  r = connect("127.0.0.1", server.port());
  const std::int64_t took = mono_ms() - t0;
  expect(r, 0, Reason::Tls, "handshake timed out");
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 3000);
}

// Modbus inside the session as on TCP; Disconnect ends it with close_notify.
TEST_P(TlsConnect, ModbusInsideTheSessionAndCloseNotifyAtDisconnect) {
  std::atomic<int> frames{0};
  std::atomic<int> end{-1};
  TlsServer server({}, [&](TlsPeerConn &p) {
    for (Bytes f = read_request(p); !f.empty(); f = read_request(p)) {
      ++frames;
      write_bytes(p, normal_reply(f, 0x100));
    }
    char b;
    end = SSL_get_error(p.ssl, SSL_read(p.ssl, &b, 1));
  });
  ASSERT_EQ(connect("127.0.0.1", server.port()), 1) << q.LastTlsError();
  if (!q.own()) {
    EXPECT_EQ(selected_link_kind(), LinkKind::Tls);
  }
  EXPECT_EQ(poll(10, 4), 2);
  EXPECT_EQ(q.GetReg(12), 0x10C);
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  EXPECT_GE(q.LinkHandle(), 0);
  q.Disconnect();
  EXPECT_EQ(q.LinkHandle(), -1);
  EXPECT_TRUE(server.handshake_ok());
  EXPECT_EQ(frames.load(), 2);
  EXPECT_EQ(end.load(), SSL_ERROR_ZERO_RETURN) << "no close_notify";
}

// The stream ends without close_notify in the middle of a reply: Closed.
TEST_P(TlsConnect, AStreamCutShortMidReplyIsClosed) {
  TlsServer server({}, [](TlsPeerConn &p) {
    const Bytes f = read_request(p);
    if (f.empty()) return;
    const Bytes reply = normal_reply(f);
    SSL_write(p.ssl, reply.data(), 9);
    ::usleep(100 * 1000);
    ::shutdown(p.fd, SHUT_WR);
    p.read(1, 2000);
  });
  ASSERT_EQ(connect("127.0.0.1", server.port()), 1) << q.LastTlsError();
  expect(q.RefreshRead(1, 0, 10), 0, Reason::Ok, "");
  expect(q.RefreshRead(1, 0, 10), 1, Reason::Closed, "stream truncated");
  expect(q.RefreshRead(1, 0, 10), 1, Reason::NoLink, "stream truncated");
}

// Under TLS 1.3 a server judges our certificate after our side of the
// handshake: the connect stands, and the first exchange gets the refusal,
// as Tls.
TEST_P(TlsConnect, ARefusedCertificateIsTlsUnderTls13Too) {
  ToolPeer peer = s_server({"-CAfile", cert("ca"), "-Verify", "1", "-verify_return_error", "-tls1_3"});
  ASSERT_NE(peer.port, 0);
  const ClientFiles theirs{cert("ca"), cert("client_other_ca"), key("client_other_ca")};
  ASSERT_EQ(connect("localhost", peer.port, theirs), 1);
  expect(q.RefreshRead(1, 0, 2), 0, Reason::Ok, "");
  expect(q.RefreshRead(1, 0, 2), 1, Reason::Tls, "no client certificate accepted");
  expect(q.RefreshRead(1, 0, 2), 1, Reason::NoLink, "no client certificate accepted");
}

INSTANTIATE_TEST_SUITE_P(Masters, TlsConnect, testing::Bool(), which);

TEST(TlsC, TheCInterfaceGivesTheSame) {
  internal::reset_master_state();
  const std::string missing = cert_dir() + "/nothing.pem";
  EXPECT_EQ(qvx_ConnectTLS("localhost", 802, missing.c_str(), cert("client").c_str(), key("client").c_str()), 0);
  EXPECT_EQ(qvx_LastReason(), reason(Reason::Refused));
  EXPECT_STREQ(qvx_LastTlsError(), "cannot read the CA file");
  qvx_master *m = qvx_master_new();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(qvx_master_LastTlsError(m), "");
  EXPECT_EQ(qvx_master_ConnectTLS(m, "localhost", 802, cert("ca").c_str(), missing.c_str(), key("client").c_str()),
            0);
  EXPECT_STREQ(qvx_master_LastTlsError(m), "cannot read the certificate file");
  EXPECT_STREQ(qvx_LastTlsError(), "cannot read the CA file") << "the masters share nothing";
  qvx_master_free(m);
  EXPECT_STREQ(qvx_master_LastTlsError(nullptr), "");
  EXPECT_EQ(qvx_master_ConnectTLS(nullptr, "localhost", 802, "", "", ""), 0);
  EXPECT_STREQ(QuorvexNET::Quorvex::ReasonText(9), "TLS handshake, certificate check or secure channel failed");
  internal::reset_master_state();
}

}  // namespace
}  // namespace qvx::test
