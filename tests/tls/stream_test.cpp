// Records after the handshake: each receive ends by its deadline however the
// bytes come, the two ways a stream can end are told apart, a renegotiation
// is refused, and nothing is allocated once the session has carried its
// first exchange.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "support/fault_server.hpp"
#include "tls_rig.hpp"

namespace qvx::test {
namespace {

// OpenSSL's heap blocks, counted from before its first use: those this
// thread took, and those alive in the process.
constinit thread_local std::uint64_t g_taken = 0;
std::atomic<std::int64_t> g_alive{0};
void *count_malloc(std::size_t n, const char *, int) {
  ++g_taken;
  void *p = std::malloc(n);
  if (p) ++g_alive;
  return p;
}
void *count_realloc(void *p, std::size_t n, const char *, int) {
  ++g_taken;
  void *q = std::realloc(p, n);
  if (!p && q) ++g_alive;
  return q;
}
void count_free(void *p, const char *, int) {
  if (p) --g_alive;
  std::free(p);
}
const bool g_counting = CRYPTO_set_mem_functions(count_malloc, count_realloc, count_free) == 1;

// Receives until `n` bytes are in or a receive ends otherwise.
std::string receive(platform::TlsSession &s, std::size_t n, std::uint32_t ms, platform::TlsEnd *end = nullptr) {
  std::string got;
  const platform::TlsWait w = wait_ms(ms);
  platform::TlsEnd e = platform::TlsEnd::Data;
  while (got.size() < n && e == platform::TlsEnd::Data) {
    std::uint8_t buf[256];
    const platform::TlsRead r = platform::tls_recv(s, buf, std::min(sizeof buf, n - got.size()), w);
    got.append(reinterpret_cast<const char *>(buf), r.got);
    e = r.end;
  }
  if (end) *end = e;
  return got;
}

// One receive with a wait of `ms`, and how long it took.
struct Timed {
  platform::TlsRead r;
  std::int64_t took;
};
Timed timed_recv(platform::TlsSession &s, std::uint32_t ms) {
  std::uint8_t buf[64];
  const std::int64_t start = mono_ms();
  const platform::TlsRead r = platform::tls_recv(s, buf, sizeof buf, wait_ms(ms));
  return {r, mono_ms() - start};
}

bool send(platform::TlsSession &s, const std::string &bytes, std::uint32_t ms = 2000) {
  return platform::tls_send(s, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), wait_ms(ms)) ==
         platform::TlsEnd::Data;
}

TEST(TlsStream, EchoThroughSocatOnBothVersions) {
  for (const char *version : {"TLS1.2", "TLS1.3"}) {
    SCOPED_TRACE(version);
    ToolPeer peer = socat_tls(std::string(",min-version=") + version + ",max-version=" + version, "PIPE");
    ASSERT_NE(peer.port, 0);
    Client c;
    ASSERT_TRUE(open_client(c, "localhost", peer.port)) << text(c.s);
    for (const std::string msg : {"\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0a", "second"}) {
      ASSERT_TRUE(send(c.s, msg));
      EXPECT_EQ(receive(c.s, msg.size(), 2000), msg);
    }
  }
}

TEST(TlsStream, ATimeOutKeepsTheSession) {
  TlsServer server({}, [](TlsPeerConn &p) {
    if (p.read(4, 3000) != "ping") return;
    ::usleep(600 * 1000);
    SSL_write(p.ssl, "pong", 4);
    p.read(1, 3000);  // until the client closes
  });
  Client c;
  ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  ASSERT_TRUE(send(c.s, "ping"));
  const Timed t = timed_recv(c.s, 200);
  EXPECT_EQ(t.r.end, platform::TlsEnd::Timeout);
  EXPECT_GE(t.took, 190);
  EXPECT_LT(t.took, 500);
  // Nothing there now: a receive that may not wait says so at once.
  std::uint8_t buf[8];
  EXPECT_EQ(platform::tls_recv(c.s, buf, sizeof buf, {}).end, platform::TlsEnd::Timeout);
  EXPECT_EQ(receive(c.s, 4, 3000), "pong");
}

// One record sent a byte at a time, slower than the receive's limit: the
// receive ends at its deadline, not a socket limit after the last byte, and
// the part of the record already in is kept for the next receive.
TEST(TlsStream, ADribbledRecordEndsTheReceiveAtItsDeadline) {
  const std::string reply(40, 'r');
  TlsServer server({}, [&](TlsPeerConn &p) {
    if (p.read(1, 3000).empty()) return;
    BIO *mem = BIO_new(BIO_s_mem());
    SSL_set0_wbio(p.ssl, mem);  // the record goes to memory, and from there a byte at a time
    SSL_write(p.ssl, reply.data(), static_cast<int>(reply.size()));
    char *bytes = nullptr;
    const long n = BIO_get_mem_data(mem, &bytes);
    for (long i = 0; i < n; ++i) {
      if (::send(p.fd, bytes + i, 1, MSG_NOSIGNAL) != 1) return;
      ::usleep(25 * 1000);
    }
    ::usleep(200 * 1000);
  });
  Client c;
  ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  ASSERT_TRUE(send(c.s, "?"));
  const Timed t = timed_recv(c.s, 300);
  EXPECT_EQ(t.r.end, platform::TlsEnd::Timeout);
  EXPECT_LT(t.took, 600) << "a receive must not outlast its deadline while bytes trickle in";
  EXPECT_EQ(receive(c.s, reply.size(), 5000), reply);
}

TEST(TlsStream, TheEndsOfAStreamAreToldApart) {
  struct End {
    const char *name;
    std::function<void(TlsPeerConn &)> close;
    platform::TlsEnd end;
    const char *error;
  };
  const End cases[] = {
      {"close_notify", [](TlsPeerConn &p) { SSL_shutdown(p.ssl); }, platform::TlsEnd::Closed, ""},
      {"end of stream without close_notify", [](TlsPeerConn &p) { ::shutdown(p.fd, SHUT_WR); },
       platform::TlsEnd::Truncated, "stream truncated"},
      {"reset", [](TlsPeerConn &p) { p.reset(); }, platform::TlsEnd::Broken, "connection failed"},
  };
  for (const End &e : cases) {
    SCOPED_TRACE(e.name);
    TlsServer server({}, [&](TlsPeerConn &p) {
      if (p.read(1, 3000).empty()) return;
      SSL_write(p.ssl, "abc", 3);
      ::usleep(100 * 1000);
      e.close(p);
      if (p.fd >= 0) p.read(1, 1000);
    });
    Client c;
    ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
    ASSERT_TRUE(send(c.s, "?"));
    platform::TlsEnd end{};
    EXPECT_EQ(receive(c.s, 3, 2000, &end), "abc");
    EXPECT_EQ(receive(c.s, 1, 2000, &end), "");
    EXPECT_EQ(end, e.end);
    EXPECT_STREQ(c.s.error, e.error);
  }
}

TEST(TlsStream, CloseSendsCloseNotify) {
  std::atomic<int> seen{-1};
  TlsServer server({}, [&](TlsPeerConn &p) {
    char b;
    const int r = SSL_read(p.ssl, &b, 1);
    seen = SSL_get_error(p.ssl, r);
  });
  {
    Client c;
    ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  }
  server.handshake_ok();
  EXPECT_EQ(seen.load(), SSL_ERROR_ZERO_RETURN);
}

// Renegotiation is refused: the server's request never gets a second hello.
TEST(TlsStream, ARenegotiationRequestIsRefused) {
  std::atomic<int> hellos{0};
  TlsServer server({.max_version = TLS1_2_VERSION}, [&](TlsPeerConn &p) {
    SSL_set_msg_callback_arg(p.ssl, &hellos);
    SSL_set_msg_callback(p.ssl, [](int write_p, int, int type, const void *buf, std::size_t len, SSL *, void *arg) {
      if (!write_p && type == SSL3_RT_HANDSHAKE && len > 0 && static_cast<const std::uint8_t *>(buf)[0] == 1)
        ++*static_cast<std::atomic<int> *>(arg);
    });
    if (p.read(1, 3000).empty()) return;
    SSL_renegotiate(p.ssl);
    SSL_do_handshake(p.ssl);
    SSL_write(p.ssl, "after", 5);
    p.read(5, 1500);
  });
  Client c;
  ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  ASSERT_TRUE(send(c.s, "?"));
  // The data after the request still comes; the server, refused, then gives
  // up on the session, and the client says why.
  EXPECT_EQ(receive(c.s, 5, 1500), "after");
  EXPECT_TRUE(send(c.s, "again"));
  platform::TlsEnd end{};
  EXPECT_EQ(receive(c.s, 1, 1500, &end), "");
  EXPECT_EQ(end, platform::TlsEnd::Failed);
  EXPECT_STREQ(c.s.error, "renegotiation refused");
  EXPECT_TRUE(server.handshake_ok());
  EXPECT_EQ(hellos.load(), 0) << "the client answered the request with a hello";
}

TEST(TlsStream, ASendToAPeerThatReadsNothingEndsAtItsDeadline) {
  TlsServer server({}, [](TlsPeerConn &) { ::usleep(1500 * 1000); });
  Client c;
  ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  const std::string big(8 << 20, 'x');
  const std::int64_t start = mono_ms();
  EXPECT_FALSE(send(c.s, big, 400));
  const std::int64_t took = mono_ms() - start;
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 1200);
}

// A send to a peer that has gone fails; it never raises SIGPIPE, whose
// default action would end this test program.
TEST(TlsStream, ASendToAPeerThatHasGoneFailsQuietly) {
  TlsServer server({}, [](TlsPeerConn &p) { p.reset(); });
  Client c;
  ASSERT_TRUE(open_client(c, "127.0.0.1", server.port())) << text(c.s);
  server.handshake_ok();
  ::usleep(50 * 1000);
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) failed = !send(c.s, std::string(1000, 'x'));
  EXPECT_TRUE(failed);
}

// OpenSSL 3.0's record layer takes a small block for each record it builds
// or opens and frees it again: an exchange keeps nothing, however many run.
TEST(TlsStream, ExchangesKeepNoMemory) {
  ASSERT_TRUE(g_counting);
  ToolPeer peer = socat_tls("", "PIPE");
  ASSERT_NE(peer.port, 0);
  Client c;
  ASSERT_TRUE(open_client(c, "localhost", peer.port)) << text(c.s);
  const std::string request("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0a", 12);
  const auto exchange = [&] {
    ASSERT_TRUE(send(c.s, request));
    ASSERT_EQ(receive(c.s, request.size(), 2000), request);
  };
  exchange();
  const std::int64_t alive = g_alive.load();
  const std::uint64_t taken = g_taken;
  constexpr int kExchanges = 200;
  for (int i = 0; i < kExchanges; ++i) exchange();
  EXPECT_EQ(g_alive.load(), alive);
  std::printf("OpenSSL blocks per exchange after the first: %.1f\n",
              static_cast<double>(g_taken - taken) / kExchanges);
}

}  // namespace
}  // namespace qvx::test
