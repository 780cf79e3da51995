// --tls: MBAP frames inside TLS 1.2 and 1.3, a client certificate required
// and verified against the CA, the role in it deciding who may write.
// Certificates are made here with the openssl command; the client is
// OpenSSL's own, driven with frames built from the protocol.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <regex>
#include <string>
#include <vector>

#include "raw_peer.hpp"
#include "run_sim.hpp"
#include "support/sim_process.hpp"
#include "support/test_pki.hpp"
#include "tls_client.hpp"
#include "traced_sim.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;

// One PKI for the suite: a CA, the server, clients with and without roles,
// and the certificates a server must refuse.
struct Pki {
  // Two separate authorities: the second one signs just the stranger's certificate, which the
  // simulator must not accept. Both exist before the constructor body runs.
  std::unique_ptr<TestPki> ca = TestPki::make();
  std::unique_ptr<TestPki> other = TestPki::make();
  CertFiles server, op, viewer, anon, expired, early, stranger;
  // A constructor cannot use ASSERT, so a failure is left in the members and reaches the tests
  // through ok().
  Pki() {
    if (!ca || !other) return;
    server = ca->server("server", {"localhost", "127.0.0.1", "::1"});
    op = ca->client("op", "operator");
    viewer = ca->client("viewer", "viewer");
    anon = ca->client("anon");
    // The expired, early and stranger certificates all carry the operator role, so a refusal
    // cannot be put down to a missing role.
    expired = ca->client("expired", "operator", TestPki::Validity::expired);
    early = ca->client("early", "operator", TestPki::Validity::not_yet_valid);
    stranger = other->client("stranger", "operator");
  }
  bool ok() const { return server && op && viewer && anon && expired && early && stranger; }
};

// Runs each test once per TLS version; the parameter is the OpenSSL version constant that client()
// passes on. The simulator is started without a version setting, so the client side decides which
// one is spoken.
class SimTls : public ::testing::TestWithParam<int> {
 protected:
  // Certificates are made once for all tests and both versions, as the two parameters belong to
  // one suite. Tests must treat them as read-only.
  static void SetUpTestSuite() { pki_ = new Pki; }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so the tests use pki_ without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(pki_->ok()) << "the test certificates could not be made"; }

  // Reads pki_, so it can be called only between SetUpTestSuite and TearDownTestSuite.
  static std::vector<std::string> files() {
    return {"--ca", pki_->ca->ca_file(), "--cert", pki_->server.cert, "--key", pki_->server.key};
  }
  // The arguments in more follow the certificate files. Callers must check the result before
  // asking for a port.
  std::unique_ptr<SimProcess> start(std::vector<std::string> more = {}) {
    SimOptions o;
    o.extra = files();
    o.extra.insert(o.extra.end(), more.begin(), more.end());
    return SimProcess::tls(o);
  }
  // The client trusts the suite's own CA whatever certificate it presents. Empty CertFiles stand
  // for a client that offers none. On failure the result is null and error holds the text to
  // print.
  std::unique_ptr<TlsClient> client(std::uint16_t port, const CertFiles &who, std::string &error) {
    return TlsClient::connect(port, {pki_->ca->ca_file(), who.cert, who.key, GetParam()}, error);
  }

  static Pki *pki_;
};

Pki *SimTls::pki_ = nullptr;

// Builds a valid write request for one of the six writing functions. The values differ from what
// the tables hold at the addresses used here, so a write that was carried out can be seen.
Bytes write_pdu(std::uint8_t fc, std::uint16_t addr) {
  switch (fc) {
    // 0xFF00 is the protocol's code for switching a coil on.
    case 5: return pdu_u16(5, addr, 0xFF00);
    case 6: return pdu_u16(6, addr, 0x1234);
    // Three coils packed in one byte, lowest bit first: addr and addr + 2 on, addr + 1 off.
    case 15: return {15, std::uint8_t(addr >> 8), std::uint8_t(addr), 0, 3, 1, 0b101};
    case 16: return {16, std::uint8_t(addr >> 8), std::uint8_t(addr), 0, 1, 2, 0x43, 0x21};
    // Mask write: the AND mask 0 clears the whole register and the OR mask then sets 0xABCD, so
    // the result does not depend on the old value.
    case 22: return {22, std::uint8_t(addr >> 8), std::uint8_t(addr), 0x00, 0x00, 0xAB, 0xCD};
    default:  // 23: read one register, write one
      // The read and the write name the same register. The protocol has the write done first, so
      // the reply must already show 0x55AA.
      return {23, std::uint8_t(addr >> 8), std::uint8_t(addr), 0, 1,
              std::uint8_t(addr >> 8), std::uint8_t(addr), 0, 1, 2, 0x55, 0xAA};
  }
}

// The reply to write_pdu(fc, addr) carried out, from the protocol: 5, 6 and
// 22 echo the request, 15 and 16 give address and quantity, 23 the register
// it read after writing it.
Bytes write_reply(std::uint16_t tid, std::uint8_t fc, std::uint16_t addr) {
  // Addresses travel high byte first: 5015 is 0x1397, so hi is 0x13 and lo is 0x97.
  const auto hi = std::uint8_t(addr >> 8), lo = std::uint8_t(addr);
  switch (fc) {
    case 15: return mbap(tid, 1, {15, hi, lo, 0, 3});
    case 16: return mbap(tid, 1, {16, hi, lo, 0, 1});
    case 23: return mbap(tid, 1, {23, 2, 0x55, 0xAA});
    default: return mbap(tid, 1, write_pdu(fc, addr));
  }
}

TEST_P(SimTls, ServesMbapFramesInsideTheSession) {
  auto sim = start();
  ASSERT_TRUE(sim);
  std::string error;
  auto c = client(sim->port(), pki_->op, error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->version(), GetParam() == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
  ASSERT_TRUE(c->send(mbap(0x0102, 1, pdu_u16(3, 300, 3))));
  // 15 bytes are 7 of MBAP header, the function, the byte count and three registers of two bytes.
  EXPECT_EQ(hex(c->recv_n(15)), hex(holding_reply(0x0102, 300, 3)));
  // Two requests in one record, answered in order.
  Bytes two = mbap(3, 1, pdu_u16(6, 4000, 0xBEEF));
  // Reads the register that the first request writes, so 0xBEEF in the reply proves the order of
  // execution as well as the order of the answers.
  const Bytes read = mbap(4, 1, pdu_u16(3, 4000, 1));
  two.insert(two.end(), read.begin(), read.end());
  ASSERT_TRUE(c->send(two));
  EXPECT_EQ(hex(c->recv_n(12)), hex(mbap(3, 1, pdu_u16(6, 4000, 0xBEEF))));
  EXPECT_EQ(hex(c->recv_n(11)), hex(mbap(4, 1, {3, 2, 0xBE, 0xEF})));
  const Bytes id = mbap(5, 1, report_server_id_reply());
  ASSERT_TRUE(c->send(mbap(5, 1, {17})));
  EXPECT_EQ(hex(c->recv_n(id.size())), hex(id));
}

// Three sessions stay open side by side on one simulator, so the role has to be kept per
// connection. The refused clients go first and the operator then looks for traces of their writes.
TEST_P(SimTls, OnlyTheWriteRoleMayWrite) {
  auto sim = start({"--write-role", "operator"});
  ASSERT_TRUE(sim);
  std::string error;
  auto op = client(sim->port(), pki_->op, error);
  ASSERT_TRUE(op) << error;
  auto viewer = client(sim->port(), pki_->viewer, error);
  ASSERT_TRUE(viewer) << error;
  auto anon = client(sim->port(), pki_->anon, error);
  ASSERT_TRUE(anon) << error;

  // One counter runs across all three clients, so a reply meant for another request would show a
  // wrong transaction id.
  std::uint16_t tid = 1;
  for (std::uint8_t fc : {5, 6, 15, 16, 22, 23}) {
    SCOPED_TRACE(testing::Message() << "function " << int(fc));
    // Each function gets its own address, 5005 to 5023, so that an earlier write cannot hide or
    // fake the effect of a later one.
    const std::uint16_t addr = static_cast<std::uint16_t>(5000 + fc);
    for (TlsClient *refused : {viewer.get(), anon.get()}) {
      ASSERT_TRUE(refused->send(mbap(++tid, 1, write_pdu(fc, addr))));
      // The refusal is exception 1, illegal function: for function 5 the reply carries 0x85 and 1.
      EXPECT_EQ(hex(refused->recv_n(9)), hex(mbap(tid, 1, {std::uint8_t(fc | 0x80), 1})));
    }
    // Nothing was carried out: the table still holds what it held.
    const bool coils = fc == 5 || fc == 15;
    ASSERT_TRUE(op->send(mbap(++tid, 1, pdu_u16(coils ? 1 : 3, addr, 1))));
    // Coils start on where the address divides by 3. Both 5005 and 5015 do not, so they start off,
    // and a refused write that slipped through would have turned them on.
    const std::uint8_t coil = addr % 3 == 0 ? 1 : 0;
    // A single coil comes back in one data byte and a register in two, hence 10 or 11 bytes with
    // the header.
    EXPECT_EQ(hex(op->recv_n(coils ? 10 : 11)),
              hex(coils ? mbap(tid, 1, {1, 1, coil}) : holding_reply(tid, addr, 1)));
    // The write role writes.
    ASSERT_TRUE(op->send(mbap(++tid, 1, write_pdu(fc, addr))));
    const Bytes want = write_reply(tid, fc, addr);
    EXPECT_EQ(hex(op->recv_n(want.size())), hex(want));
  }
  // Reads stay open to every role.
  ASSERT_TRUE(anon->send(mbap(++tid, 1, pdu_u16(3, 6, 1))));
  EXPECT_EQ(hex(anon->recv_n(11)), hex(holding_reply(tid, 6, 1)));
}

TEST_P(SimTls, RefusesClientsWithoutAnAcceptableCertificate) {
  auto sim = start();
  ASSERT_TRUE(sim);
  struct Row {
    const char *what;
    CertFiles who;
  };
  const Row rows[] = {
      {"no certificate", {}},
      {"a certificate from another CA", pki_->stranger},
      {"an expired certificate", pki_->expired},
      {"a certificate not yet valid", pki_->early},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string error;
    auto c = client(sim->port(), r.who, error);
    // TLS 1.2 fails the handshake; under 1.3 the client has finished its
    // part when the server refuses, and learns it at its first read.
    if (!c) continue;
    // The result is not checked because the server may already have closed the session; the two
    // checks that follow decide.
    c->send(mbap(1, 1, pdu_u16(3, 0, 1)));
    EXPECT_TRUE(c->recv_n(11, 3s).empty());
    EXPECT_TRUE(c->ended()) << "the session stayed open";
  }
  // Plain Modbus TCP where a handshake belongs: closed, never answered.
  Fd plain = tcp_connect(sim->port());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(send_all(plain.get(), mbap(1, 1, pdu_u16(3, 0, 1))));
  // Checks that the simulator closes the connection within three seconds when the first bytes are
  // not a TLS handshake.
  EXPECT_TRUE(closed_within(plain.get(), 3s));

  // The server serves on after refusing them.
  std::string error;
  auto good = client(sim->port(), pki_->op, error);
  ASSERT_TRUE(good) << error;
  ASSERT_TRUE(good->send(mbap(9, 1, pdu_u16(4, 0, 1))));
  EXPECT_EQ(hex(good->recv_n(11)), hex(mbap(9, 1, {4, 2, 0xFF, 0xFF})));
}

TEST_P(SimTls, VerboseShowsEachClientsRole) {
  // TracedSim takes the whole command line, so the arguments that start() would add are put
  // together here.
  std::vector<std::string> args{"--tls", "0"};
  for (const std::string &f : files()) args.push_back(f);
  args.insert(args.end(), {"--write-role", "operator"});
  TracedSim sim(args);
  ASSERT_TRUE(sim.ready());
  const std::string v = GetParam() == TLS1_2_VERSION ? "TLSv1\\.2" : "TLSv1\\.3";
  // Matches a time with milliseconds and the peer's address; the port is left open since the
  // system picks it. The dots are escaped so that they match just dots.
  const std::string stamp = R"(^\d\d:\d\d:\d\d\.\d{3} TLS 127\.0\.0\.1:\d+ )";
  struct Row {
    const CertFiles *who;
    std::string line;
  };
  const Row rows[] = {
      {&pki_->op, stamp + v + R"(, role "operator", may write$)"},
      {&pki_->viewer, stamp + v + R"(, role "viewer", may not write$)"},
      {&pki_->anon, stamp + v + R"(, no role, may not write$)"},
  };
  for (const Row &r : rows) {
    std::string error;
    auto c = client(sim.port(), *r.who, error);
    ASSERT_TRUE(c) << error;
    // One line is taken per client. The session closes at the end of each pass, and a line printed
    // for that would be read as the next client's.
    const std::string line = sim.next();
    EXPECT_TRUE(std::regex_match(line, std::regex(r.line))) << line;
  }
  std::string error;
  auto none = client(sim.port(), {}, error);
  // Under TLS 1.3 the client can finish before it is refused, so it waits up to a second for the
  // server's answer.
  if (none) none->recv_n(1, 1s);
  const std::string line = sim.next();
  // Only the word certificate is required of the reason, leaving the rest of its wording open.
  EXPECT_TRUE(std::regex_match(line, std::regex(stamp + "handshake failed: .*certificate.*"))) << line;
}

INSTANTIATE_TEST_SUITE_P(Versions, SimTls, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const auto &info) { return info.param == TLS1_2_VERSION ? "tls12" : "tls13"; });

TEST(SimTlsStart, FilesItCannotUseAreNamedAtStart) {
  auto pki = TestPki::make();
  ASSERT_TRUE(pki);
  const CertFiles server = pki->server("server", {"127.0.0.1"});
  // Signed by the same CA and sound in itself, but its key belongs to another certificate, which
  // is what the --key row needs.
  const CertFiles other = pki->server("other", {"127.0.0.1"});
  ASSERT_TRUE(server && other);
  const std::string missing = pki->dir() + "/missing.pem";
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  // Each row breaks one thing. The third passes a key file as the certificate, and its expected
  // text stops after the file name, so the reason that follows is not compared.
  const Row rows[] = {
      {{"--ca", missing, "--cert", server.cert, "--key", server.key},
       "quorvex-sim: --ca " + missing + ": No such file or directory\n"},
      {{"--ca", pki->ca_file(), "--cert", server.cert, "--key", other.key},
       "quorvex-sim: --key " + other.key + ": does not match --cert\n"},
      {{"--ca", pki->ca_file(), "--cert", server.key, "--key", server.key}, "quorvex-sim: --cert " + server.key + ": "},
      {{"--ca", pki->ca_file(), "--cert", server.cert}, "quorvex-sim: --tls needs --ca, --cert and --key (try --help)\n"},
  };
  for (const Row &r : rows) {
    std::vector<std::string> args{"--tls", "0"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const SimRun run = run_sim("", args);
    EXPECT_NE(run.status, 0) << r.says;
    // Compares just the start of the output, as long as the expected text. Shorter output simply
    // compares unequal.
    EXPECT_EQ(run.output.substr(0, r.says.size()), r.says);
  }
  // With --tcp the option has no role to act on, so it must be rejected as a usage error with
  // status 2 and exactly this message.
  const SimRun misplaced = run_sim("", {"--tcp", "0", "--write-role", "operator"});
  EXPECT_EQ(misplaced.status, 2);
  EXPECT_EQ(misplaced.output, "quorvex-sim: --write-role goes with --tls (try --help)\n");
}

}  // namespace
}  // namespace qvx::test
