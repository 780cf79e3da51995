#include "poll_loop.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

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
    double t;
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
    f.t = epoch_ms();
    f.dir = dir;
    f.n = static_cast<std::uint16_t>(std::min<std::size_t>(n, kBytes));
    std::copy_n(bytes, f.n, f.bytes.begin());
  }

  // The frames as a trace event's JSON, or empty when there are none.
  std::string take() {
    if (count == 0 && dropped == 0) return {};
    json list = json::array();
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
      const Frame &f = frames[i];
      std::string hex;
      for (std::uint16_t k = 0; k < f.n; ++k) {
        if (k) hex += ' ';
        hex += kHex[f.bytes[k] >> 4];
        hex += kHex[f.bytes[k] & 15];
      }
      list.push_back({{"t", f.t}, {"dir", f.dir ? "rx" : "tx"}, {"hex", hex}});
    }
    json ev{{"frames", list}, {"dropped", dropped}};
    count = 0;
    dropped = 0;
    return dumped(ev);
  }
};

// `detail`: why a connect to a host failed when the library's reason does
// not say it (a name that does not resolve).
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

}  // namespace

struct PollLoop::Device {
  QuorvexNET::Quorvex q;
  Diagnostics diag{q};
  bool linked = false;
  Clock::time_point tried{};
  bool ever_tried = false;
  TraceRing trace;
  std::uint64_t polls = 0;
  std::string resolve_error;  // the last connect's: the host name did not resolve

  // The poller's code opens the link: the library looks a host up and tries
  // each of its addresses.
  bool connect(const Settings &s) {
    q.Disconnect();
    cli::Options o = link_options(s.link);
    if (s.link.mode == Mode::Rtu) {
      // Checked at every open: the path named a tty when the page sent it,
      // but a device can be unplugged and the path reused.
      std::string device;
      const std::string why = check_serial_device(serial_device_path(s.link.device), device);
      if (!why.empty()) {
        diag.set_outcome(Reason::NotFound);
        resolve_error = why;
        linked = false;
        tried = Clock::now();
        ever_tried = true;
        return false;
      }
      if (!o.com_port) o.target = device;
    }
    const cli::LinkOpen l = cli::open_link(q, o);
    diag.after_connect(l.ok ? 1 : 0);
    resolve_error = l.error;
    linked = l.ok;
    tried = Clock::now();
    ever_tried = true;
    return linked;
  }

  void disconnect() {
    q.Disconnect();
    linked = false;
  }

  // Time the request and a reply with `data` bytes need on the wire, so the
  // collecting call finds the reply whole.
  static std::uint32_t settle_ms(const Link &l, unsigned data) {
    if (l.mode != Mode::Rtu) return 0;  // TCP waits in the collecting call; USB read in the sending one
    const std::uint32_t bytes = 8 + 5 + data;
    return (bytes * 10 * 1000 + l.baud - 1) / l.baud + 5;
  }

  // The two calls of one read: 2 when the reply was stored.
  template <class Refresh>
  std::uint16_t two_calls(const Settings &s, unsigned data, Refresh refresh) {
    std::uint16_t r = refresh();
    diag.after_send(r);
    if (r != 0) return 1;
    const std::uint32_t settle = settle_ms(s.link, data);
    if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(settle));
    const auto t1 = Clock::now();
    r = refresh();
    diag.after_collect(r, Clock::now() - t1);
    return r;
  }

  // A block of coils or discrete inputs: each value 0 or 1 from the bit image.
  json read_bits(const Settings &s, const Block &b, double &rtt) {
    const bool coils = b.table == Table::Coils;
    const auto t0 = Clock::now();
    const std::uint16_t r = two_calls(s, (b.count + 7u) / 8u, [&] {
      return coils ? q.RefreshCoils(s.unit, b.address, b.count) : q.RefreshInputs(s.unit, b.address, b.count);
    });
    if (r != 2) {
      if (reopen_after(s.link.mode, diag.last().reason)) disconnect();
      return {{"ok", false}, {"error", diag.last().reason_text}};
    }
    rtt = ms(Clock::now() - t0);
    json values = json::array(), text = json::array();
    for (unsigned i = 0; i < b.count; ++i) {
      const auto n = static_cast<std::uint16_t>(b.address + i);
      const int v = coils ? q.GetCoil(n) : q.GetInput(n);
      values.push_back(v);
      text.push_back(v ? "1" : "0");
    }
    return {{"ok", true}, {"values", values}, {"text", text}, {"words", json::array()}, {"rtt_ms", rtt}};
  }

  // One block: the two-call read, then its words out of the image; after a
  // failed read the link may be opened afresh (reopen_after).
  json read_block(const Settings &s, const Block &b, double &rtt) {
    if (is_bit_table(b.table)) return read_bits(s, b, rtt);
    const auto words = static_cast<std::uint16_t>(b.words());
    json out{{"ok", false}};
    if (!diag.use_table(b.table)) {
      out["error"] = "this library cannot read that table";
      return out;
    }
    const auto t0 = Clock::now();
    const std::uint16_t r =
        two_calls(s, 2 * std::max(2u, unsigned{words}), [&] { return q.RefreshRead(s.unit, b.address, words); });
    if (r != 2) {
      out["error"] = diag.last().reason_text;
      if (reopen_after(s.link.mode, diag.last().reason)) disconnect();
      return out;
    }
    rtt = ms(Clock::now() - t0);
    std::array<std::uint16_t, kMaxReadRegs> w{};
    for (std::uint16_t k = 0; k < words; ++k) w[k] = q.GetReg(static_cast<std::uint16_t>(b.address + k));
    json values = json::array(), text = json::array(), raw = json::array();
    const unsigned width = words_of(b.type);
    for (unsigned i = 0; i < b.count; ++i) {
      const std::uint64_t bits = join_words(b.type, b.order, &w[i * width]);
      values.push_back(value_json(b.type, bits));
      text.push_back(value_text(b.type, bits));
    }
    for (std::uint16_t k = 0; k < words; ++k) raw.push_back(w[k]);
    out = {{"ok", true}, {"values", values}, {"text", text}, {"words", raw}, {"rtt_ms", rtt}};
    return out;
  }

  // Every block once; the event the page shows.
  json poll(const Settings &s) {
    const auto t0 = Clock::now();
    json blocks = json::array();
    bool all = true;
    double rtt_sum = 0;
    int answered = 0;
    Outcome first_failure;
    bool failed = false;
    bool may_connect = true;  // one failed connect per poll is enough
    for (const Block &b : s.blocks) {
      json one;
      double rtt = 0;
      if (!linked && !(may_connect && connect(s))) {
        may_connect = false;
        one = {{"ok", false}, {"error", connect_error()}};
      } else {
        one = read_block(s, b, rtt);
      }
      if (one["ok"].get<bool>()) {
        rtt_sum += rtt;
        ++answered;
      } else {
        all = false;
        if (!failed) first_failure = diag.last();
        failed = true;
      }
      blocks.push_back(std::move(one));
    }
    ++polls;
    return {{"poll", polls},
            {"t", epoch_ms()},
            {"ok", all},
            {"connected", linked},
            {"rtt_ms", answered ? json(rtt_sum / answered) : json(nullptr)},
            {"poll_ms", ms(Clock::now() - t0)},
            {"blocks", blocks},
            {"status", status_json(failed ? first_failure : diag.last(), linked ? std::string() : resolve_error)},
            {"counters", diag.counters()}};
  }

  std::string connect_error() const { return resolve_error.empty() ? diag.last().reason_text : resolve_error; }

  json idle_event(const Settings &s) {
    json blocks = json::array();
    for (std::size_t i = 0; i < s.blocks.size(); ++i) blocks.push_back({{"ok", false}, {"error", connect_error()}});
    return {{"poll", polls},   {"t", epoch_ms()},   {"ok", false},
            {"connected", linked}, {"rtt_ms", nullptr}, {"poll_ms", 0},
            {"blocks", blocks}, {"status", status_json(diag.last(), linked ? std::string() : resolve_error)},
            {"counters", diag.counters()}};
  }

  CommandResult write(const Settings &s, const WriteCmd &w) {
    if (!s.connected) return {true, false, "not written: disconnected; connect first"};
    if (!linked && !connect(s)) return {true, false, "not written: " + connect_error()};
    std::array<std::uint16_t, 4> words{};
    split_words(w.type, w.order, w.bits, words.data());
    const unsigned n = words_of(w.type);
    // Quick: a write ends with its acknowledgement and the polls go on at once.
    q.SetQuickWrites(true);
    const bool coil = w.table == Table::Coils;
    const auto t0 = Clock::now();
    const std::uint16_t r = coil     ? q.WriteCoil(s.unit, w.address, static_cast<std::uint8_t>(w.bits))
                            : n == 1 ? q.WriteReg(s.unit, w.address, words[0])
                                     : q.WriteRegs(s.unit, w.address, static_cast<std::uint16_t>(n), words.data());
    diag.after_write(r, Clock::now() - t0);
    char at[64];
    if (coil) std::snprintf(at, sizeof at, "coil %u", unsigned{w.address});
    else std::snprintf(at, sizeof at, "%s at address %u", type_name(w.type), w.address);
    if (r == 2) return {true, true, std::string("written: ") + value_text(w.type, w.bits) + " (" + at + ")"};
    const Outcome o = diag.last();
    std::string why = o.reason_text;
    if (o.exception) why += std::string(": exception ") + std::to_string(o.exception) + " " + o.exception_text;
    return {true, false, std::string("not acknowledged (") + at + "): " + why};
  }
};

PollLoop::PollLoop(Settings initial, Hub &hub) : settings_(std::move(initial)), hub_(hub), dev_(new Device) {}

PollLoop::~PollLoop() { stop(); }

void PollLoop::start() {
  const Capabilities caps = Diagnostics::capabilities();
  hub_.publish("hello", dumped({{"capabilities", {{"choose_table", caps.choose_table}, {"reasons", caps.reasons},
                                                  {"trace", caps.trace}, {"bits", caps.bits}}},
                                {"limits", {{"blocks", kMaxBlocks}, {"registers", kMaxReadRegs}, {"bits", kMaxReadBits}}}}));
  publish_settings();
  dev_->diag.set_trace(&TraceRing::sink, &dev_->trace);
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
  return settings_json(settings_);
}

void PollLoop::publish_settings() {
  std::string j;
  {
    std::lock_guard<std::mutex> lock(mu_);
    j = dumped(settings_json(settings_));
  }
  hub_.publish("settings", j);
}

CommandResult PollLoop::apply(const Command &c) {
  Device &d = *dev_;
  Settings next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    next = settings_;
  }
  CommandResult r{true, true, {}};
  if (const auto *w = std::get_if<WriteCmd>(&c)) {
    r = d.write(next, *w);
  } else if (const auto *k = std::get_if<ConnectCmd>(&c)) {
    next.link = k->link;
    next.unit = k->unit;
    next.connected = true;
    r.ok = d.connect(next);
    r.message = r.ok ? "connected: " + describe(next.link)
                     : "connect failed: " + describe(next.link) + ": " + d.connect_error();
  } else if (std::holds_alternative<DisconnectCmd>(c)) {
    next.connected = false;
    d.disconnect();
    r.message = "disconnected";
  } else if (const auto *b = std::get_if<BlocksCmd>(&c)) {
    next.blocks = b->blocks;
    r.message = std::to_string(next.blocks.size()) + (next.blocks.size() == 1 ? " block" : " blocks");
  } else if (const auto *t = std::get_if<RateCmd>(&c)) {
    next.interval_ms = t->interval_ms;
    r.message = "polling every " + std::to_string(next.interval_ms) + " ms";
  }
  if (!std::holds_alternative<WriteCmd>(c)) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      settings_ = std::move(next);
    }
    publish_settings();
  }
  return r;
}

void PollLoop::run() {
  Device &d = *dev_;
  auto next_poll = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Commands first, in the order they came.
    while (!jobs_.empty() && !stop_) {
      auto job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      CommandResult r = apply(job->command);
      const std::string trace = d.trace.take();
      if (!trace.empty()) hub_.publish("trace", trace);
      lock.lock();
      job->result = std::move(r);
      job->result.done = true;
      done_.notify_all();
      if (std::holds_alternative<RateCmd>(job->command) || std::holds_alternative<ConnectCmd>(job->command))
        next_poll = Clock::now();
    }
    if (stop_) break;
    const Settings s = settings_;
    const auto now = Clock::now();
    if (s.connected && now >= next_poll) {
      lock.unlock();
      std::string ev;
      if (d.linked || !d.ever_tried || now - d.tried >= kRetry) {
        if (s.blocks.empty()) {
          if (!d.linked) d.connect(s);
          ev = dumped(d.idle_event(s));
        } else {
          ev = dumped(d.poll(s));
        }
      }
      const std::string trace = d.trace.take();
      if (!trace.empty()) hub_.publish("trace", trace);
      if (!ev.empty()) hub_.publish("poll", ev);
      lock.lock();
      next_poll += std::chrono::milliseconds(s.interval_ms);
      if (next_poll < Clock::now()) next_poll = Clock::now();  // a slow poll delays the next one
      continue;
    }
    if (!s.connected) next_poll = now + std::chrono::milliseconds(s.interval_ms);
    wake_.wait_until(lock, next_poll, [&] { return stop_ || !jobs_.empty(); });
  }
  // Whatever is still queued will not run.
  for (auto &job : jobs_) job->result = {true, false, "the server is stopping"};
  jobs_.clear();
  done_.notify_all();
  lock.unlock();
  d.disconnect();
}

}  // namespace qvx::web
