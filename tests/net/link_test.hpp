// What the tests of RTU over TCP and of UDP share: a scripted peer on the
// link, a poll that must store the table its request asked for, and rows of
// answers to a read or a write with the checks every row gets.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "net_fixture.hpp"
#include "ways.hpp"

namespace qvx::test {

inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Answer at_once(Bytes b) { return {{0, std::move(b)}}; }

// The answer to a read of 10 holding registers at 100 from unit 1.
struct ReadRow {
  const char *name;
  std::function<Answer(const Bytes &request)> answer;  // to the first request
  std::uint16_t result;
  int min_ms, max_ms;  // how long the collecting call takes
};

// The answer to WriteReg(1, 7, 0xBEEF).
struct WriteRow {
  const char *name;
  std::function<Answer(const Bytes &request)> answer;
  std::uint16_t result;
};

inline void PrintTo(const ReadRow &r, std::ostream *os) { *os << r.name; }
inline void PrintTo(const WriteRow &r, std::ostream *os) { *os << r.name; }

class LinkTest : public NetTest {
 protected:
  static constexpr std::uint16_t kStart = 100;
  static constexpr std::uint16_t kCount = 10;

  explicit LinkTest(const Way &way) : way_(way) {}

  // Starts the peer with `script` (the proper answer by default) and connects.
  void start(Script script = {}, Family f = Family::V4);
  // The request opened in the link's framing, and the proper answer to it.
  Request open(const Bytes &request) const;
  Bytes proper_answer(const Bytes &request) const;
  // A poll of `count` registers at `start` stores the table the request asked.
  void expect_poll_stores(std::uint16_t start, std::uint16_t count);

  // The first request gets the row's answer, every later one the proper one:
  // the call ends as the row says, stores nothing unless it succeeds, leaves
  // the read cycle ready to send, and the polls after it work.
  void check_read_row(const ReadRow &row);
  // The write gives the row's result and the next write succeeds.
  void check_write_row(const WriteRow &row);

  const Way &way_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace qvx::test
