// The MQTT side against a real mosquitto broker of the test's own, read by
// mosquitto_sub: records in order, nothing lost while the broker is away or
// not there at start, the queue's bound counted, sets handed to the loop and
// retained sets refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "broker.hpp"
#include "mqtt.hpp"
#include "temp_dir.hpp"

namespace qvx::gw {
namespace {

using namespace std::chrono_literals;
using test::Broker;
using test::Received;
using test::Subscriber;

class MqttRig : public test::TempDirTest {
 protected:

  std::unique_ptr<MqttPublisher> publisher(std::uint16_t port, std::uint64_t queue_bytes = 1 << 20) {
    qvx::gw::Broker b;
    b.host = "127.0.0.1";
    b.port = port;
    b.reconnect_min_ms = 50;
    b.reconnect_max_ms = 200;
    b.keepalive_s = 5;
    std::string notice;
    auto q = DiskQueue::open(dir_ + "/queue.db", queue_bytes, notice);
    EXPECT_TRUE(q) << notice;
    return std::make_unique<MqttPublisher>(
        b, "", Topics{"q", "gw"}, std::vector<std::string>{"dev"}, std::move(q),
        [this](SetRequest r) {
          std::lock_guard lock(mu_);
          sets_.push_back(std::move(r));
        },
        3'600'000);
  }
  static Message value(int i) { return {"q/dev/p", "{\"v\":" + std::to_string(i) + "}", false}; }
  // The values of q/dev/p in the order they came; `dups` counts repeats.
  static std::vector<int> values(const std::vector<Received> &got, int &dups) {
    std::vector<int> out;
    std::set<int> seen;
    dups = 0;
    for (const Received &r : got)
      if (r.topic == "q/dev/p") {
        const int v = std::stoi(r.payload.substr(5));
        if (!seen.insert(v).second) {
          ++dups;
          continue;
        }
        out.push_back(v);
      }
    return out;
  }
  static std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  }

  std::mutex mu_;
  std::vector<SetRequest> sets_;
};

// Done once `n` different values came (a record may come twice); it looks
// at each message once.
auto count_values(std::size_t n) {
  auto seen = std::make_shared<std::set<std::string>>();
  auto looked = std::make_shared<std::size_t>(0);
  return [n, seen, looked](const std::vector<Received> &got) {
    for (; *looked < got.size(); ++*looked)
      if (got[*looked].topic == "q/dev/p") seen->insert(got[*looked].payload);
    return seen->size() >= n;
  };
}

TEST_F(MqttRig, NothingIsLostWhileTheBrokerIsAwayAndOrderHolds) {
  auto broker = Broker::start(dir_);
  ASSERT_TRUE(broker);
  auto sub = Subscriber::start(broker->port(), "q/dev/p", "reader");
  ASSERT_TRUE(sub);
  auto pub = publisher(broker->port());
  pub->start();
  // 1,500 records, 2 a millisecond, with the broker stopped and restarted
  // in the middle: the connection drops while records are in flight.
  const int n = 1500;
  std::thread feeder([&] {
    for (int i = 0; i < n; ++i) {
      pub->put(value(i));
      if (i % 10 == 9) {
        pub->flush();
        std::this_thread::sleep_for(5ms);
      }
    }
    pub->flush();
  });
  std::this_thread::sleep_for(200ms);
  broker->stop();
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(broker->restart());
  feeder.join();
  const auto got = sub->until(count_values(n), 20s);
  int dups = 0;
  const auto firsts = values(got, dups);
  EXPECT_EQ(firsts, range(0, n));  // every record, first copies in order
  const std::set<int> have(firsts.begin(), firsts.end());
  std::vector<int> missing;
  for (int i = 0; i < n; ++i)
    if (!have.count(i)) missing.push_back(i);
  if (!missing.empty()) ADD_FAILURE() << missing.size() << " missing, from " << missing.front() << " to " << missing.back();
  EXPECT_LE(dups, 1000);                     // at least once: those in flight may come twice
  const PublisherStats s = pub->stats();
  EXPECT_GE(s.connects, 2u);
  EXPECT_EQ(s.dropped, 0u);
  pub->stop(5s);
}

TEST_F(MqttRig, BurstsPastTheWindowGoOutOneAfterAnother) {
  // More records at once than may be out unacknowledged: the rest wait on
  // disk and follow; the queue runs empty between bursts, and the next
  // burst's overflow must follow just the same.
  auto broker = Broker::start(dir_);
  ASSERT_TRUE(broker);
  auto sub = Subscriber::start(broker->port(), "q/dev/p", "bursts");
  ASSERT_TRUE(sub);
  auto pub = publisher(broker->port());
  pub->start();
  int next = 0;
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 3000; ++i) pub->put(value(next++));
    pub->flush();
    int dups = 0;
    const auto got = values(sub->until(count_values(3000), 10s), dups);
    EXPECT_EQ(got, range(next - 3000, next)) << "burst " << burst;
  }
  pub->stop(1s);
}

TEST_F(MqttRig, ABrokerThatIsNotThereAtStartGetsEverythingLater) {
  const std::uint16_t port = test::free_port();
  auto pub = publisher(port);
  pub->start();
  for (int i = 0; i < 200; ++i) pub->put(value(i));
  pub->flush();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pub->stats().queued, 200u);
  EXPECT_FALSE(pub->stats().connected);
  auto broker = Broker::start(dir_, port);
  ASSERT_TRUE(broker);
  auto sub = Subscriber::start(port, "q/dev/p", "late");
  ASSERT_TRUE(sub);
  // The reader's session may stand after the first records went out: it
  // starts from whatever comes first, and all after that comes in order.
  std::this_thread::sleep_for(2s);
  int dups = 0;
  const auto got = values(sub->until(count_values(200), 3s), dups);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  for (int t = 0; t < 100 && pub->stats().queued; ++t) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pub->stats().queued, 0u);
  EXPECT_EQ(pub->stats().published, 200u);
  pub->stop(1s);
}

TEST_F(MqttRig, PastTheQueuesBoundTheOldestAreDroppedAndCounted) {
  const std::uint16_t port = test::free_port();
  auto pub = publisher(port, 8192);  // about 160 records of this size
  pub->start();
  for (int i = 0; i < 1000; ++i) {
    pub->put(value(i));
    if (i % 100 == 99) {
      pub->flush();
      std::this_thread::sleep_for(20ms);
    }
  }
  std::this_thread::sleep_for(300ms);
  const PublisherStats s = pub->stats();
  EXPECT_GT(s.dropped, 0u);
  EXPECT_EQ(s.queued + s.dropped, 1000u);
  EXPECT_LE(s.queued_bytes, 8192u);
  auto broker = Broker::start(dir_, port);
  ASSERT_TRUE(broker);
  // A session made before the broker has any: it gets every record it is sent.
  pub->stop(0ms);
  pub = publisher(port, 8192);
  auto sub = Subscriber::start(port, "q/dev/p", "bounded");
  ASSERT_TRUE(sub);
  pub->start();
  int dups = 0;
  const auto got = values(sub->until(count_values(s.queued), 5s), dups);
  EXPECT_EQ(got, range(1000 - static_cast<int>(s.queued), 1000));  // the newest, in order
  pub->stop(1s);
}

TEST_F(MqttRig, SetsReachTheLoopAndRetainedOnesAreRefused) {
  auto broker = Broker::start(dir_);
  ASSERT_TRUE(broker);
  auto sub = Subscriber::start(broker->port(), "q/#", "results");
  ASSERT_TRUE(sub);
  // Kept by the broker from before the gateway came: it reaches the gateway
  // marked as retained, as it would again at every connect.
  ASSERT_TRUE(test::publish(broker->port(), "q/dev/temp/set", "99", true));
  auto pub = publisher(broker->port());
  pub->start();
  // The gateway is up once its availability is retained online.
  const auto up = sub->until([](const std::vector<Received> &g) {
    return !g.empty() && g.back().topic == "q/$gateway/gw/availability" && g.back().payload == "online";
  }, 5s);
  ASSERT_FALSE(up.empty());
  std::this_thread::sleep_for(100ms);  // its subscriptions follow the connect
  ASSERT_TRUE(test::publish(broker->port(), "q/dev/temp/set", "21.5"));
  ASSERT_TRUE(test::publish(broker->port(), "q/other/temp/set", "1"));  // not this gateway's device
  const auto got = sub->until([](const std::vector<Received> &g) {
    return std::any_of(g.begin(), g.end(), [](const Received &r) { return r.topic == "q/dev/temp/set/result"; });
  }, 5s);
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(sets_.size(), 1u);
    EXPECT_EQ(sets_[0].device, "dev");
    EXPECT_EQ(sets_[0].point, "temp");
    EXPECT_EQ(sets_[0].payload, "21.5");
  }
  const auto result = std::find_if(got.begin(), got.end(), [](const Received &r) { return r.topic == "q/dev/temp/set/result"; });
  ASSERT_NE(result, got.end());
  EXPECT_NE(result->payload.find("retained set is not carried out"), std::string::npos);
  test::publish(broker->port(), "q/dev/temp/set", "", true);  // clears the retained set
  pub->stop(1s);
  // A clean stop says offline itself (the will is for a gateway that dies).
  const auto down = sub->until([](const std::vector<Received> &g) {
    return !g.empty() && g.back().topic == "q/$gateway/gw/availability" && g.back().payload == "offline";
  }, 5s);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().payload, "offline");
}

}  // namespace
}  // namespace qvx::gw
