// The MQTT side: one thread of its own with libmosquitto, which hands the
// poll loop's records to the broker and the broker's set requests to the
// poll loop. While the broker is away (or still has records to take), the
// records wait in the disk queue and go out in order when it is back; a
// record leaves the queue only when the broker acknowledged it (QoS 1).
//
// The gateway's availability is retained at <prefix>/$gateway/<id>/availability
// and the broker's last will sets it to offline. Every gateway also lists
// its devices (retained, .../devices) and watches the others: when one goes
// offline by its will, the ones still running mark its devices offline, and
// a gateway that finds its own device marked offline by another sets it
// back. So a device's availability goes offline with the gateway that polls
// it, even though a will is one message.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "disk_queue.hpp"
#include "engine.hpp"
#include "sink.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qvx::gw {

struct PublisherStats {
  bool connected = false;
  std::uint64_t published = 0;   // acknowledged by the broker (QoS 1) or sent (QoS 0)
  std::uint64_t queued = 0;      // records waiting: in the disk queue and behind the window
  std::uint64_t queued_bytes = 0;
  std::uint64_t dropped = 0;     // dropped past the queue's bound, since the file was made
  std::uint64_t connects = 0;    // connections the broker accepted
};

class MqttPublisher final : public Sink {
 public:
  using OnSet = std::function<void(SetRequest)>;
  MqttPublisher(const Broker &broker, std::string password, Topics topics, std::vector<std::string> devices,
                std::unique_ptr<DiskQueue> queue, OnSet on_set, std::uint32_t health_period_ms);
  ~MqttPublisher() override;

  void start();
  void put(Message m) override;
  void flush() override;
  // Sets the gateway offline, sends what is queued while the broker takes it
  // (at most `grace`), and disconnects; what is left stays on disk.
  void stop(std::chrono::milliseconds grace);
  PublisherStats stats() const;

 private:
  struct Inflight {
    enum class Kind : std::uint8_t { Memory, Disk, Control } kind;
    int mid;
    std::int64_t row;  // Disk: the queue's row
    Message msg;       // Memory: kept to queue again if the broker never acknowledges it
  };

  void run();
  void connect();
  void lost(const char *why);
  void requeue();
  void route(std::vector<Message> &batch);
  void spill_backlog();
  void pump();
  bool send(Message &m, Inflight::Kind kind, std::int64_t row);
  void wake();
  void on_connect(int rc);
  void on_publish(int mid);
  void on_message(const mosquitto_message *msg);
  void publish_control(const std::string &topic, const std::string &payload, bool retain);
  void mark_peer_devices(const std::string &peer);
  void report_drops();

  static void connect_cb(mosquitto *, void *self, int rc);
  static void publish_cb(mosquitto *, void *self, int mid);
  static void message_cb(mosquitto *, void *self, const mosquitto_message *msg);

  const Broker broker_;
  const std::string password_;
  const Topics topics_;
  const std::vector<std::string> devices_;
  std::set<std::string> own_;
  std::unique_ptr<DiskQueue> queue_;
  OnSet on_set_;
  std::uint32_t health_period_ms_;

  // Shared with the poll loop.
  mutable std::mutex mu_;
  std::vector<Message> inbox_;
  PublisherStats stats_;
  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point stop_by_{};
  int wake_fd_ = -1;

  // The thread's own.
  mosquitto *m_ = nullptr;
  bool connected_ = false;     // CONNACK accepted
  bool refused_ = false;       // the broker refused the CONNECT
  std::chrono::steady_clock::time_point connect_by_{};
  std::chrono::steady_clock::time_point next_attempt_{};
  std::uint32_t backoff_ms_ = 0;
  std::deque<Inflight> inflight_;  // in the order sent; acknowledged in that order too, mostly
  std::int64_t cursor_ = INT64_MIN;  // the last queue row sent
  std::deque<Message> backlog_;      // behind the window while the broker is there
  std::vector<std::int64_t> acked_rows_;
  std::uint64_t published_ = 0;
  std::map<std::string, std::string> availability_;  // own devices: what was last handed on
  struct Peer {
    bool offline = false;
    bool marked = false;
    std::vector<std::string> devices;
  };
  std::map<std::string, Peer> peers_;
  std::uint64_t reported_drops_ = 0;
  std::chrono::steady_clock::time_point next_drop_report_{}, next_health_{};
  std::thread thread_;
};

}  // namespace qvx::gw
