/*
 * Fills the master's register image with a known pattern, puts one device behind the chosen link,
 * and compares the whole image after each exchange with a copy kept here. start must come before
 * polling or reconnecting, as it creates the device and sets link_, which reconnect reads to
 * choose the connect call. A poll passes through settle between its two master calls, so the
 * collecting call finds the request already at the device. Each image check rolls the kept copy
 * forward, so checks build on one another in order.
 */
#include "integrity/link_fixture.hpp"

#include <sstream>

namespace qvx::test {

namespace {

// Addresses 0 to 65534; register 65535 is neither filled nor compared.
constexpr std::uint32_t kImageWords = 65535;

}  // namespace

std::vector<std::uint16_t> holding_block(std::uint16_t start, std::uint16_t count) {
  std::vector<std::uint16_t> v(count);
  for (std::uint32_t i = 0; i < count; ++i) v[i] = holding(start + i);
  return v;
}

std::vector<std::uint16_t> input_block(std::uint16_t start, std::uint16_t count) {
  std::vector<std::uint16_t> v(count);
  for (std::uint32_t i = 0; i < count; ++i) v[i] = input_reg(start + i);
  return v;
}

std::vector<std::uint16_t> table_block(std::uint8_t fc, std::uint16_t start, std::uint16_t count) {
  return fc == 4 ? input_block(start, count) : holding_block(start, count);
}

void LinkRig::SetUp() {
  FreshState::SetUp();
  before_.resize(kImageWords);
  for (std::uint32_t a = 0; a < kImageWords; ++a) {
    before_[a] = pattern(a);
    q.SetReg(static_cast<std::uint16_t>(a), before_[a]);
  }
}

// Refills from before_, not from pattern, so the new master matches whatever the next image check
// expects.
void LinkRig::use_own_master() {
  q.use_own();
  for (std::uint32_t a = 0; a < kImageWords; ++a) q.SetReg(static_cast<std::uint16_t>(a), before_[a]);
}

void LinkRig::TearDown() {
  q.Disconnect();
  FreshState::TearDown();  // closes the link before the devices go
#if QUORVEX_TEST_TLS
  front_ = {};
#endif
  // Each device goes before what it stands on: the RTU device has the pair's far end open, so
  // pair_ goes last.
  tcp_.reset();
  udp_.reset();
  rtu_.reset();
  pair_.reset();
}

// A failed assertion or the TLS skip returns from this function only; the calling test body runs
// on unless it checks.
void LinkRig::start(Link link, Script script) {
  link_ = link;
  if (link == Link::Tcp || link == Link::RtuOverTcp) {
    tcp_ = std::make_unique<TcpDevice>(std::move(script), 60000, link);
    ASSERT_NE(tcp_->port(), 0);
  } else if (link == Link::Tls) {
#if QUORVEX_TEST_TLS
    tcp_ = std::make_unique<TcpDevice>(std::move(script), 60000, Link::Tcp);
    ASSERT_NE(tcp_->port(), 0);
    front_ = tls_front(tcp_->port());
    ASSERT_NE(front_.port, 0);
#else
    GTEST_SKIP() << "TLS is not built in";
#endif
  } else if (link == Link::Udp) {
    udp_ = std::make_unique<UdpDevice>(std::move(script));
    ASSERT_NE(udp_->port(), 0);
  } else {
    pair_ = PtyPair::open();
    ASSERT_NE(pair_, nullptr);
    rtu_ = std::make_unique<RtuDevice>(pair_->b(), std::move(script));
    ASSERT_TRUE(rtu_->ok());
  }
  reconnect();
}

void LinkRig::reconnect() {
  if (link_ == Link::Tcp) {
    ASSERT_EQ(q.ConnectIP("127.0.0.1", tcp_->port()), 1);
  } else if (link_ == Link::RtuOverTcp) {
    ASSERT_EQ(q.ConnectRtuOverTcp("127.0.0.1", tcp_->port()), 1);
  } else if (link_ == Link::Udp) {
    ASSERT_EQ(q.ConnectUDP("127.0.0.1", udp_->port()), 1);
  } else if (link_ == Link::Tls) {
#if QUORVEX_TEST_TLS
    ASSERT_EQ(q.ConnectTLS("localhost", front_.port, cert("ca").c_str(), cert("client").c_str(),
                           key("client").c_str()),
              1)
        << q.LastTlsError();
#endif
  } else {
    ASSERT_EQ(q.ConnectPortPath(pair_->a().c_str(), 19200), 1);
  }
}

Device &LinkRig::device() {
  if (tcp_) return *tcp_;
  if (udp_) return *udp_;
  return *rtu_;
}

std::uint16_t LinkRig::poll(std::uint16_t start, std::uint16_t count, std::uint16_t adr) {
  // Both counters are read before sending, because the device thread may take the request and
  // answer before RefreshRead returns.
  const std::size_t asked = device().request_count();
  const std::size_t bytes = device().bytes_sent();
  const std::uint16_t sent = q.RefreshRead(adr, start, count);
  EXPECT_EQ(sent, 0) << "the sending call";
  if (sent != 0) return kNotSent;
  settle(asked, bytes);
  return q.RefreshRead(adr, start, count);
}

void LinkRig::settle(std::size_t asked, std::size_t bytes) {
  // A serial read ends on short time-outs: the answer must be queued before
  // the collecting call, however slowly the device thread runs. A TCP
  // collecting call waits for it itself.
  if (!eventually([&] { return device().request_count() > asked; }, 5000)) {
    ADD_FAILURE() << "no request reached the device";
    return;
  }
  if (!pair_) return;  // a network collecting call waits for the reply itself
  // Compares answers with the earlier request count, so it relies on every earlier request having
  // been counted as answered. With asked at 3, the fourth answer ends the wait.
  EXPECT_TRUE(eventually([&] { return device().answered() > asked; }, 8000)) << "the device did not answer";
  EXPECT_TRUE(pair_->wait_queued_at_a(device().bytes_sent() - bytes, 5000)) << "the answer did not arrive";
}

std::uint16_t LinkRig::read_until_stored(std::uint16_t start, std::uint16_t count, int calls) {
  // Starts at 1, so with no calls allowed the result is still not a stored read.
  std::uint16_t r = 1;
  for (int i = 0; i < calls && r != 2; ++i) r = q.RefreshRead(1, start, count);
  return r;
}

void LinkRig::expect_image(std::uint16_t start, const std::vector<std::uint16_t> &values) {
  std::vector<std::uint16_t> want = before_;
  for (std::size_t i = 0; i < values.size() && start + i < kImageWords; ++i) want[start + i] = values[i];
  std::ostringstream diff;
  int shown = 0;
  for (std::uint32_t a = 0; a < kImageWords; ++a) {
    const std::uint16_t got = q.GetReg(static_cast<std::uint16_t>(a));
    // shown counts every differing word, but only the first six are printed.
    if (got != want[a] && shown++ < 6)
      diff << " [" << a << "] is 0x" << std::hex << got << " not 0x" << want[a] << std::dec;
  }
  EXPECT_EQ(shown, 0) << "image words differ:" << diff.str();
  // Moves on to the wanted image even after a mismatch, so a wrong word left in the master is
  // reported again by the next check.
  before_ = want;
}

void LinkRig::expect_poll_stores(std::uint16_t start, std::uint16_t count, std::uint8_t fc) {
  EXPECT_EQ(poll(start, count), 2) << "the next poll";
  EXPECT_EQ(last_fc(), fc) << "function code of the next request";
  // A poll of one register is expected to store two: at 100, both 0x12BC and 0x12C3 from the
  // holding table. fc is only checked, since poll has no way to request it.
  expect_image(start, table_block(fc, start, count == 1 ? 2 : count));
}

std::uint8_t LinkRig::last_fc() {
  const std::vector<Request> r = device().requests();
  return r.empty() ? 0 : r.back().fc;
}

}  // namespace qvx::test
