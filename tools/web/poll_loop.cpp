#include "poll_loop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>

#include "common/frame_line.hpp"
#include "diagnostics.hpp"
#include "link.hpp"  // the poller's: one way to open a link
#include "quorvex/quorvex.hpp"
#include "serial_ports.hpp"

namespace qvx::web {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A failed link is tried again at most this often, so a missing serial port
// is not reopened ten times a second.
constexpr std::chrono::milliseconds kRetry{1000};
// The longest the loop waits for replies before it looks at the commands.
constexpr std::uint32_t kSliceMs = 20;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string dumped(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Frames from the trace, kept between two publications in fixed storage: the
// trace calls come from inside library operations.
struct TraceRing {
  static constexpr std::size_t kFrames = 128, kBytes = 264;
  struct Frame {
    std::chrono::system_clock::time_point t;
    std::uint8_t dir;
    std::uint16_t n;
    std::array<std::uint8_t, kBytes> bytes;
  };
  std::array<Frame, kFrames> frames{};
  std::size_t count = 0;
  std::uint32_t dropped = 0;

  static void sink(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t n) {
    auto &r = *static_cast<TraceRing *>(user);
    if (r.count == kFrames) {
      ++r.dropped;
      return;
    }
    Frame &f = r.frames[r.count++];
    f.t = std::chrono::system_clock::now();
    f.dir = dir;
    f.n = static_cast<std::uint16_t>(std::min<std::size_t>(n, kBytes));
    std::copy_n(bytes, f.n, f.bytes.begin());
  }

  // The frames as the poller's -v prints them, appended to `list`.
  void take(std::size_t device, json &list, std::uint32_t &lost) {
    for (std::size_t i = 0; i < count; ++i) {
      const Frame &f = frames[i];
      char *text = nullptr;
      std::size_t size = 0;
      if (std::FILE *out = open_memstream(&text, &size)) {
        tools::write_frame_line(out, tools::frame_stamp(f.t), f.dir, f.bytes.data(), f.n);
        std::fclose(out);
      }
      std::string line = text ? std::string(text, size) : std::string();
      std::free(text);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      const double t = std::chrono::duration<double, std::milli>(f.t.time_since_epoch()).count();
      list.push_back({{"t", t}, {"dir", f.dir ? "rx" : "tx"}, {"device", device}, {"line", line}});
    }
    lost += dropped;
    count = 0;
    dropped = 0;
  }
};

// `detail`: why a connect failed when the library's reason does not say it
// (a name that does not resolve, a path that is no serial port).
json status_json(const Outcome &o, const std::string &detail = {}) {
  json j{{"reason", static_cast<int>(o.reason)}, {"reason_text", o.reason_text},
         {"exception", o.exception}, {"exception_text", o.exception_text}};
  if (!detail.empty()) j["detail"] = detail;
  return j;
}

// Whether a failed read leaves the link unfit for the next one. A Modbus TCP
// read that timed out still waits for its reply, and most other failures
// there close the connection, so TCP, and the serial line and USB as they
// always have, open afresh after any failure. RTU over TCP discards what is
// queued before each request and UDP matches transaction ids, so a time-out,
// a bad frame or a refused datagram leave them fit: reconnecting would only
// reset the counters (and churn a converter's few connections). An
// exception reply on any link is the device's answer: the link is fit.
bool reopen_after(Mode m, QuorvexNET::Reason r) {
  using QuorvexNET::Reason;
  if (r == Reason::Exception) return false;
  if (m != Mode::RtuOverTcp && m != Mode::Udp) return true;
  return r == Reason::Closed || r == Reason::NoLink || r == Reason::SendFailed;
}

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

struct PollLoop::Device {
  QuorvexNET::QuorvexMaster q;
  Diagnostics diag{q};
  bool linked = false;
  Clock::time_point tried{};
  bool ever_tried = false;
  TraceRing trace;
  std::string resolve_error;  // the last connect's, when the library's reason does not say it

  Device() { diag.set_trace(&TraceRing::sink, &trace); }

  // The poller's code opens the link: the library looks a host up and tries
  // each of its addresses.
  bool connect(const qvx::web::Device &s) {
    q.Disconnect();
    tried = Clock::now();
    ever_tried = true;
    cli::Options o = link_options(s.link);
    if (s.link.mode == Mode::Rtu) {
      // Checked at every open: the path named a tty when it was given, but a
      // device can be unplugged and the path reused.
      std::string device;
      const std::string why = check_serial_device(serial_device_path(s.link.device), device);
      if (!why.empty()) {
        diag.set_outcome(Reason::NotFound);
        resolve_error = why;
        linked = false;
        return false;
      }
      if (!o.com_port) o.target = device;
    }
    const cli::LinkOpen l = cli::open_link(q, o);
    diag.after_connect(l.ok ? 1 : 0);
    resolve_error = l.error;
    linked = l.ok;
    return linked;
  }

  void disconnect() {
    q.Disconnect();
    linked = false;
  }

  std::string connect_error() const { return resolve_error.empty() ? diag.last().reason_text : resolve_error; }

  json status() const { return status_json(diag.last(), linked ? std::string() : resolve_error); }
};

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
  for (std::size_t i = 0; i < settings_.devices.size(); ++i) devices_.push_back(std::make_unique<Device>());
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
  for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i]->trace.take(i, list, lost);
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

CommandResult PollLoop::write(const WriteCmd &w) {
  Settings s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = settings_;
  }
  if (w.device >= s.devices.size()) return {true, false, "not written: there is no device " + std::to_string(w.device + 1)};
  const qvx::web::Device &ds = s.devices[w.device];
  Device &d = *devices_[w.device];
  if (!ds.connected) return {true, false, "not written: disconnected; connect first"};
  if (!d.linked && !d.connect(ds)) return {true, false, "not written: " + d.connect_error()};
  const std::vector<std::uint16_t> words = write_words(w);
  const auto n = static_cast<std::uint16_t>(words.size());
  const bool coil = w.table == Table::Coils;
  // Quick: a write ends with its acknowledgement and the polls go on at once.
  d.q.SetQuickWrites(true);
  const auto t0 = Clock::now();
  std::uint16_t r = 2;
  // One request per value (5 or 6 asked for several), or all in one.
  const bool one_each = n > 1 && (w.fc == 5 || w.fc == 6);
  if (coil && (n == 1 || one_each)) {
    for (std::uint16_t k = 0; k < n && r == 2; ++k)
      r = d.q.WriteCoil(ds.unit, static_cast<std::uint16_t>(w.address + k), static_cast<std::uint8_t>(words[k]));
  } else if (coil) {
    std::vector<std::uint8_t> packed((n + 7u) / 8u, 0);
    for (std::uint16_t k = 0; k < n; ++k)
      if (words[k]) packed[k / 8u] = static_cast<std::uint8_t>(packed[k / 8u] | (1u << (k % 8u)));
    r = d.q.WriteCoils(ds.unit, w.address, n, packed.data());
  } else if (n == 1 || one_each) {
    for (std::uint16_t k = 0; k < n && r == 2; ++k) r = d.q.WriteReg(ds.unit, static_cast<std::uint16_t>(w.address + k), words[k]);
  } else {
    r = d.q.WriteRegs(ds.unit, w.address, n, words.data());
  }
  d.diag.after_write(r, Clock::now() - t0);
  std::string what;
  for (std::size_t i = 0; i < w.values.size() && i < 8; ++i)
    what += (i ? ", " : "") + value_text(coil ? Type::Uint16 : w.type, w.values[i]);
  if (w.values.size() > 8) what += ", ...";
  char at[96];
  if (coil && n == 1) std::snprintf(at, sizeof at, "coil %u", unsigned{w.address});
  else if (coil) std::snprintf(at, sizeof at, "%u coils from %u", unsigned{n}, unsigned{w.address});
  else if (w.values.size() == 1) std::snprintf(at, sizeof at, "%s at address %u", type_name(w.type), w.address);
  else std::snprintf(at, sizeof at, "%zu %s values at address %u", w.values.size(), type_name(w.type), w.address);
  std::string where = at;
  if (n > 1) where += std::string(", function code ") + (one_each ? (coil ? "5" : "6") : (coil ? "15" : "16"));
  if (s.devices.size() > 1) where += ", " + device_name(s, w.device);
  if (r == 2) return {true, true, "written: " + what + " (" + where + ")"};
  const Outcome o = d.diag.last();
  std::string why = o.reason_text;
  if (o.exception) why += std::string(": exception ") + std::to_string(o.exception) + " " + o.exception_text;
  return {true, false, "not acknowledged (" + where + "): " + why};
}

CommandResult PollLoop::apply(const Command &c, Cycle *cycle) {
  if (const auto *w = std::get_if<WriteCmd>(&c)) return write(*w);
  Settings next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    next = settings_;
  }
  CommandResult r{true, true, {}};
  bool columns = false;
  if (const auto *k = std::get_if<ConnectCmd>(&c)) {
    if (k->device > next.devices.size() || k->device >= kMaxDevices)
      return {true, false, "connect: device " + std::to_string(k->device) + ": the view has " +
                               std::to_string(next.devices.size()) + " devices (at most " + std::to_string(kMaxDevices) + ")"};
    if (k->device == next.devices.size()) {
      next.devices.emplace_back();
      devices_.push_back(std::make_unique<Device>());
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
    for (std::size_t i = 0; i < next.devices.size(); ++i) devices_.push_back(std::make_unique<Device>());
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
    Device &dev = *devices_[d];
    Cycle::Lane &lane = c.lanes[d];
    while (!lane.block && !lane.queue.empty()) {
      const std::size_t bi = lane.queue.front();
      lane.queue.pop_front();
      const Block &b = s.blocks[bi];
      const std::uint8_t unit = s.devices[d].unit;
      if (!is_bit_table(b.table) && !dev.diag.use_table(b.table)) {
        c.fail(bi, "this library cannot read that table");
        continue;
      }
      const std::uint16_t r = b.table == Table::Coils     ? dev.q.RefreshCoils(unit, b.address, b.count)
                              : b.table == Table::Discrete ? dev.q.RefreshInputs(unit, b.address, b.count)
                                                           : dev.q.RefreshRead(unit, b.address, static_cast<std::uint16_t>(b.words()));
      dev.diag.after_send(r);
      if (r == 0) {
        lane.block = bi;
        lane.sent = Clock::now();
        return;
      }
      c.fail(bi, dev.diag.last().reason_text);
      if (reopen_after(s.devices[d].link.mode, dev.diag.last().reason)) {
        dev.disconnect();
        c.end_lane(d, std::string("not read: ") + dev.diag.last().reason_text);
      }
    }
  };

  // The second call of the device's read, which WaitAny found ready.
  const auto collect = [&](std::size_t d) {
    Device &dev = *devices_[d];
    Cycle::Lane &lane = c.lanes[d];
    const std::size_t bi = *lane.block;
    const Block &b = s.blocks[bi];
    const std::uint8_t unit = s.devices[d].unit;
    const std::uint16_t r = b.table == Table::Coils     ? dev.q.RefreshCoils(unit, b.address, b.count)
                            : b.table == Table::Discrete ? dev.q.RefreshInputs(unit, b.address, b.count)
                                                         : dev.q.RefreshRead(unit, b.address, static_cast<std::uint16_t>(b.words()));
    dev.diag.after_collect(r, Clock::now() - lane.sent);
    lane.block.reset();
    if (r != 2) {
      const Outcome o = dev.diag.last();
      c.fail(bi, o.reason_text);
      // A device that did not answer in time is not asked for its other
      // blocks in this cycle: they would cost a limit each.
      if (o.reason == Reason::Timeout)
        c.end_lane(d, "not read: " + device_name(s, d) + " did not answer in time");
      if (reopen_after(s.devices[d].link.mode, o.reason)) {
        dev.disconnect();
        c.end_lane(d, std::string("not read: ") + o.reason_text);
      }
      return;
    }
    c.rtt[bi] = ms(Clock::now() - lane.sent);
    if (bi < valid_.size()) ++valid_[bi];
    json values = json::array(), text = json::array(), raw = json::array();
    if (is_bit_table(b.table)) {
      for (unsigned i = 0; i < b.count; ++i) {
        const auto n = static_cast<std::uint16_t>(b.address + i);
        const int v = b.table == Table::Coils ? dev.q.GetCoil(n) : dev.q.GetInput(n);
        values.push_back(v);
        text.push_back(v ? "1" : "0");
      }
    } else {
      std::array<std::uint16_t, kMaxReadRegs + 4> w{};
      const unsigned words = b.words();
      for (unsigned k = 0; k < words; ++k) {
        w[k] = dev.q.GetReg(static_cast<std::uint16_t>(b.address + k));
        raw.push_back(w[k]);
      }
      for (unsigned i = 0; i < b.count; ++i) {
        const Type t = b.type_at(i);
        const std::uint64_t bits = join_words(t, b.order, &w[b.offset_at(i)]);
        values.push_back(value_json(t, bits));
        text.push_back(value_text(t, bits));
      }
    }
    c.results[bi] = {{"ok", true}, {"values", values}, {"text", text}, {"words", raw}, {"rtt_ms", c.rtt[bi]}};
  };

  const auto now = Clock::now();
  for (std::size_t d = 0; d < s.devices.size(); ++d) {
    Device &dev = *devices_[d];
    if (!s.devices[d].connected) {
      c.end_lane(d, "disconnected", false);
      continue;
    }
    if (!dev.linked && ((dev.ever_tried && now - dev.tried < kRetry) || !dev.connect(s.devices[d]))) {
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
        waiting.push_back(&devices_[d]->q);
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
    const Device &dev = *devices_[d];
    if (s.devices[d].connected && !dev.linked) linked_all = false;
    devices.push_back({{"connected", dev.linked}, {"status", dev.status()}, {"counters", dev.diag.counters()}});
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
                {"connected", devices_.front()->linked},
                {"rtt_ms", answered ? json(rtt_sum / answered) : json(nullptr)},
                {"poll_ms", ms(Clock::now() - t0)},
                {"blocks", blocks},
                {"status", first_failure ? *first_failure : devices_.front()->status()},
                {"counters", devices_.front()->diag.counters()},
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
