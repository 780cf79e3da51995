// The handshake against `openssl s_server` and peers that are no TLS server:
// what the client accepts, and the words it gives for each refusal.
#include <gtest/gtest.h>

#include "support/fault_server.hpp"
#include "support/sim_process.hpp"
#include "tls_rig.hpp"

namespace qvx::test {
namespace {

struct HandshakeCase {
  const char *name;
  std::vector<std::string> server_options;
  std::string server = "server";  // the server's certificate
  const char *host = "localhost";
  ClientFiles files{};
  const char *error;  // "" for a session that stands
};

// A client certificate is required and checked (s_server takes one that
// fails the check unless told to refuse it).
const std::vector<std::string> kVerifying = {"-CAfile", cert("ca"), "-Verify", "1", "-verify_return_error"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TlsHandshake, AgainstOpensslServer) {
  const std::string other_client = cert("client_other_ca");
  const HandshakeCase cases[] = {
      {"TLS 1.3 by name", kVerifying, "server", "localhost", ClientFiles(), ""},
      {"TLS 1.2 by name", with(kVerifying, {"-tls1_2"}), "server", "localhost", ClientFiles(), ""},
      {"TLS 1.3 by IPv4 address", kVerifying, "server", "127.0.0.1", ClientFiles(), ""},
      {"server signed by another CA", kVerifying, "server_other_ca", "localhost", ClientFiles(), "unknown CA"},
      {"server certificate expired", kVerifying, "server_expired", "localhost", ClientFiles(), "certificate has expired"},
      {"server certificate not yet valid", kVerifying, "server_future", "localhost", ClientFiles(),
       "certificate is not yet valid"},
      {"server certificate for another name", kVerifying, "server_other_name", "localhost", ClientFiles(),
       "host name mismatch"},
      {"server certificate for another address", kVerifying, "server_other_name", "127.0.0.1", ClientFiles(),
       "host name mismatch"},
      // An address is matched against the certificate's addresses, never its names.
      {"address against a certificate with names only", kVerifying, "server_name_only", "127.0.0.1", ClientFiles(),
       "host name mismatch"},
      {"server asks no client certificate", {}, "server", "localhost", ClientFiles(), "server asked no client certificate"},
      {"server asks no client certificate, TLS 1.2", {"-tls1_2"}, "server", "localhost", ClientFiles(),
       "server asked no client certificate"},
      {"server refuses ours, TLS 1.2", with(kVerifying, {"-tls1_2"}), "server", "localhost",
       ClientFiles(cert("ca"), other_client, key("client_other_ca")), "no client certificate accepted"},
      {"server offers TLS 1.1 only", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "server", "localhost", ClientFiles(),
       "protocol version"},
      {"server offers TLS 1.0 only", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "server", "localhost", ClientFiles(),
       "protocol version"},
  };
  for (const HandshakeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToolPeer peer = s_server(c.server_options, c.server);
    ASSERT_NE(peer.port, 0);
    Client client;
    const bool ok = open_client(client, c.host, peer.port, c.files);
    EXPECT_EQ(ok, *c.error == '\0') << text(client.s);
    EXPECT_STREQ(client.s.error, c.error);
  }
}

// TLS 1.3 ends the client's side of the handshake before the server has
// judged the client's certificate: the refusal comes as the server's first
// record, which the first receive reports.
TEST(TlsHandshake, ARefusalAfterATls13HandshakeIsReportedByTheFirstReceive) {
  ToolPeer peer = s_server(with(kVerifying, {"-tls1_3"}));
  ASSERT_NE(peer.port, 0);
  Client client;
  ASSERT_TRUE(open_client(client, "localhost", peer.port,
                          ClientFiles(cert("ca"), cert("client_other_ca"), key("client_other_ca"))));
  std::uint8_t buf[16];
  const platform::TlsRead r = platform::tls_recv(client.s, buf, sizeof buf, wait_ms(2000));
  EXPECT_EQ(r.end, platform::TlsEnd::Failed);
  EXPECT_STREQ(client.s.error, "no client certificate accepted");
}

TEST(TlsHandshake, IPv6AddressIsMatchedAsAnAddress) {
  ToolPeer peer = socat_tls(",pf=ip6", "PIPE", "[::1]");
  if (peer.port == 0) GTEST_SKIP() << "no IPv6 loopback";
  Client client;
  EXPECT_TRUE(open_client(client, "::1", peer.port)) << text(client.s);
}

// Peers that speak no TLS at all, each with the words for what happened.
TEST(TlsHandshake, PeersThatAreNoTlsServer) {
  struct NotTls {
    const char *name;
    FaultServer::Script script;
    const char *error;
  };
  const NotTls cases[] = {
      {"garbage", [](ServerConn &c) {
         c.read_some(200);
         c.send({'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0', '\r', '\n', '\r', '\n'});
         c.pause(3000);
       }, "not TLS"},
      {"a Modbus exception reply", [](ServerConn &c) {
         c.read_some(200);
         c.send({0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x81, 0x01});
         c.pause(3000);
       }, "not TLS"},
      {"reads the hello and closes", [](ServerConn &c) {
         c.read_some(200);
         c.close();
       }, "connection closed during the handshake"},
      {"resets", [](ServerConn &c) {
         c.read_some(200);
         c.reset();
       }, "connection failed during the handshake"},
  };
  for (const NotTls &c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server(c.script);
    Client client;
    EXPECT_FALSE(open_client(client, "127.0.0.1", server.port()));
    EXPECT_STREQ(client.s.error, c.error);
  }
}

// The simulator's plain Modbus TCP port takes the hello for a frame it
// cannot use and closes.
TEST(TlsHandshake, PlainModbusTcpRefusesTheHandshake) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  Client client;
  EXPECT_FALSE(open_client(client, "127.0.0.1", sim->port(), ClientFiles(), 1000));
  EXPECT_STREQ(client.s.error, "connection closed during the handshake");
}

// A peer that answers the hello with the start of a record and then says
// nothing: the limit holds.
TEST(TlsHandshake, APeerThatStopsHalfWayRunsIntoTheLimit) {
  FaultServer server([](ServerConn &c) {
    c.read_some(200);
    c.send({0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00, 0x00, 0x3c, 0x03, 0x03});
    c.pause(5000);
  });
  Client client;
  const std::int64_t start = mono_ms();
  EXPECT_FALSE(open_client(client, "127.0.0.1", server.port(), ClientFiles(), 600));
  const std::int64_t took = mono_ms() - start;
  EXPECT_STREQ(client.s.error, "handshake timed out");
  EXPECT_GE(took, 550);
  EXPECT_LT(took, 1500);
}

}  // namespace
}  // namespace qvx::test
