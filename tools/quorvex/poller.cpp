#include "poller.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qvx::cli {
namespace {

// The TCP link waits two seconds for a reply; a failure this late is a
// time-out, an earlier one a reply that was judged (or a broken link).
constexpr std::chrono::milliseconds kSlowFailure{1500};

}  // namespace

bool Poller::ensure_connected() {
  if (connected_) return true;
  if (connect_link(q_, o_)) {
    connected_ = true;
    input_ = false;  // a connect puts reads back to holding registers
    q_.TransTwoRegs(o_.other_word_order ? 0 : 1);
  }
  return connected_;
}

void Poller::disconnect() {
  q_.Disconnect();
  connected_ = false;
}

// Time the reply needs on the wire, so the collecting call finds it whole
// instead of running into the serial read's total time-out.
std::uint32_t Poller::settle_ms() const {
  switch (o_.mode) {
    case Mode::Tcp: return 2;
    case Mode::Usb: return 0;  // the sending call did the whole USB read
    case Mode::Rtu: {
      const std::uint32_t bytes = 8 + 5 + 2 * std::max<std::uint32_t>(2, o_.words());
      return (bytes * 10 * 1000 + o_.baud - 1) / o_.baud + 5;
    }
  }
  return 2;
}

Poller::Try Poller::request() {
  const auto n = static_cast<std::uint16_t>(o_.words());
  // Every poll begins in the sending phase, so anything but 0 is the link test failing.
  if (q_.RefreshRead(o_.unit, o_.start, n) != 0) return Try::NotSent;
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms()));
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint16_t r = q_.RefreshRead(o_.unit, o_.start, n);
  if (r == 2) return Try::Answered;
  return std::chrono::steady_clock::now() - t0 >= kSlowFailure ? Try::NoReply : Try::QuickFail;
}

PollResult Poller::poll() {
  if (!ensure_connected()) return {PollOutcome::NotConnected, false};
  PollResult res{PollOutcome::Answered, false};
  switch (request()) {
    case Try::Answered: return res;
    case Try::NotSent: res.outcome = PollOutcome::LinkLost; break;
    case Try::NoReply: res.outcome = PollOutcome::NoReply; break;
    case Try::QuickFail: {
      // Refused: the library now reads the other table and is back to
      // sending, so this request is that table's turn. Not sent: the link
      // went down.
      const Try again = request();
      if (again == Try::NotSent) {
        res.outcome = PollOutcome::LinkLost;
        break;
      }
      if (o_.mode != Mode::Usb) input_ = !input_;
      if (again == Try::Answered) return {PollOutcome::Answered, o_.mode != Mode::Usb};
      if (again == Try::QuickFail) {
        if (o_.mode != Mode::Usb) input_ = !input_;  // refused again: back where it began
        return {PollOutcome::Refused, false};
      }
      res.outcome = PollOutcome::NoReply;
      break;
    }
  }
  // Lost link or a read left waiting for its reply: start afresh next poll.
  disconnect();
  return res;
}

}  // namespace qvx::cli
