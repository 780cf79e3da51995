// A fresh master state with a patterned register image, and the checks the
// tests of the links by host name make: what a poll returned, and that the
// image is the one before with exactly the right registers changed.
#pragma once

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "peer.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {

// What the image holds before the device is asked: unlike either table.
inline std::uint16_t pattern(std::uint32_t a) { return static_cast<std::uint16_t>(0xA5A5 ^ (a * 3)); }

inline std::vector<std::uint16_t> holding_block(std::uint16_t start, std::uint16_t count) {
  std::vector<std::uint16_t> v;
  for (std::uint32_t a = start; a < std::uint32_t{start} + count; ++a) v.push_back(holding(a));
  return v;
}

// The family of the first address the resolver gives for `localhost`: the
// one a datagram link takes.
inline Family first_localhost_family() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo("localhost", "502", &hints, &found) != 0) return Family::V4;
  const Family f = found->ai_family == AF_INET6 ? Family::V6 : Family::V4;
  ::freeaddrinfo(found);
  return f;
}

// The family a test host names: its literal's, or localhost's first.
inline Family family_of(const std::string &host) {
  return host == "::1" ? Family::V6 : host == "127.0.0.1" ? Family::V4 : first_localhost_family();
}

template <class F>
std::int64_t took_ms(F &&f) {
  const std::int64_t t0 = mono_ms();
  f();
  return mono_ms() - t0;
}

class NetTest : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    for (std::uint32_t a = 0; a < kImageWords; ++a) MBRegsArea[a] = pattern(a);
    before_.assign(MBRegsArea, MBRegsArea + kImageWords);
  }

  // The sending call (it must send: 0), then the collecting call's result.
  std::uint16_t poll(std::uint16_t start, std::uint16_t count, std::uint16_t adr = 1) {
    EXPECT_EQ(q.RefreshRead(adr, start, count), 0) << "the sending call";
    return q.RefreshRead(adr, start, count);
  }

  // The image is the one before with `values` at `start` and nothing else
  // changed; it then becomes the image before.
  void expect_image(std::uint16_t start, const std::vector<std::uint16_t> &values) {
    std::vector<std::uint16_t> want = before_;
    std::copy(values.begin(), values.end(), want.begin() + start);
    std::size_t wrong = 0;
    for (std::size_t a = 0; a < kImageWords; ++a) {
      if (MBRegsArea[a] == want[a]) continue;
      if (++wrong <= 4) ADD_FAILURE() << "image word " << a << " is " << MBRegsArea[a] << ", not " << want[a];
    }
    EXPECT_EQ(wrong, 0u);
    before_.assign(MBRegsArea, MBRegsArea + kImageWords);
  }
  void expect_image_unchanged() { expect_image(0, {}); }

  QuorvexNET::Quorvex q;
  std::vector<std::uint16_t> before_;
};

}  // namespace qvx::test
