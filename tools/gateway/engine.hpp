// The poll loop: every device of the gateway from one thread. Each line
// (one link, shared by the devices that name it) carries one request at a
// time; a device's requests go out in turn when it is due, the lines'
// replies are collected in the order they become ready, and a device that
// fails is retried later and later (its period, twice that, four times ...
// up to retry_max_ms) without holding up any other line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus.hpp"
#include "codec.hpp"
#include "jobs.hpp"
#include "plan.hpp"
#include "record.hpp"
#include "sink.hpp"

namespace qvx::gw {

using Clock = std::chrono::steady_clock;

// A write asked for through <prefix>/<device>/<point>/set.
struct SetRequest {
  std::string device, point, payload;
};

// What the health topics and the metrics show of one device.
struct DeviceStats {
  std::string name;
  bool online = false;
  std::uint64_t polls = 0, failed_polls = 0;
  std::uint64_t requests = 0, replies = 0, timeouts = 0, bad_frames = 0, exceptions = 0, link_failures = 0;
  std::uint64_t writes = 0, failed_writes = 0;
  double last_round_trip_s = 0, round_trip_sum_s = 0;
};

struct EngineStats {
  std::vector<DeviceStats> devices;
  std::uint64_t records = 0;  // value records handed to the sink
};

struct Topics {
  std::string prefix;
  std::string gateway_id;
  std::string value(const std::string &dev, const std::string &point) const { return prefix + "/" + dev + "/" + point; }
  std::string availability(const std::string &dev) const { return prefix + "/" + dev + "/$availability"; }
  std::string set_result(const std::string &dev, const std::string &point) const {
    return value(dev, point) + "/set/result";
  }
  std::string gateway(const std::string &leaf) const { return prefix + "/$gateway/" + gateway_id + "/" + leaf; }
};

class Engine {
 public:
  // `devices` are the ones this gateway polls (its shard of the file).
  Engine(const Config &config, std::vector<const Device *> devices, Bus &bus, Sink &sink, Topics topics,
         std::uint32_t health_period_ms);
  ~Engine();

  // Polls until `stop` is set; with `once`, until every device has been
  // polled once. True when every device's last poll read all its points.
  bool run(const std::atomic<bool> &stop, bool once = false);
  // Thread-safe: a write to carry out from the loop.
  void submit(SetRequest r);
  // Thread-safe: the counters as they were at the last pass of the loop.
  EngineStats stats() const;

 private:
  struct PointState;
  struct DevState;
  struct LineState;

  void start_work(LineState &l, Clock::time_point now);
  void start_connect(LineState &l);
  void start_request(LineState &l, DevState &d, Clock::time_point now);
  void collect(LineState &l);
  void request_done(LineState &l, DevState &d, std::uint16_t result);
  void end_cycle(DevState &d);
  void line_down(LineState &l);
  // `detail`: words beyond the reason, such as the TLS failure.
  void publish_points(DevState &d, const Request &r, bool good, Reason why, std::uint8_t exception,
                      std::string_view detail = {});
  void publish_availability(DevState &d, bool online);
  void handle_sets();
  void start_write(LineState &l);
  void finish_set(const SetRequest &r, const std::string &error, const std::string &value);
  void publish_health(Clock::time_point now);
  void snapshot();
  std::uint32_t wait_budget(Clock::time_point now) const;

  Bus &bus_;
  Sink &sink_;
  Topics topics_;
  std::uint32_t health_period_ms_;
  bool retain_values_;
  std::vector<std::unique_ptr<DevState>> devs_;
  std::vector<std::unique_ptr<LineState>> lines_;
  std::vector<Line *> waiting_;     // lines with a read out, passed to the bus
  std::vector<LineState *> waiting_state_;
  Clock::time_point next_health_;
  bool once_ = false;
  std::uint64_t records_ = 0;
  std::uint16_t buf_[2000] = {};  // the block a stored read brought

  mutable std::mutex mu_;  // guards inbox_ and stats_
  std::deque<SetRequest> inbox_;
  EngineStats stats_;

  Jobs jobs_{4};  // last: destroyed first, so no job outlives the lines it works on
};

}  // namespace qvx::gw
