/*
 * Publishes messages to an MQTT broker from a thread of its own and keeps on disk what cannot be
 * sent. put fills inbox_; run swaps it out, route files the messages in the memory backlog or the
 * disk queue, and pump sends them while inflight_ has room. Acknowledgements come back through
 * on_publish, which releases the record. run alone drives the connection, so the library's
 * callbacks run on its thread too; mu_ covers what other threads touch, such as inbox_ and stats_.
 * Incoming messages mark a lost peer's devices offline or become set requests.
 */
#include "mqtt.hpp"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "say.hpp"

namespace qvx::gw {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records out and not yet acknowledged. libmosquitto looks an acknowledgement
// up among all of them, so more costs time; 256 fill a loopback round trip
// many times over.
constexpr std::size_t kWindow = 256;
// Records that wait in memory behind the window while the broker is there;
// past this many they go to disk as well.
constexpr std::size_t kBacklog = 100000;

// "a/b/c" split at '/'.
std::vector<std::string> levels(const std::string &topic) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const auto slash = topic.find('/', at);
    out.push_back(topic.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) return out;
    at = slash + 1;
  }
}

}  // namespace

MqttPublisher::MqttPublisher(const Broker &broker, std::string password, Topics topics, std::vector<std::string> devices,
                             std::unique_ptr<DiskQueue> queue, OnSet on_set, std::uint32_t health_period_ms)
    : broker_(broker), password_(std::move(password)), topics_(std::move(topics)), devices_(std::move(devices)),
      own_(devices_.begin(), devices_.end()), queue_(std::move(queue)), on_set_(std::move(on_set)),
      health_period_ms_(health_period_ms) {
  [[maybe_unused]] static const int library = mosquitto_lib_init();  // once a process, before any client
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MqttPublisher::~MqttPublisher() {
  // A grace of 0 ends run at its next check, and what is unsent goes to the disk. After an earlier
  // stop the thread is already joined and this is skipped.
  if (thread_.joinable()) stop(0ms);
  if (m_) mosquitto_destroy(m_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void MqttPublisher::start() { thread_ = std::thread([this] { run(); }); }

// Does not wake the thread, so a caller can put several messages and call flush once. Without a
// flush they wait for run's next pass; its poll lasts 100 ms at most.
void MqttPublisher::put(Message m) {
  std::lock_guard lock(mu_);
  inbox_.push_back(std::move(m));
}

void MqttPublisher::flush() { wake(); }

void MqttPublisher::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = write(wake_fd_, &one, sizeof one);
}

void MqttPublisher::stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mu_);
    // Set ahead of stopping_, because run reads it once it sees the flag. What is put after run
    // has ended stays in inbox_, so the last put has to come before the stop.
    stop_by_ = Clock::now() + grace;
  }
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

PublisherStats MqttPublisher::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void MqttPublisher::connect_cb(mosquitto *, void *self, int rc) { static_cast<MqttPublisher *>(self)->on_connect(rc); }
void MqttPublisher::publish_cb(mosquitto *, void *self, int mid) { static_cast<MqttPublisher *>(self)->on_publish(mid); }
void MqttPublisher::message_cb(mosquitto *, void *self, const mosquitto_message *msg) {
  static_cast<MqttPublisher *>(self)->on_message(msg);
}

void MqttPublisher::connect() {
  const std::string id = broker_.client_id.empty() ? topics_.gateway_id : broker_.client_id;
  // true asks for a clean session: the broker forgets the subscriptions at a disconnect, so
  // on_connect makes them again. The this pointer comes back as self in the callbacks.
  m_ = mosquitto_new(id.c_str(), true, this);
  if (!m_) {
    lost("cannot make an MQTT client");
    return;
  }
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(m_, 0);  // the window is kept here
  const std::string will = topics_.gateway("availability");
  // Set before the connect, which carries the will to the broker. The broker publishes this
  // retained "offline" when the connection ends without a proper disconnect.
  mosquitto_will_set(m_, will.c_str(), 7, "offline", 1, true);
  if (!broker_.username.empty())
    mosquitto_username_pw_set(m_, broker_.username.c_str(), password_.empty() ? nullptr : password_.c_str());
  if (broker_.tls) {
    // The broker's certificate is always checked, its name included.
    const char *ca = broker_.ca_file.empty() ? nullptr : broker_.ca_file.c_str();
    const int rc = mosquitto_tls_set(m_, ca, ca ? nullptr : "/etc/ssl/certs",
                                     broker_.cert_file.empty() ? nullptr : broker_.cert_file.c_str(),
                                     broker_.key_file.empty() ? nullptr : broker_.key_file.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      lost(mosquitto_strerror(rc));
      return;
    }
    mosquitto_tls_opts_set(m_, 1, nullptr, nullptr);
  }
  mosquitto_connect_callback_set(m_, connect_cb);
  mosquitto_publish_callback_set(m_, publish_cb);
  mosquitto_message_callback_set(m_, message_cb);
  refused_ = false;
  const int rc = mosquitto_connect_async(m_, broker_.host.c_str(), broker_.port, broker_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    lost(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    return;
  }
  // The broker's answer arrives in on_connect, and run gives up at this time: a keepalive of 60
  // allows 60 s, one of 2 still allows 5.
  connect_by_ = Clock::now() + std::chrono::seconds(std::max<int>(5, broker_.keepalive_s));
}

// Drops the client and sets the next attempt. With a minimum of 1000 ms and a maximum of 5000 the
// waits are 1000, 2000, 4000, 5000, until on_connect resets them. Not to be called from a library
// callback, since it destroys the client that is running it.
void MqttPublisher::lost(const char *why) {
  if (m_) {
    mosquitto_destroy(m_);
    m_ = nullptr;
  }
  const std::uint32_t retry = backoff_ms_ ? std::min(backoff_ms_ * 2, broker_.reconnect_max_ms) : broker_.reconnect_min_ms;
  backoff_ms_ = retry;
  next_attempt_ = Clock::now() + std::chrono::milliseconds(retry);
  say(std::string(connected_ ? "lost the broker " : "no broker at ") + broker_.host + ":" + std::to_string(broker_.port) +
      " (" + why + "): queueing on disk, next try in " + std::to_string(retry) + " ms");
  connected_ = false;
  requeue();
  // The next connection reads the disk queue from its first row again, so rows sent but not
  // acknowledged are repeated.
  cursor_ = INT64_MIN;
}

void MqttPublisher::requeue() {
  // Records from memory that the broker never acknowledged go back ahead of
  // what was queued after them; rows sent from the disk are still there.
  std::vector<Message> again;
  // inflight_ is in send order, so the records keep theirs. Control messages are let go;
  // on_connect publishes the gateway's availability and device list anew. A record whose
  // acknowledgement got lost goes out twice.
  for (Inflight &f : inflight_)
    if (f.kind == Inflight::Kind::Memory) again.push_back(std::move(f.msg));
  inflight_.clear();
  queue_->prepend(again);
  spill_backlog();
}

void MqttPublisher::on_connect(int rc) {
  if (rc != 0) {
    say(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
    // Only noted here, because lost would destroy the client inside its own callback; run calls it
    // once the library has returned.
    refused_ = true;
    return;
  }
  // Has to come first, as publish_control sends nothing while it is false. The retained "online"
  // below replaces an "offline" left by the will.
  connected_ = true;
  backoff_ms_ = 0;
  say("connected to the broker " + broker_.host + ":" + std::to_string(broker_.port) +
      (queue_->count() ? ", sending " + std::to_string(queue_->count()) + " queued records" : ""));
  {
    std::lock_guard lock(mu_);
    ++stats_.connects;
  }
  publish_control(topics_.gateway("availability"), "online", true);
  nlohmann::json list = devices_;
  publish_control(topics_.gateway("devices"), list.dump(), true);
  for (const std::string &d : devices_) {
    const std::string sub = topics_.prefix + "/" + d + "/+/set";
    mosquitto_subscribe(m_, nullptr, sub.c_str(), 1);
  }
  for (const std::string &sub : {topics_.prefix + "/$gateway/+/availability", topics_.prefix + "/$gateway/+/devices",
                                 topics_.prefix + "/+/$availability"})
    mosquitto_subscribe(m_, nullptr, sub.c_str(), 1);
}

void MqttPublisher::on_publish(int mid) {
  // An unknown id is normal: messages sent at QoS 0 are not in inflight_, yet the library reports
  // them here too. Disk rows are gathered, and run removes them together.
  const auto it = std::find_if(inflight_.begin(), inflight_.end(), [mid](const Inflight &f) { return f.mid == mid; });
  if (it == inflight_.end()) return;
  if (it->kind == Inflight::Kind::Disk) acked_rows_.push_back(it->row);
  if (it->kind != Inflight::Kind::Control) ++published_;
  inflight_.erase(it);
}

// Sent now or not at all, as control messages are not queued. They are entered in inflight_, so
// they take up room in the window and a stop waits for their acknowledgement too.
void MqttPublisher::publish_control(const std::string &topic, const std::string &payload, bool retain) {
  if (!m_ || !connected_) return;
  int mid = 0;
  if (mosquitto_publish(m_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) ==
      MOSQ_ERR_SUCCESS)
    inflight_.push_back({Inflight::Kind::Control, mid, 0, {}});
}

// Called after either of a peer's two topics, which may arrive in any order; it acts once the peer
// is known to be offline and its list is not empty. marked limits this to one round until the peer
// is back. Devices that this gateway has as well are left alone.
void MqttPublisher::mark_peer_devices(const std::string &peer) {
  Peer &p = peers_[peer];
  if (!p.offline || p.marked || p.devices.empty()) return;
  for (const std::string &d : p.devices)
    if (!own_.count(d)) publish_control(topics_.availability(d), "offline", true);
  p.marked = true;
}

void MqttPublisher::on_message(const mosquitto_message *msg) {
  const std::string topic = msg->topic;
  const std::string payload(static_cast<const char *>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  if (topic.rfind(topics_.prefix + "/", 0) != 0) return;
  // With the prefix "plant", "plant/$gateway/gw2/devices" gives "$gateway", "gw2" and "devices".
  // The prefix is cut off by length, so it may hold slashes itself.
  const std::vector<std::string> l = levels(topic.substr(topics_.prefix.size() + 1));
  if (l.size() == 3 && l[0] == "$gateway" && l[1] != topics_.gateway_id) {
    Peer &p = peers_[l[1]];
    if (l[2] == "availability") {
      p.offline = payload == "offline";
      if (!p.offline) p.marked = false;
    } else if (l[2] == "devices") {
      // The false turns exceptions off: malformed text gives a value that is not an array, and the
      // peer's list ends up empty.
      const auto j = nlohmann::json::parse(payload, nullptr, false);
      p.devices.clear();
      if (j.is_array())
        for (const auto &d : j)
          if (d.is_string()) p.devices.push_back(d.get<std::string>());
    }
    mark_peer_devices(l[1]);
    return;
  }
  if (l.size() == 2 && l[1] == "$availability" && own_.count(l[0])) {
    // Marked offline by another gateway while this one still polls it.
    if (payload == "offline" && availability_[l[0]] == "online") publish_control(topic, "online", true);
    return;
  }
  if (l.size() == 3 && l[2] == "set" && own_.count(l[0])) {
    // A retained set would be carried out again at every connect: refused.
    if (msg->retain) {
      publish_control(topics_.set_result(l[0], l[1]),
                      "{\"ok\":false,\"error\":\"a retained set is not carried out: publish it without retain\"}", false);
      return;
    }
    // Runs on the publisher's thread inside a library callback, so a slow on_set_ holds up all
    // sending. mu_ is not held here, so it may call put.
    on_set_({l[0], l[1], payload});
  }
}

// On false m is untouched and the caller still holds it. At QoS 0 no acknowledgement follows, so
// the record counts as published once the library has taken it. Otherwise a memory record moves
// into inflight_, where requeue can find it, while a disk record needs only its row.
bool MqttPublisher::send(Message &m, Inflight::Kind kind, std::int64_t row) {
  int mid = 0;
  const int rc = mosquitto_publish(m_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(),
                                   broker_.qos, m.retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (broker_.qos == 0) {
    ++published_;
    if (kind == Inflight::Kind::Disk) acked_rows_.push_back(row);
    return true;
  }
  inflight_.push_back({kind, mid, row, kind == Inflight::Kind::Memory ? std::move(m) : Message{}});
  return true;
}

void MqttPublisher::route(std::vector<Message> &batch) {
  // The last availability of a device is noted even without a broker, for on_message to compare
  // with. min keeps substr from throwing on a topic shorter than the prefix.
  for (const Message &m : batch) {
    const auto l = levels(m.topic.substr(std::min(m.topic.size(), topics_.prefix.size() + 1)));
    if (l.size() == 2 && l[1] == "$availability") availability_[l[0]] = m.payload;
  }
  // In memory only while nothing waits on disk, so the order holds: the
  // backlog and the disk queue are never both in use.
  if (!connected_ || queue_->count() > 0) {
    queue_->append(batch);
    return;
  }
  for (Message &m : batch) backlog_.push_back(std::move(m));
  if (backlog_.size() > kBacklog) spill_backlog();
}

void MqttPublisher::spill_backlog() {
  // The whole backlog goes, not just the excess: pump sends from the disk first, so records left
  // in memory would be overtaken by newer ones that route appends there.
  std::vector<Message> all(std::make_move_iterator(backlog_.begin()), std::make_move_iterator(backlog_.end()));
  backlog_.clear();
  queue_->append(all);
}

void MqttPublisher::pump() {
  while (connected_ && inflight_.size() < kWindow && queue_->count() > 0) {
    // Rows stay on disk until they are acknowledged, so cursor_ marks how far they have been sent.
    // With 200 messages in flight, at most 56 more are asked for.
    auto rows = queue_->peek(cursor_, kWindow - inflight_.size());
    if (rows.empty()) break;
    for (auto &[row, m] : rows) {
      if (!send(m, Inflight::Kind::Disk, row)) return;
      cursor_ = row;
    }
    if (broker_.qos == 0) {
      queue_->remove(acked_rows_);
      acked_rows_.clear();
    }
  }
  while (connected_ && inflight_.size() < kWindow && !backlog_.empty()) {
    if (!send(backlog_.front(), Inflight::Kind::Memory, 0)) return;
    backlog_.pop_front();
  }
}

void MqttPublisher::report_drops() {
  const auto now = Clock::now();
  if (queue_->dropped() > reported_drops_ && now >= next_drop_report_) {
    say("the disk queue " + queue_->path() + " is full (" + std::to_string(queue_->max_bytes()) + " bytes): " +
        std::to_string(queue_->dropped() - reported_drops_) + " oldest records dropped, " +
        std::to_string(queue_->dropped()) + " in all");
    reported_drops_ = queue_->dropped();
    next_drop_report_ = now + 10s;
  }
  if (connected_ && now >= next_health_) {
    next_health_ = now + std::chrono::milliseconds(health_period_ms_);
    const std::string s = "{\"connected\":true,\"published\":" + std::to_string(published_) +
                          ",\"queued\":" + std::to_string(queue_->count()) +
                          ",\"queued_bytes\":" + std::to_string(queue_->bytes()) +
                          ",\"dropped\":" + std::to_string(queue_->dropped()) + "}";
    const std::string topic = topics_.gateway("stats");
    // Sent at QoS 0 without an entry in inflight_, so it cannot hold up a stop.
    mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(s.size()), s.data(), 0, false);
  }
}

void MqttPublisher::run() {
  bool said_offline = false;
  std::vector<Message> batch;
  for (;;) {
    const auto now = Clock::now();
    if (stopping_) {
      // A proper disconnect makes the broker discard the will, so "offline" is published by hand,
      // once.
      if (connected_ && !said_offline) {
        publish_control(topics_.gateway("availability"), "offline", true);
        said_offline = true;
      }
      bool empty;
      {
        std::lock_guard lock(mu_);
        empty = inbox_.empty();
      }
      if (!connected_ || now >= stop_by_ || (empty && queue_->count() == 0 && backlog_.empty() && inflight_.empty()))
        break;
    }
    if (!m_ && now >= next_attempt_) connect();
    if (m_ && !connected_ && now >= connect_by_) lost("no answer to the connect");

    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
    const int sock = m_ ? mosquitto_socket(m_) : -1;
    // POLLOUT is asked for only while output waits; a writable socket would otherwise end every
    // poll at once.
    if (sock >= 0) fds[1] = {sock, static_cast<short>(POLLIN | (mosquitto_want_write(m_) ? POLLOUT : 0)), 0};
    int wait = 100;
    // Without a client the wait ends at the next attempt: with 40 ms left it is 40, overdue 0, far
    // off 100.
    if (!m_) wait = static_cast<int>(std::clamp<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - now).count(), 0, 100));
    poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) {
      std::uint64_t n;
      [[maybe_unused]] const auto r = read(wake_fd_, &n, sizeof n);
    }
    if (m_) {
      int rc = MOSQ_ERR_SUCCESS;
      // Callbacks run inside these library calls, so mu_ must not be held across them: on_connect
      // locks it. Errors and hangups lead to a read as well, so that the library reports them
      // through rc.
      if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m_, 256);
      if (rc == MOSQ_ERR_SUCCESS && !refused_ && mosquitto_want_write(m_)) rc = mosquitto_loop_write(m_, 256);
      if (rc == MOSQ_ERR_SUCCESS && !refused_) rc = mosquitto_loop_misc(m_);
      if (refused_) lost("connection refused");
      else if (rc != MOSQ_ERR_SUCCESS) lost(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    }
    {
      std::lock_guard lock(mu_);
      batch.swap(inbox_);
    }
    if (!batch.empty()) route(batch);
    batch.clear();
    // Also removes rows acknowledged just before a connection was lost, ahead of a pump that would
    // start from the first row and send them again.
    if (!acked_rows_.empty()) {
      queue_->remove(acked_rows_);
      acked_rows_.clear();
    }
    pump();
    if (m_ && connected_ && mosquitto_want_write(m_)) {
      if (const int rc = mosquitto_loop_write(m_, 256); rc != MOSQ_ERR_SUCCESS) lost(mosquitto_strerror(rc));
    }
    report_drops();
    std::lock_guard lock(mu_);
    stats_.connected = connected_;
    stats_.published = published_;
    // Disk rows in flight still count here; memory records in flight do not.
    stats_.queued = queue_->count() + backlog_.size();
    stats_.queued_bytes = queue_->bytes();
    stats_.dropped = queue_->dropped();
  }
  // What is left waits on disk for the next start.
  {
    std::lock_guard lock(mu_);
    batch.swap(inbox_);
  }
  // requeue puts the unacknowledged records in front and the backlog at the end; the last inbox
  // follows it, so the next start finds them in their order.
  requeue();
  queue_->append(batch);
  if (!acked_rows_.empty()) queue_->remove(acked_rows_);
  if (m_) {
    mosquitto_disconnect(m_);
    // Ten rounds at most, so a broker that no longer reads cannot hold up the exit.
    for (int i = 0; i < 10 && mosquitto_want_write(m_); ++i) mosquitto_loop_write(m_, 16);
    mosquitto_destroy(m_);
    m_ = nullptr;
  }
  if (queue_->count()) say(std::to_string(queue_->count()) + " records stay queued in " + queue_->path());
}

}  // namespace qvx::gw
