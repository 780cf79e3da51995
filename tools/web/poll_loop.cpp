#include "poll_loop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>

#include "quorvex/quorvex.hpp"

namespace qvx::web {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The longest the loop waits for replies before it looks at the commands.
constexpr std::uint32_t kSliceMs = 20;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string dumped(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json failed(const std::string &why) { return {{"ok", false}, {"error", why}}; }

// A value as the history keeps it: a number, or NaN.
double number_of(const json &v) { return v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

std::string key_text(const ValueKey &k) {
  // A value of one register or bit has no word order to tell it apart.
  const Order o = is_bit_table(k.table) || words_of(k.type) == 1 ? Order::High : k.order;
  return std::to_string(k.device) + ":" + table_name(k.table) + ":" + std::to_string(k.address) + ":" +
         type_name(is_bit_table(k.table) ? Type::Uint16 : k.type) + ":" + order_name(o);
}

// One cycle over every block: the blocks of each device in order, each
// device's next block sent as soon as its previous one is collected.
struct PollLoop::Cycle {
  Settings s;
  std::vector<json> results;  // per block
  std::vector<double> rtt;    // per block that answered
  struct Lane {
    std::deque<std::size_t> queue;     // blocks still to read
    std::optional<std::size_t> block;  // the one sent and not collected
    Clock::time_point sent{};
  };
  std::vector<Lane> lanes;  // per device
  std::vector<std::uint64_t> *valid = nullptr, *errors = nullptr;

  void fail(std::size_t block, const std::string &why) {
    results[block] = failed(why);
    if (block < errors->size()) ++(*errors)[block];
  }
  // The rest of a device's blocks are not read in this cycle, and why;
  // counted as errors unless the user disconnected the device.
  void end_lane(std::size_t d, const std::string &why, bool counted = true) {
    Lane &l = lanes[d];
    for (std::size_t b : l.queue) fail(b, why);
    if (l.block) fail(*l.block, why);
    if (!counted)
      for (std::size_t b = 0; b < results.size(); ++b)
        if (s.blocks[b].device == d && b < errors->size() && results[b].value("error", "") == why) --(*errors)[b];
    l.queue.clear();
    l.block.reset();
  }
};

PollLoop::PollLoop(Settings initial, Hub &hub, Files files)
    : settings_(std::move(initial)), hub_(hub), files_(std::move(files)), log_(files_.log_dir) {
  for (std::size_t i = 0; i < settings_.devices.size(); ++i) devices_.push_back(std::make_unique<DeviceLink>());
  columns_changed();
}

PollLoop::~PollLoop() { stop(); }

void PollLoop::start() {
  const Capabilities caps = Diagnostics::capabilities();
  hub_.publish("hello", dumped({{"capabilities", {{"choose_table", caps.choose_table}, {"reasons", caps.reasons},
                                                  {"trace", caps.trace}, {"bits", caps.bits}}},
                                {"limits", {{"blocks", kMaxBlocks}, {"registers", kMaxReadRegs}, {"bits", kMaxReadBits},
                                            {"devices", kMaxDevices}}},
                                {"files", {{"workspace", files_.workspace.empty() ? json(nullptr) : json(files_.workspace)},
                                           {"log_dir", files_.log_dir.empty() ? json(nullptr) : json(files_.log_dir)}}},
                                {"history_step_ms", history_.step_ms()}}));
  publish_settings();
  thread_ = std::thread([this] { run(); });
}

void PollLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  done_.notify_all();
}

CommandResult PollLoop::submit(Command c, std::chrono::milliseconds limit) {
  auto job = std::make_shared<Job>(Job{std::move(c), {}});
  std::unique_lock<std::mutex> lock(mu_);
  if (stop_) return {true, false, "the server is stopping"};
  if (jobs_.size() >= kMaxQueued) return {true, false, "busy: too many commands waiting; try again"};
  jobs_.push_back(job);
  wake_.notify_all();
  done_.wait_for(lock, limit, [&] { return job->result.done || stop_; });
  return job->result;
}

nlohmann::json PollLoop::settings() const {
  std::lock_guard<std::mutex> lock(mu_);
  json j = settings_json(settings_);
  j["log"] = log_.status();
  j["revision"] = revision_;
  return j;
}

nlohmann::json PollLoop::workspace() const {
  std::lock_guard<std::mutex> lock(mu_);
  return workspace_json(settings_);
}

void PollLoop::publish_settings() { hub_.publish("settings", dumped(settings())); }

void PollLoop::publish_trace() {
  json list = json::array();
  std::uint32_t lost = 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i]->trace().take(i, list, lost);
  if (!list.empty() || lost) hub_.publish("trace", dumped({{"frames", list}, {"dropped", lost}}));
}

// The history and the block counts follow the block list (called under mu_ or before start).
void PollLoop::columns_changed() {
  std::vector<std::string> keys;
  for (const Block &b : settings_.blocks)
    for (unsigned i = 0; i < b.count; ++i)
      keys.push_back(key_text({b.device, b.table, b.address_at(i), b.type_at(i), b.order}));
  history_.set_columns(keys);
  valid_.assign(settings_.blocks.size(), 0);
  errors_.assign(settings_.blocks.size(), 0);
}

bool PollLoop::can_run_now(const Command &c, const Cycle *cycle) const {
  if (!cycle) return true;
  if (const auto *w = std::get_if<WriteCmd>(&c))  // a write waits while its device's read is out
    return w->device >= cycle->lanes.size() || !cycle->lanes[w->device].block;
  return std::holds_alternative<DisconnectCmd>(c) || std::holds_alternative<RateCmd>(c) ||
         std::holds_alternative<TrendCmd>(c) || std::holds_alternative<LogCmd>(c) ||
         std::holds_alternative<SaveCmd>(c);
}

void PollLoop::run_jobs(std::unique_lock<std::mutex> &lock, Cycle *cycle) {
  while (!jobs_.empty() && !stop_ && can_run_now(jobs_.front()->command, cycle)) {
    auto job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    CommandResult r = apply(job->command, cycle);
    publish_trace();
    lock.lock();
    job->result = std::move(r);
    job->result.done = true;
    done_.notify_all();
  }
}

CommandResult PollLoop::apply(const Command &c, Cycle *cycle) {
  Settings next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    next = settings_;
  }
  if (const auto *w = std::get_if<WriteCmd>(&c)) {
    if (w->device >= next.devices.size())
      return {true, false, "not written: there is no device " + std::to_string(w->device + 1)};
    return devices_[w->device]->write(next.devices[w->device], *w,
                                      next.devices.size() > 1 ? device_name(next, w->device) : std::string());
  }
  CommandResult r{true, true, {}};
  bool columns = false;
  if (const auto *k = std::get_if<ConnectCmd>(&c)) {
    if (k->device > next.devices.size() || k->device >= kMaxDevices)
      return {true, false, "connect: device " + std::to_string(k->device) + ": the view has " +
                               std::to_string(next.devices.size()) + " devices (at most " + std::to_string(kMaxDevices) + ")"};
    if (k->device == next.devices.size()) {
      next.devices.emplace_back();
      devices_.push_back(std::make_unique<DeviceLink>());
    }
    qvx::web::Device &dev = next.devices[k->device];
    dev.link = k->link;
    dev.unit = k->unit;
    dev.connected = true;
    if (k->name) dev.name = *k->name;
    const bool ok = devices_[k->device]->connect(dev);
    r.ok = ok;
    r.message = ok ? "connected: " + describe(dev.link)
                   : "connect failed: " + describe(dev.link) + ": " + devices_[k->device]->connect_error();
  } else if (const auto *d = std::get_if<DisconnectCmd>(&c)) {
    for (std::size_t i = 0; i < next.devices.size(); ++i) {
      if (d->device && *d->device != i) continue;
      next.devices[i].connected = false;
      devices_[i]->disconnect();
      if (cycle && i < cycle->lanes.size()) cycle->end_lane(i, "not read: disconnected", false);
    }
    r.message = "disconnected";
    if (d->device && *d->device >= next.devices.size()) return {true, false, "disconnect: there is no such device"};
  } else if (const auto *rm = std::get_if<RemoveDeviceCmd>(&c)) {
    if (rm->device >= next.devices.size()) return {true, false, "remove_device: there is no such device"};
    if (next.devices.size() == 1) return {true, false, "remove_device: the view keeps at least one device"};
    const std::string name = device_name(next, rm->device);
    devices_[rm->device]->disconnect();
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(rm->device));
    next.devices.erase(next.devices.begin() + static_cast<std::ptrdiff_t>(rm->device));
    std::erase_if(next.blocks, [&](const Block &b) { return b.device == rm->device; });
    for (Block &b : next.blocks)
      if (b.device > rm->device) --b.device;
    std::erase_if(next.trend, [&](const ValueKey &t) { return t.device == rm->device; });
    for (ValueKey &t : next.trend)
      if (t.device > rm->device) --t.device;
    columns = true;
    r.message = "removed " + name + " and its blocks";
  } else if (const auto *b = std::get_if<BlocksCmd>(&c)) {
    for (std::size_t i = 0; i < b->blocks.size(); ++i)
      if (b->blocks[i].device >= next.devices.size())
        return {true, false, "blocks[" + std::to_string(i) + "].device " + std::to_string(b->blocks[i].device) +
                                 ": the view has " + std::to_string(next.devices.size()) + " devices, from 0"};
    next.blocks = b->blocks;
    columns = true;
    r.message = std::to_string(next.blocks.size()) + (next.blocks.size() == 1 ? " block" : " blocks");
  } else if (const auto *t = std::get_if<RateCmd>(&c)) {
    next.interval_ms = t->interval_ms;
    r.message = "polling every " + std::to_string(next.interval_ms) + " ms";
  } else if (const auto *tr = std::get_if<TrendCmd>(&c)) {
    for (const ValueKey &k : tr->keys)
      if (k.device >= next.devices.size()) return {true, false, "trend: there is no device " + std::to_string(k.device)};
    next.trend = tr->keys;
    r.message = std::to_string(next.trend.size()) + " values in the trend";
  } else if (const auto *l = std::get_if<LogCmd>(&c)) {
    if (!l->start) {
      const json st = log_.status();
      log_.stop();
      r.message = st.is_null() ? "no log runs" : "log stopped: " + st["file"].get<std::string>();
    } else {
      std::vector<std::string> heads;
      for (const ValueKey &k : l->keys) {
        if (k.device >= next.devices.size()) return {true, false, "log: there is no device " + std::to_string(k.device)};
        std::string name;
        for (const Block &bl : next.blocks)
          for (unsigned i = 0; i < bl.count; ++i)
            if (bl.device == k.device && bl.table == k.table && bl.address_at(i) == k.address && i < bl.rows.size())
              name = bl.rows[i].name;
        heads.push_back((next.devices.size() > 1 ? device_name(next, k.device) + " " : std::string()) +
                        (name.empty() ? std::string(table_name(k.table)) + " " + std::to_string(k.address) : name) +
                        " (" + type_name(k.type) + ")");
      }
      std::string error;
      if (!log_.start(l->file, heads, error)) return {true, false, "not logging: " + error};
      {
        std::lock_guard<std::mutex> lock(mu_);
        log_keys_ = l->keys;
      }
      r.message = "logging to " + log_.status()["file"].get<std::string>();
    }
  } else if (const auto *ld = std::get_if<LoadCmd>(&c)) {
    for (auto &d : devices_) d->disconnect();
    devices_.clear();
    next = ld->settings;
    for (std::size_t i = 0; i < next.devices.size(); ++i) devices_.push_back(std::make_unique<DeviceLink>());
    columns = true;
    r.message = "workspace loaded: " + std::to_string(next.devices.size()) + " devices, " +
                std::to_string(next.blocks.size()) + " blocks";
  } else if (std::holds_alternative<SaveCmd>(c)) {
    if (files_.workspace.empty())
      return {true, false, "not saved on the server: it was started without --workspace FILE (the page downloads it)"};
    const std::string tmp = files_.workspace + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << workspace_json(next).dump(2) << "\n";
      if (!out.flush()) return {true, false, "not saved: cannot write " + tmp};
    }
    if (std::rename(tmp.c_str(), files_.workspace.c_str()) != 0)
      return {true, false, "not saved: cannot replace " + files_.workspace};
    return {true, true, "saved: " + files_.workspace};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = std::move(next);
    ++revision_;
    if (columns) columns_changed();
    poll_now_ = poll_now_ || std::holds_alternative<ConnectCmd>(c) || std::holds_alternative<RateCmd>(c) ||
                std::holds_alternative<LoadCmd>(c);
  }
  publish_settings();
  return r;
}

void PollLoop::poll_cycle(std::unique_lock<std::mutex> &lock) {
  Cycle c;
  c.s = settings_;
  c.valid = &valid_;
  c.errors = &errors_;
  lock.unlock();
  const Settings &s = c.s;
  const auto t0 = Clock::now();
  c.results.assign(s.blocks.size(), json());
  c.rtt.assign(s.blocks.size(), -1);
  c.lanes.resize(s.devices.size());
  for (std::size_t i = 0; i < s.blocks.size(); ++i) c.lanes[s.blocks[i].device].queue.push_back(i);

  // Sends the device's next block that goes out; a block that cannot be
  // sent says why, and a link that went with it ends the device's cycle.
  const auto send_next = [&](std::size_t d) {
    DeviceLink &dev = *devices_[d];
    Cycle::Lane &lane = c.lanes[d];
    while (!lane.block && !lane.queue.empty()) {
      const std::size_t bi = lane.queue.front();
      lane.queue.pop_front();
      if (dev.read_call(s.blocks[bi], s.devices[d].unit, false) == 0) {
        lane.block = bi;
        lane.sent = Clock::now();
        return;
      }
      c.fail(bi, dev.last().reason_text);
      if (reopen_after(s.devices[d].link.mode, dev.last().reason)) {
        dev.disconnect();
        c.end_lane(d, std::string("not read: ") + dev.last().reason_text);
      }
    }
  };

  // The second call of the device's read, which WaitAny found ready.
  const auto collect = [&](std::size_t d) {
    DeviceLink &dev = *devices_[d];
    Cycle::Lane &lane = c.lanes[d];
    const std::size_t bi = *lane.block;
    const std::uint16_t r = dev.read_call(s.blocks[bi], s.devices[d].unit, true, Clock::now() - lane.sent);
    lane.block.reset();
    if (r != 2) {
      const Outcome o = dev.last();
      c.fail(bi, o.reason_text);
      // A device that did not answer in time is not asked for its other
      // blocks in this cycle: they would cost a limit each.
      if (o.reason == Reason::Timeout) c.end_lane(d, "not read: " + device_name(s, d) + " did not answer in time");
      if (reopen_after(s.devices[d].link.mode, o.reason)) {
        dev.disconnect();
        c.end_lane(d, std::string("not read: ") + o.reason_text);
      }
      return;
    }
    c.rtt[bi] = ms(Clock::now() - lane.sent);
    if (bi < valid_.size()) ++valid_[bi];
    c.results[bi] = dev.values_of(s.blocks[bi]);
    c.results[bi]["rtt_ms"] = c.rtt[bi];
  };

  const auto now = Clock::now();
  for (std::size_t d = 0; d < s.devices.size(); ++d) {
    DeviceLink &dev = *devices_[d];
    if (!s.devices[d].connected) {
      c.end_lane(d, "disconnected", false);
      continue;
    }
    if (!dev.linked() && (!dev.may_retry(now) || !dev.connect(s.devices[d]))) {
      c.end_lane(d, dev.connect_error());
      continue;
    }
    send_next(d);
  }
  std::vector<QuorvexNET::QuorvexMaster *> waiting;
  std::vector<std::size_t> owner;
  for (;;) {
    waiting.clear();
    owner.clear();
    for (std::size_t d = 0; d < c.lanes.size(); ++d)
      if (c.lanes[d].block) {
        waiting.push_back(&devices_[d]->master());
        owner.push_back(d);
      }
    if (waiting.empty()) break;
    const std::int32_t i = QuorvexNET::QuorvexMaster::WaitAny(waiting.data(), static_cast<std::uint16_t>(waiting.size()), kSliceMs);
    if (i >= 0) {
      collect(owner[static_cast<std::size_t>(i)]);
      send_next(owner[static_cast<std::size_t>(i)]);
    } else if (i == -2) {
      break;
    }
    lock.lock();
    run_jobs(lock, &c);
    const bool stopping = stop_;
    lock.unlock();
    if (stopping) return void(lock.lock());
  }

  // The cycle as the page shows it.
  ++polls_;
  const double t = epoch_ms();
  json blocks = json::array(), devices = json::array();
  bool all = true;
  double rtt_sum = 0;
  int answered = 0;
  std::optional<json> first_failure;
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    json one = c.results[i].is_null() ? failed("not read") : c.results[i];
    one["valid"] = i < valid_.size() ? valid_[i] : 0;
    one["errors"] = i < errors_.size() ? errors_[i] : 0;
    if (one["ok"].get<bool>()) {
      rtt_sum += c.rtt[i];
      ++answered;
    } else if (all && s.devices[s.blocks[i].device].connected) {  // a device disconnected on purpose is no failure
      all = false;
      const std::size_t d = s.blocks[i].device;
      first_failure = devices_[d]->status();
      (*first_failure)["device"] = d;
    }
    blocks.push_back(std::move(one));
  }
  bool linked_all = true;
  for (std::size_t d = 0; d < s.devices.size(); ++d) {
    const DeviceLink &dev = *devices_[d];
    if (s.devices[d].connected && !dev.linked()) linked_all = false;
    devices.push_back({{"connected", dev.linked()}, {"status", dev.status()}, {"counters", dev.counters()}});
  }
  std::vector<double> hist;
  std::unordered_map<std::string, std::string> texts;
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    const Block &b = s.blocks[i];
    const json &one = blocks[i];
    for (unsigned k = 0; k < b.count; ++k) {
      const bool ok = one["ok"].get<bool>();
      hist.push_back(ok ? number_of(one["values"][k]) : std::numeric_limits<double>::quiet_NaN());
      if (ok) texts[key_text({b.device, b.table, b.address_at(k), b.type_at(k), b.order})] = one["text"][k];
    }
  }
  history_.add(t, hist);
  std::vector<std::string> cells;
  {
    std::lock_guard<std::mutex> hold(mu_);
    for (const ValueKey &k : log_keys_) {
      const auto it = texts.find(key_text(k));
      cells.push_back(it == texts.end() ? std::string() : it->second);
    }
  }
  log_.add(t, cells);
  const json ev{{"poll", polls_},
                {"t", t},
                {"ok", all && linked_all},
                {"connected", devices_.front()->linked()},
                {"rtt_ms", answered ? json(rtt_sum / answered) : json(nullptr)},
                {"poll_ms", ms(Clock::now() - t0)},
                {"blocks", blocks},
                {"status", first_failure ? *first_failure : devices_.front()->status()},
                {"counters", devices_.front()->counters()},
                {"devices", devices},
                {"log", log_.status()}};
  publish_trace();
  hub_.publish("poll", dumped(ev));
  lock.lock();
}

void PollLoop::run() {
  auto next_poll = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Commands first, in the order they came.
    run_jobs(lock, nullptr);
    if (poll_now_) next_poll = Clock::now();  // a new rate, link or block list polls at once
    poll_now_ = false;
    if (stop_) break;
    const bool wanted = std::any_of(settings_.devices.begin(), settings_.devices.end(),
                                    [](const qvx::web::Device &d) { return d.connected; });
    const auto now = Clock::now();
    if (wanted && now >= next_poll) {
      const std::uint32_t interval = settings_.interval_ms;
      poll_cycle(lock);
      next_poll += std::chrono::milliseconds(interval);
      if (next_poll < Clock::now()) next_poll = Clock::now();  // a slow poll delays the next one
      continue;
    }
    if (!wanted) next_poll = now + std::chrono::milliseconds(settings_.interval_ms);
    wake_.wait_until(lock, next_poll, [&] { return stop_ || !jobs_.empty(); });
  }
  // Whatever is still queued will not run.
  for (auto &job : jobs_) job->result = {true, false, "the server is stopping"};
  jobs_.clear();
  done_.notify_all();
  lock.unlock();
  log_.stop();
  for (auto &d : devices_) d->disconnect();
}

}  // namespace qvx::web
