/*
 * Plays the devices of a test in memory, with real delays. A read takes two calls: the first logs
 * the request, fixes when its reply is due and returns 0; the second collects the outcome, 1 for a
 * failure or 2 for data, which take() then copies out. Between the two, wait_any() sleeps until
 * the earliest reply is due. Registers and logs belong to the bus and are guarded by its mutex,
 * while the state of a request in flight belongs to its line.
 */
#include "fake_bus.hpp"

#include <algorithm>
#include <thread>

namespace qvx::gw::test {
namespace {

using Clock = std::chrono::steady_clock;

class FakeLine final : public Line {
 public:
  explicit FakeLine(FakeBus &bus) : bus_(bus) {}

  bool connect(const LinkUrl &link) override {
    std::lock_guard lock(bus_.mu);
    key_ = link.key();
    echo_ = link.echo;
    // The map makes a device on first use, so a link the test never set up connects and answers
    // with zeros.
    connected_ = !bus_.devices[key_].refuse_connect;
    reason_ = connected_ ? Reason::Ok : Reason::NotFound;
    return connected_;
  }
  void disconnect() override { connected_ = false; outstanding_ = false; }
  void set_reply_timeout(std::uint16_t ms) override { limit_ms_ = ms ? ms : 2000; }

  std::uint16_t read(Table table, std::uint8_t unit, std::uint16_t start, std::uint16_t count) override {
    std::lock_guard lock(bus_.mu);
    exception_ = 0;
    if (!connected_) {
      reason_ = Reason::NoLink;
      return 1;
    }
    if (!outstanding_) {
      bus_.log.push_back({key_, table, unit, start, count, Clock::now()});
      const FakeDevice &d = bus_.devices[key_];
      outstanding_ = true;
      table_ = table, start_ = start, count_ = count;
      // Silence is fixed when the request goes out; a test that changes it meanwhile affects the
      // next request. A silent device's outcome is due at the reply limit, not after its delay.
      silent_ = d.silent;
      ready_at_ = Clock::now() + std::chrono::milliseconds(d.silent ? limit_ms_ : d.delay_ms);
      reason_ = Reason::Ok;
      return 0;
    }
    // Cleared before the checks, so that every outcome, failures included, frees the line for a
    // new request.
    outstanding_ = false;
    if (table != table_ || start != start_ || count != count_) bus_.overlapped_ = true;
    if (Clock::now() < ready_at_) bus_.overlapped_ = true;  // collected before the bus said so
    if (silent_) {
      reason_ = Reason::Timeout;
      return 1;
    }
    const FakeDevice &d = bus_.devices[key_];
    // Reached by refused reads too, since an exception is also an answer. A declared echo is not
    // zero and is kept.
    if (echo_ == 0 && d.replies_show_echo) echo_ = 2;  // an answer shows the line clean
    if (table == Table::Holding)
      for (unsigned a = start; a < unsigned{start} + count; ++a)
        if (d.holes.count(a)) {
          reason_ = Reason::Exception;
          exception_ = 2;
          return 1;
        }
    const auto &src = table == Table::Holding ? d.holding : table == Table::Input ? d.input
                      : table == Table::Coils ? d.coils : d.discrete;
    // Copied when the reply is collected, so a value changed while the request was out is already
    // seen. start + count must not pass 65536.
    image_.assign(src.begin() + start, src.begin() + start + count);
    reason_ = Reason::Ok;
    return 2;
  }

  void take(Table, std::uint16_t, std::span<std::uint16_t> out) override {
    std::copy_n(image_.begin(), std::min(out.size(), image_.size()), out.begin());
  }

  std::uint16_t write_registers(std::uint8_t unit, std::uint16_t start, std::span<const std::uint16_t> words,
                                bool) override {
    return write(unit, start, std::vector<std::uint16_t>(words.begin(), words.end()), false);
  }
  std::uint16_t write_coil(std::uint8_t unit, std::uint16_t n, bool on) override {
    return write(unit, n, {static_cast<std::uint16_t>(on)}, true);
  }
  Reason reason() override { return reason_; }
  std::uint8_t exception() override { return exception_; }
  std::string connect_failure() override { return {}; }
  std::string tls_failure() override { return {}; }
  std::uint8_t line_echo() override { return echo_; }

  bool outstanding() const { return outstanding_; }
  Clock::time_point ready_at() const { return ready_at_; }

 private:
  // Done in one call, without a delay: 0 with no connection, 1 for a silent device, 2 when stored.
  // Only stored writes are logged, and later reads return them.
  std::uint16_t write(unsigned unit, unsigned start, std::vector<std::uint16_t> words, bool coil) {
    std::lock_guard lock(bus_.mu);
    if (!connected_) {
      reason_ = Reason::NoLink;
      return 0;
    }
    FakeDevice &d = bus_.devices[key_];
    if (d.silent) {
      reason_ = Reason::Timeout;
      return 1;
    }
    bus_.write_log.push_back({key_, unit, start, words, coil, Clock::now()});
    auto &dst = coil ? d.coils : d.holding;
    std::copy(words.begin(), words.end(), dst.begin() + start);
    reason_ = Reason::Ok;
    return 2;
  }

  FakeBus &bus_;
  std::string key_;
  bool connected_ = false;
  bool outstanding_ = false;
  bool silent_ = false;
  Table table_ = Table::Holding;
  std::uint16_t start_ = 0, count_ = 0;
  unsigned limit_ms_ = 2000;
  Clock::time_point ready_at_{};
  std::vector<std::uint16_t> image_;
  Reason reason_ = Reason::NoLink;
  std::uint8_t exception_ = 0;
  std::uint8_t echo_ = 0;
};

}  // namespace

// The reference stays valid, as map entries do not move, but the lock ends with the call: once a
// loop is running, changes need `mu` held.
FakeDevice &FakeBus::device(const std::string &link_key) {
  std::lock_guard lock(mu);
  return devices[link_key];
}

std::unique_ptr<Line> FakeBus::make_line() { return std::make_unique<FakeLine>(*this); }

// Returns the index of the line whose reply is due first, -1 when none is due within the timeout,
// and -2 when no line has a request out. On a tie the lower index wins. The lines must come from
// this bus's make_line(), as the cast is unchecked.
std::int32_t FakeBus::wait_any(Line *const *lines, std::uint16_t n, std::uint32_t timeout_ms) {
  std::int32_t best = -2;
  Clock::time_point best_at{};
  for (std::uint16_t i = 0; i < n; ++i) {
    const auto *l = static_cast<const FakeLine *>(lines[i]);
    if (!l->outstanding()) continue;
    if (best < 0 || l->ready_at() < best_at) best = i, best_at = l->ready_at();
  }
  if (best < 0) return -2;
  const auto limit = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (best_at > limit) {
    std::this_thread::sleep_until(limit);
    return -1;
  }
  std::this_thread::sleep_until(best_at);
  return best;
}

std::vector<LoggedRequest> FakeBus::requests() const {
  std::lock_guard lock(mu);
  return log;
}

std::vector<LoggedWrite> FakeBus::writes() const {
  std::lock_guard lock(mu);
  return write_log;
}

}  // namespace qvx::gw::test
