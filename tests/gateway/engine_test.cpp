// The poll loop against the scripted bus: scheduling, the growing retry of a
// failing device, qualities and availability, lines shared by devices, and
// writes asked for by topic.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "config.hpp"
#include "engine.hpp"
#include "fake_bus.hpp"

namespace qvx::gw {
namespace {

using namespace std::chrono_literals;
using test::FakeBus;

// The engine's thread calls put() while the test's thread reads, so both sides take the mutex.
// Readers get a copy of the list and can walk it without holding up the loop.
class CaptureSink final : public Sink {
 public:
  void put(Message m) override {
    std::lock_guard lock(mu_);
    msgs_.push_back(std::move(m));
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mu_);
    return msgs_;
  }
  // The payloads sent to `topic`, in order.
  std::vector<std::string> on(const std::string &topic) const {
    std::vector<std::string> out;
    // messages() takes the lock and returns a copy, so this function must not lock mu_ itself: a
    // std::mutex can't be taken twice by one thread.
    for (const Message &m : messages())
      if (m.topic == topic) out.push_back(m.payload);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Message> msgs_;
};

Config load(const std::string &text) {
  const LoadResult r = load_config_text(text, "t.toml");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : format_error("t.toml", r.errors[0]));
  return *r.config;
}

// `extra` goes in front of the points because of TOML's scoping: a key written after a
// [[device.point]] header would belong to that point and not to the device.
std::string device(const std::string &name, const std::string &link, const std::string &extra = "",
                   const std::string &points = "[[device.point]]\nname = \"v\"\naddress = 0\n") {
  return "[[device]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\n" + extra + "\n" + points;
}

// Runs the loop on a thread of its own until stopped.
class Running {
 public:
  // The device pointers are taken from config_, this object's own copy, so they stay valid for as
  // long as the engine does, whatever becomes of the caller's Config. The thread starts last, once
  // engine_ is set. The bus and the sink have to outlive this object; the tests declare them
  // before it, so they are destroyed after the join.
  Running(const Config &c, FakeBus &bus, CaptureSink &sink) : config_(c) {
    std::vector<const Device *> devs;
    for (const Device &d : config_.devices) devs.push_back(&d);
    engine_ = std::make_unique<Engine>(config_, devs, bus, sink, Topics{"q", "gw"}, 3'600'000);
    thread_ = std::thread([this] { engine_->run(stop_); });
  }
  ~Running() { stop(); }
  // Can be called more than once: the tests stop the loop before looking at the results, and the
  // destructor then finds the thread no longer joinable. The join also means that nothing is
  // appended to the logs afterwards.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Engine &engine() { return *engine_; }

 private:
  Config config_;
  std::unique_ptr<Engine> engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::size_t count_for(const std::vector<test::LoggedRequest> &log, const std::string &link) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.link == link; }));
}

// The dead device's bound follows from its own timing. Its requests go out at about 0 ms, at 450
// ms (400 ms reply limit, then the 50 ms period) and at 950 ms (another 400 ms, then the doubled
// wait of 100 ms), so three fit into the second. The bound of 12 for the other two leaves room for
// a slow machine.
TEST(GatewayEngine, OneSilentDeviceCostsTheOthersNothing) {
  FakeBus bus;
  bus.device("tcp://dead:502").silent = true;
  const Config c = load("[defaults]\nperiod_ms = 50\n" + device("a", "tcp://a:502") + device("dead", "tcp://dead:502", "reply_timeout_ms = 400") +
                        device("b", "tcp://b:502"));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(1000ms);
  run.stop();
  const auto log = bus.requests();
  // 50 ms apart for one second: about 20 polls each, whatever the dead one does.
  EXPECT_GE(count_for(log, "tcp://a:502"), 12u);
  EXPECT_GE(count_for(log, "tcp://b:502"), 12u);
  EXPECT_LE(count_for(log, "tcp://dead:502"), 3u);
  EXPECT_FALSE(bus.overlapped());
}

TEST(GatewayEngine, AFailingDeviceIsRetriedLaterAndLaterUpToItsLimit) {
  FakeBus bus;
  bus.device("tcp://dead:502").silent = true;
  const Config c = load(device("dead", "tcp://dead:502", "period_ms = 20\nreply_timeout_ms = 10\nretry_max_ms = 160"));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(1200ms);
  run.stop();
  const auto log = bus.requests();
  ASSERT_GE(log.size(), 6u);
  // Each failed poll waits out its 10 ms reply limit, then period x 1, 2, 4, 8 up to 160 ms.
  std::vector<double> gaps;
  // The log holds the time each request went out, so the gap between two of them includes the
  // first one's 10 ms reply limit. Taking that off leaves the retry wait alone: requests 30 ms
  // apart give 20.
  for (std::size_t i = 1; i < log.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(log[i].at - log[i - 1].at).count() - 10);
  // The wait doubles from the 20 ms period. The fourth, 20 x 8, is just the 160 ms limit, and the
  // fifth would be 320 but is held there. Five gaps need six requests, hence the check on the
  // log's size above; together they take about 510 ms of the 1200.
  const double want[] = {20, 40, 80, 160, 160};
  for (std::size_t i = 0; i < 5; ++i) {
    // Only a little less than the nominal wait is accepted, while the upper bound is loose because
    // a busy machine wakes threads late: the first retry may come after 18 to 90 ms.
    EXPECT_GE(gaps[i], want[i] * 0.9) << "retry " << i + 1;
    EXPECT_LE(gaps[i], want[i] * 2 + 50) << "retry " << i + 1;
  }
}

TEST(GatewayEngine, ValuesCarryTheirQualityAndTheDeviceItsAvailability) {
  FakeBus bus;
  test::FakeDevice &dev = bus.device("tcp://d:502");
  // Set before the loop's thread exists, so no lock is needed here. The later changes are made
  // under bus.mu, since the lines then read the same map from the other thread.
  dev.holding[0] = 5;
  // With a 20 ms reply limit, a 20 ms retry limit and two failures to go offline, the silent
  // stretch of 250 ms is ample for the change to offline, and the retries stay frequent enough for
  // the recovery to show within the last 150 ms.
  const Config c = load(device("d", "tcp://d:502", "period_ms = 20\nreply_timeout_ms = 20\noffline_after = 2\nretry_max_ms = 20"));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(bus.mu);
    bus.devices["tcp://d:502"].holding[0] = 6;
  }
  std::this_thread::sleep_for(150ms);
  {
    std::lock_guard lock(bus.mu);
    bus.devices["tcp://d:502"].silent = true;
  }
  std::this_thread::sleep_for(250ms);
  {
    std::lock_guard lock(bus.mu);
    bus.devices["tcp://d:502"].silent = false;
  }
  std::this_thread::sleep_for(150ms);
  run.stop();

  // On change: each value once, then stale once (since the last good read), then good again.
  std::vector<std::string> seen;
  std::string stale_since, last_good_t;
  for (const std::string &p : sink.on("q/d/v")) {
    const auto j = nlohmann::json::parse(p);
    // Each record is reduced to quality and value, with the reason added for a stale one, so that
    // the whole history can be compared as one list. The stale record still carries the last value
    // read, 6.
    std::string s = j["q"].get<std::string>() + ":" + j["v"].dump();
    if (j["q"] == "stale") {
      s += ":" + j["reason"].get<std::string>();
      stale_since = j["since"];
    } else {
      last_good_t = j["t"];
    }
    if (j["q"] == "stale") {
      EXPECT_FALSE(last_good_t.empty());
    }
    seen.push_back(s);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"good:5", "good:6", "stale:6:Timeout", "good:6"}));
  EXPECT_FALSE(stale_since.empty());
  // The last "offline" comes although the device is answering again by then: it belongs to the
  // ending of the loop, not to a failed poll.
  EXPECT_EQ(sink.on("q/d/$availability"), (std::vector<std::string>{"online", "offline", "online", "offline"}));
}

// The register never changes, so publishing on change would give a single record here; the count
// is what tells the two modes apart.
TEST(GatewayEngine, EveryModePublishesEachPoll) {
  FakeBus bus;
  const Config c = load(device("d", "tcp://d:502", "period_ms = 25\npublish = \"every\""));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(300ms);
  run.stop();
  // The same value every 25 ms: about 12 records.
  EXPECT_GE(sink.on("q/d/v").size(), 8u);
}

TEST(GatewayEngine, DevicesOnOneLineTakeTurns) {
  FakeBus bus;
  bus.device("rtu:///dev/ttyS9").delay_ms = 3;
  const std::string pts = "[[device.point]]\nname = \"a\"\naddress = 0\n[[device.point]]\nname = \"b\"\naddress = 50\n";
  // With max_gap at 0 the points at 0 and 50 are read by separate requests, so a round of the
  // three units is six requests of 3 ms, about 18 ms of the 20 ms period. The line is nearly full,
  // which is when requests would collide if the devices did not take turns.
  const Config c = load("[defaults]\nperiod_ms = 20\nmax_gap = 0\n" + device("u1", "rtu:///dev/ttyS9", "unit = 1", pts) +
                        device("u2", "rtu:///dev/ttyS9", "unit = 2", pts) + device("u3", "rtu:///dev/ttyS9", "unit = 3", pts));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(400ms);
  run.stop();
  const auto log = bus.requests();
  EXPECT_FALSE(bus.overlapped());  // never two requests out on the line
  std::map<unsigned, unsigned> per_unit;
  for (const auto &r : log) ++per_unit[r.unit];
  ASSERT_EQ(per_unit.size(), 3u);
  for (const auto &[unit, n] : per_unit) EXPECT_GE(n, 10u) << "unit " << unit;
}

TEST(GatewayEngine, OwnLinkGivesADeviceAConnectionOfItsOwn) {
  // Two units behind one TCP address: one line unless one asks for its own.
  for (const bool own : {false, true}) {
    FakeBus bus;
    bus.device("tcp://gw:502").delay_ms = 100;
    const Config c = load(device("u1", "tcp://gw:502", "unit = 1") +
                          device("u2", "tcp://gw:502", std::string("unit = 2\nown_link = ") + (own ? "true" : "false")));
    std::vector<const Device *> devs = {&c.devices[0], &c.devices[1]};
    CaptureSink sink;
    Engine e(c, devs, bus, sink, Topics{"q", "gw"}, 3'600'000);
    std::atomic<bool> stop{false};
    const auto t0 = std::chrono::steady_clock::now();
    // With true as the second argument the loop makes one pass and returns, so it can run on the
    // test's own thread and its duration can be measured.
    EXPECT_TRUE(e.run(stop, true));
    const auto took = std::chrono::steady_clock::now() - t0;
    const auto log = bus.requests();
    ASSERT_EQ(log.size(), 2u);
    // Shared, the second request waits for the first reply; own, both go out together.
    const auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(log[1].at - log[0].at).count();
    if (own) {
      EXPECT_LT(apart, 50);
    } else {
      // Two replies of 100 ms one after the other take at least 200 ms in all; both bounds give 5
      // ms of slack.
      EXPECT_GE(apart, 95);
      EXPECT_GE(took, 195ms);
    }
    EXPECT_FALSE(bus.overlapped());
  }
}

TEST(GatewayEngine, ARefusedBlockFailsItsPointsOnly) {
  FakeBus bus;
  // The fake answers any holding read that covers address 100 with exception 2. That is still an
  // answer, so the device stays online while the point fails.
  bus.device("tcp://d:502").holes = {100};
  const std::string pts = "[[device.point]]\nname = \"ok\"\naddress = 0\n[[device.point]]\nname = \"hole\"\naddress = 100\n";
  const Config c = load(device("d", "tcp://d:502", "period_ms = 20", pts));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(120ms);
  run.stop();
  const auto hole = sink.on("q/d/hole");
  ASSERT_FALSE(hole.empty());
  const auto j = nlohmann::json::parse(hole[0]);
  EXPECT_EQ(j["q"], "failed");
  // The point was never read, so there is no earlier value to carry: the quality is "failed" with
  // a null value, where a point that had been read once would be "stale" and keep its value.
  EXPECT_TRUE(j["v"].is_null());
  EXPECT_EQ(j["reason"], "Exception");
  EXPECT_EQ(j["exception"], 2);
  EXPECT_EQ(hole.size(), 1u);  // on change: failed once
  EXPECT_EQ(nlohmann::json::parse(sink.on("q/d/ok").at(0))["q"], "good");
  EXPECT_EQ(sink.on("q/d/$availability").at(0), "online");
}

TEST(GatewayEngine, ALinkThatCannotConnectFailsItsDevicesWithTheReason) {
  FakeBus bus;
  bus.device("tcp://gone:502").refuse_connect = true;
  // offline_after = 1 makes the first refused connect enough for "offline". The second device has
  // a link of its own and must not be touched by the failure.
  const Config c = load(device("gone", "tcp://gone:502", "period_ms = 20\noffline_after = 1") + device("here", "tcp://here:502", "period_ms = 20"));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(150ms);
  run.stop();
  const auto gone = sink.on("q/gone/v");
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(nlohmann::json::parse(gone[0])["reason"], "NotFound");
  EXPECT_EQ(sink.on("q/gone/$availability").at(0), "offline");
  EXPECT_EQ(nlohmann::json::parse(sink.on("q/here/v").at(0))["q"], "good");
}

TEST(GatewayEngine, OnceReportsWhetherEveryDeviceWasRead) {
  for (const bool dead : {false, true}) {
    FakeBus bus;
    bus.device("tcp://b:502").silent = dead;
    const Config c = load(device("a", "tcp://a:502") + device("b", "tcp://b:502", "reply_timeout_ms = 20"));
    std::vector<const Device *> devs = {&c.devices[0], &c.devices[1]};
    CaptureSink sink;
    Engine e(c, devs, bus, sink, Topics{"q", "gw"}, 3'600'000);
    std::atomic<bool> stop{false};
    EXPECT_EQ(e.run(stop, true), !dead);
    // One request for each device, also where b is silent: a single pass does not retry a failed
    // poll.
    EXPECT_EQ(bus.requests().size(), 2u);
  }
}

// One set and its outcome. `error` is a part of the expected message, and `words` are the
// registers as they must reach the bus, in address order; a refused set leaves them empty.
struct SetCase {
  const char *point, *payload;
  const char *error;  // empty: written
  std::vector<std::uint16_t> words;
};

TEST(GatewayEngine, SetsAreCheckedWrittenAndAnswered) {
  FakeBus bus;
  const std::string pts =
      "[[device.point]]\nname = \"sp\"\naddress = 10\ntype = \"float\"\norder = \"CDAB\"\nwritable = true\nmin = 0\nmax = 100\n"
      "[[device.point]]\nname = \"count\"\naddress = 20\ntype = \"int16\"\nscale = 0.5\nwritable = true\n"
      "[[device.point]]\nname = \"ro\"\naddress = 30\n"
      "[[device.point]]\nname = \"mask\"\naddress = 31\ntype = \"hex\"\nwritable = true\n"
      "[[device.point]]\nname = \"pump\"\ntable = \"coil\"\naddress = 5\nwritable = true\n";
  const Config c = load(device("d", "tcp://d:502", "period_ms = 20", pts));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(80ms);  // online
  // How the expected words come about: 21.5 is 0x41AC0000 as a float, and the order CDAB puts the
  // low word first, giving 0x0000, 0x41AC. A scaled point is divided by its scale before writing:
  // -3.5 / 0.5 is -7, or 0xFFF9, while 0.25 gives 0.5, which is no whole number, and 16384 gives
  // 32768, one above the int16 maximum.
  const SetCase cases[] = {
      {"sp", "21.5", "", {0x0000, 0x41AC}},
      {"sp", "{\"v\": 50}", "", {0x0000, 0x4248}},
      {"sp", "101", "above the point's max 100", {}},
      {"sp", "\"warm\"", "takes a number", {}},
      {"sp", "hello", "must be a number", {}},
      {"count", "-3.5", "", {0xFFF9}},
      {"count", "0.25", "not a whole int16", {}},
      {"count", "16384", "out of the range", {}},
      {"ro", "1", "not writable", {}},
      {"nothing", "1", "no point 'nothing'", {}},
      {"mask", "\"0x00F0\"", "", {0x00F0}},
      {"pump", "true", "", {1}},
      {"pump", "2", "out of the range", {}},
  };
  // One at a time, each answered before the next is asked.
  std::size_t w = 0;
  for (const SetCase &s : cases) {
    const std::string topic = std::string("q/d/") + s.point + "/set/result";
    // Several cases use the same topic, so the answers already there are counted before the set is
    // submitted. Counting afterwards could include the new answer and wait for one that never
    // comes.
    const std::size_t before = sink.on(topic).size();
    run.engine().submit({"d", s.point, s.payload});
    for (int i = 0; i < 200 && sink.on(topic).size() == before; ++i) std::this_thread::sleep_for(5ms);
    const auto results = sink.on(topic);
    ASSERT_EQ(results.size(), before + 1) << s.point << " " << s.payload;
    const auto j = nlohmann::json::parse(results.back());
    if (*s.error) {
      EXPECT_EQ(j["ok"], false) << s.payload << ": " << results.back();
      // The message is looked at only in a refusal: without an "error" text, get<std::string>()
      // would throw and end the test instead of recording a failure.
      if (j["ok"] == false) {
        EXPECT_NE(j["error"].get<std::string>().find(s.error), std::string::npos) << s.payload << ": " << j["error"];
      }
      continue;
    }
    EXPECT_EQ(j["ok"], true) << s.payload << ": " << results.back();
    const auto writes = bus.writes();
    // w counts the writes accounted for so far, so writes[w] is the one this case caused. A
    // refused set leaves w alone, and a stray write would show in the final comparison with the
    // log's size.
    ASSERT_LT(w, writes.size());
    EXPECT_EQ(writes[w].words, s.words) << s.payload;
    ++w;
  }
  // Leaves time for about three more periods, so that the pump's new state is read and published
  // before the loop stops.
  std::this_thread::sleep_for(60ms);
  run.stop();
  const auto writes = bus.writes();
  EXPECT_EQ(w, writes.size());  // nothing written for a refused set
  EXPECT_EQ(writes.back().start, 5u);
  EXPECT_TRUE(writes.back().coil);
  // The written value is read back and published.
  EXPECT_EQ(nlohmann::json::parse(sink.on("q/d/pump").back())["v"], 1);
}

TEST(GatewayEngine, ASetForADeviceThatIsDownWritesNothing) {
  FakeBus bus;
  bus.device("tcp://d:502").silent = true;
  // The first poll fails after 10 ms and offline_after = 1 makes that enough, so the device is
  // down well before the set is submitted at 60 ms.
  const Config c = load(device("d", "tcp://d:502", "period_ms = 20\nreply_timeout_ms = 10\noffline_after = 1",
                               "[[device.point]]\nname = \"v\"\naddress = 0\nwritable = true\n"));
  CaptureSink sink;
  Running run(c, bus, sink);
  std::this_thread::sleep_for(60ms);
  run.engine().submit({"d", "v", "1"});
  std::this_thread::sleep_for(60ms);
  run.stop();
  const auto results = sink.on("q/d/v/set/result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("the device is down"), std::string::npos);
  EXPECT_TRUE(bus.writes().empty());
}

// A set on RTU frames while the line's echo is not known: the point is read
// first, and where that leaves the echo unknown nothing is written; an echo
// the config declares needs no read.
TEST(GatewayEngine, ASetOnALineWhoseEchoIsNotKnownIsReadFirstOrRefused) {
  for (const std::string echo : {"", "echo = \"no\""}) {
    SCOPED_TRACE(echo.empty() ? "echo learned" : echo);
    FakeBus bus;
    // The poll is answered but leaves the echo unknown, so the first case still has nothing to go
    // by when the set arrives.
    bus.device("rtutcp://conv:4001").replies_show_echo = false;
    // The period of an hour keeps scheduled polls out of the log: whatever follows the first
    // request was caused by the set.
    const Config c = load(device("d", "rtutcp://conv:4001", "period_ms = 3600000\n" + echo,
                                 "[[device.point]]\nname = \"v\"\naddress = 9\nwritable = true\n"));
    CaptureSink sink;
    Running run(c, bus, sink);
    // The availability shows that the first poll is over. Submitting earlier could mix the set up
    // with it.
    for (int i = 0; i < 200 && sink.on("q/d/$availability").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(bus.requests().size(), 1u);  // the poll, the only one in the hour
    run.engine().submit({"d", "v", "7"});
    for (int i = 0; i < 200 && sink.on("q/d/v/set/result").empty(); ++i) std::this_thread::sleep_for(5ms);
    run.stop();
    const auto results = sink.on("q/d/v/set/result");
    ASSERT_EQ(results.size(), 1u);
    const auto j = nlohmann::json::parse(results[0]);
    const auto requests = bus.requests();
    if (echo.empty()) {
      EXPECT_EQ(j["ok"], false);
      EXPECT_NE(j["error"].get<std::string>().find("the line's echo is not known"), std::string::npos) << j["error"];
      EXPECT_TRUE(bus.writes().empty());
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].start, 9u);  // the read that would have shown it
    } else {
      EXPECT_EQ(j["ok"], true) << results[0];
      ASSERT_EQ(bus.writes().size(), 1u);
      // Starts at 1 to skip the poll. Any other request sent before the write would be a read made
      // to learn an echo that the config already declares.
      for (std::size_t k = 1; k < requests.size(); ++k)
        EXPECT_GT(requests[k].at, bus.writes()[0].at) << "only the write's read-back follows the poll";
    }
  }
}

}  // namespace
}  // namespace qvx::gw
