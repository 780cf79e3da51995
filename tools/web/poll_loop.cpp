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

// One cycle over every block: the blocks on each link (a device, or the
// devices that share a line or a gateway) in order, each link's next block
// sent as soon as its previous one is collected.
struct PollLoop::Cycle {
  Settings s;
  std::vector<json> results;  // per block
  std::vector<double> rtt;    // per block that answered
  struct Lane {
    std::deque<std::size_t> queue;     // blocks still to read
    std::optional<std::size_t> block;  // the one sent and not collected
    Clock::time_point sent{};
  };
  std::vector<Lane> lanes;  // per link
  std::vector<std::uint64_t> *valid = nullptr, *errors = nullptr;

  // `counted`: as a failed read of the block; a device disconnected on purpose is none.
  void fail(std::size_t block, const std::string &why, bool counted = true) {
    results[block] = failed(why);
    if (counted && block < errors->size()) ++(*errors)[block];
  }
  // The rest of a link's blocks are not read in this cycle, and why.
  void end_lane(std::size_t l, const std::string &why, bool counted = true) {
    Lane &lane = lanes[l];
    for (std::size_t b : lane.queue) fail(b, why, counted);
    if (lane.block) fail(*lane.block, why, counted);
    lane.queue.clear();
    lane.block.reset();
  }
  // The rest of one device's blocks on its link are not read in this cycle.
  void end_device(std::size_t l, std::size_t device, const std::string &why, bool counted = true) {
    std::erase_if(lanes[l].queue, [&](std::size_t b) {
      if (s.blocks[b].device != device) return false;
      fail(b, why, counted);
      return true;
    });
  }
};

PollLoop::PollLoop(Settings initial, Hub &hub, Files files)
    : settings_(std::move(initial)), hub_(hub), files_(std::move(files)), log_(files_.log_dir) {
  relink(settings_);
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
  for (std::size_t l = 0; l < links_.size(); ++l) {
    const auto first = std::find(link_of_.begin(), link_of_.end(), l);
    links_[l]->trace().take(static_cast<std::size_t>(first - link_of_.begin()), list, lost);
  }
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

// Links of the devices: one per link key, kept where the key stays, so a
// connection outlives a change of the device list (called on the poll thread).
void PollLoop::relink(const Settings &next) {
  std::vector<std::unique_ptr<DeviceLink>> links;
  std::vector<std::size_t> of;
  for (const qvx::web::Device &d : next.devices) {
    const std::string key = link_key(d.link);
    auto same = std::find_if(links.begin(), links.end(), [&](const auto &l) { return l->key == key; });
    if (same == links.end()) {
      auto old = std::find_if(links_.begin(), links_.end(), [&](const auto &l) { return l && l->key == key; });
      links.push_back(old != links_.end() ? std::move(*old) : std::make_unique<DeviceLink>());
      links.back()->key = key;
      same = links.end() - 1;
    }
    of.push_back(static_cast<std::size_t>(same - links.begin()));
  }
  for (auto &l : links_)
    if (l) l->disconnect();
  links_ = std::move(links);
  link_of_ = std::move(of);
}

// Whether any device of link `l` is to be polled.
bool PollLoop::wanted(const Settings &s, std::size_t l) const {
  for (std::size_t d = 0; d < s.devices.size() && d < link_of_.size(); ++d)
    if (link_of_[d] == l && s.devices[d].connected) return true;
  return false;
}

bool PollLoop::can_run_now(const Command &c, const Cycle *cycle) const {
  if (!cycle) return true;
  if (const auto *w = std::get_if<WriteCmd>(&c))  // a write waits while a read on its link is out
    return w->device >= link_of_.size() || !cycle->lanes[link_of_[w->device]].block;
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
    return links_[link_of_[w->device]]->write(next.devices[w->device], *w,
                                              next.devices.size() > 1 ? device_name(next, w->device) : std::string());
  }
  CommandResult r{true, true, {}};
  bool columns = false;
  if (const auto *k = std::get_if<ConnectCmd>(&c)) {
    if (k->device > next.devices.size() || k->device >= kMaxDevices)
      return {true, false, "connect: device " + std::to_string(k->device) + ": the view has " +
                               std::to_string(next.devices.size()) + " devices (at most " + std::to_string(kMaxDevices) + ")"};
    if (k->device == next.devices.size()) next.devices.emplace_back();
    qvx::web::Device &dev = next.devices[k->device];
    dev.link = k->link;
    dev.unit = k->unit;
    dev.connected = true;
    if (k->name) dev.name = *k->name;
    if (const std::string clash = check_shared_lines(next); !clash.empty()) return {true, false, "connect: " + clash};
    relink(next);
    DeviceLink &link = *links_[link_of_[k->device]];
    // A line or gateway that another device holds open is not opened again.
    const bool ok = link.linked() || link.connect(dev);
    r.ok = ok;
    r.message = ok ? "connected: " + describe(dev.link) : "connect failed: " + describe(dev.link) + ": " + link.failure();
  } else if (const auto *d = std::get_if<DisconnectCmd>(&c)) {
    if (d->device && *d->device >= next.devices.size()) return {true, false, "disconnect: there is no such device"};
    for (std::size_t i = 0; i < next.devices.size(); ++i) {
      if (d->device && *d->device != i) continue;
      next.devices[i].connected = false;
      const std::size_t l = link_of_[i];
      if (cycle) cycle->end_device(l, i, "not read: disconnected", false);
      // The link closes with the last of its devices; a read still out on it ends with it.
      if (!wanted(next, l)) {
        links_[l]->disconnect();
        if (cycle) cycle->end_lane(l, "not read: disconnected", false);
      }
    }
    r.message = "disconnected";
  } else if (const auto *rm = std::get_if<RemoveDeviceCmd>(&c)) {
    if (rm->device >= next.devices.size()) return {true, false, "remove_device: there is no such device"};
    if (next.devices.size() == 1) return {true, false, "remove_device: the view keeps at least one device"};
    const std::string name = device_name(next, rm->device);
    next.devices.erase(next.devices.begin() + static_cast<std::ptrdiff_t>(rm->device));
    std::erase_if(next.blocks, [&](const Block &b) { return b.device == rm->device; });
    for (Block &b : next.blocks)
      if (b.device > rm->device) --b.device;
    std::erase_if(next.trend, [&](const ValueKey &t) { return t.device == rm->device; });
    for (ValueKey &t : next.trend)
      if (t.device > rm->device) --t.device;
    relink(next);
    columns = true;
    r.message = "removed " + name + " and its blocks";
    if (log_.running()) {  // its columns name devices by their place in the list
      log_.stop();
      r.message += "; the log stopped";
    }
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
    next = ld->settings;
    relink(next);
    columns = true;
    log_.stop();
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
  c.lanes.resize(links_.size());
  for (std::size_t i = 0; i < s.blocks.size(); ++i) {
    const std::size_t d = s.blocks[i].device;
    if (s.devices[d].connected) c.lanes[link_of_[d]].queue.push_back(i);
    else c.fail(i, "disconnected", false);
  }

  // Opens link `l` for the first of its devices still to be read (or any
  // wanted one); false when it stays closed.
  const auto open = [&](std::size_t l) {
    DeviceLink &link = *links_[l];
    if (link.linked()) return true;
    std::size_t d = 0;
    while (d < s.devices.size() && (link_of_[d] != l || !s.devices[d].connected)) ++d;
    return d < s.devices.size() && link.may_retry(Clock::now()) && link.connect(s.devices[d]);
  };

  // Sends the link's next block that goes out; a block that cannot be sent
  // says why, and a link that went with it is opened once more for the
  // blocks of the others on it.
  const auto send_next = [&](std::size_t l) {
    DeviceLink &link = *links_[l];
    Cycle::Lane &lane = c.lanes[l];
    while (!lane.block && !lane.queue.empty()) {
      const std::size_t bi = lane.queue.front();
      const std::size_t d = s.blocks[bi].device;
      if (!open(l)) {
        c.end_lane(l, link.failure());
        return;
      }
      lane.queue.pop_front();
      if (link.read_call(s.blocks[bi], s.devices[d].unit, false) == 0) {
        lane.block = bi;
        lane.sent = Clock::now();
        return;
      }
      c.fail(bi, link.failure());
      if (reopen_after(s.devices[d].link.mode, link.last().reason)) link.disconnect();
    }
  };

  // The second call of the link's read, which WaitAny found ready.
  const auto collect = [&](std::size_t l) {
    DeviceLink &link = *links_[l];
    Cycle::Lane &lane = c.lanes[l];
    const std::size_t bi = *lane.block;
    const std::size_t d = s.blocks[bi].device;
    const std::uint16_t r = link.read_call(s.blocks[bi], s.devices[d].unit, true, Clock::now() - lane.sent);
    lane.block.reset();
    if (r != 2) {
      const Outcome o = link.last();
      c.fail(bi, link.failure());
      // A device that did not answer in time is not asked for its other
      // blocks in this cycle: they would cost a limit each. The other
      // devices on its line or gateway are.
      if (o.reason == Reason::Timeout) c.end_device(l, d, "not read: " + device_name(s, d) + " did not answer in time");
      if (reopen_after(s.devices[d].link.mode, o.reason)) link.disconnect();
      return;
    }
    c.rtt[bi] = ms(Clock::now() - lane.sent);
    if (bi < valid_.size()) ++valid_[bi];
    c.results[bi] = link.values_of(s.blocks[bi]);
    c.results[bi]["rtt_ms"] = c.rtt[bi];
  };

  for (std::size_t l = 0; l < links_.size(); ++l) {
    if (!wanted(s, l)) {
      links_[l]->disconnect();
      continue;
    }
    // A link with no blocks is opened all the same: the page shows whether it connects.
    if (!open(l)) {
      c.end_lane(l, links_[l]->failure());
      continue;
    }
    send_next(l);
  }
  std::vector<QuorvexNET::QuorvexMaster *> waiting;
  std::vector<std::size_t> owner;
  for (;;) {
    waiting.clear();
    owner.clear();
    for (std::size_t l = 0; l < c.lanes.size(); ++l)
      if (c.lanes[l].block) {
        waiting.push_back(&links_[l]->master());
        owner.push_back(l);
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
      first_failure = links_[link_of_[d]]->status();
      (*first_failure)["device"] = d;
    }
    blocks.push_back(std::move(one));
  }
  bool linked_all = true;
  for (std::size_t d = 0; d < s.devices.size(); ++d) {
    const DeviceLink &dev = *links_[link_of_[d]];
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
                {"connected", links_[link_of_.front()]->linked()},
                {"rtt_ms", answered ? json(rtt_sum / answered) : json(nullptr)},
                {"poll_ms", ms(Clock::now() - t0)},
                {"blocks", blocks},
                {"status", first_failure ? *first_failure : links_[link_of_.front()]->status()},
                {"counters", links_[link_of_.front()]->counters()},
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
  for (auto &l : links_) l->disconnect();
}

}  // namespace qvx::web
