/*
 * Polls devices, publishes what they answer and carries out writes, all paced by one loop in
 * `run`. A pass runs the completions of finished jobs, takes in write requests, starts work on
 * lines that are free, flushes the sink and then waits for replies. A read goes through
 * `start_request`, `collect` and `request_done`, which publishes and moves the device's cycle on
 * until `end_cycle` sets its next due time. Connects and writes run as jobs on worker threads; the
 * line's state keeps the loop off it until the completion has run.
 */
#include "engine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <thread>

#include "common/register_pair.hpp"
#include "echo_guard.hpp"
#include "failure.hpp"
#include "say.hpp"

namespace qvx::gw {
namespace {

constexpr std::uint32_t kMaxWaitMs = 50;  // the loop looks at its inbox and the clock at least this often

WallTime wall_now() { return std::chrono::system_clock::now(); }

// A secure channel that failed during a call is closed by the library.
bool link_lost(Reason r) {
  // A timeout is not among these: the connection stays open, since other devices on the same line
  // may still answer.
  return r == Reason::NoLink || r == Reason::Closed || r == Reason::SendFailed || r == Reason::NotFound ||
         r == Reason::Tls;
}

}  // namespace

// Last read and last published are kept apart: an unchanged value may be read without being
// published, and a failure is published without touching `raw` or `last_good`.
struct Engine::PointState {
  bool have = false;  // a value was read once
  ValueBits raw = 0;
  WallTime last_good{};
  bool published = false;
  Quality published_q = Quality::Failed;
};

// One device's place in its cycle and its retry state. `due` moves past the present only in
// `end_cycle`, so a device in mid-cycle still counts as due, and a line lost to a failed write is
// opened again at once to go on with it.
struct Engine::DevState {
  const Device *cfg = nullptr;
  std::vector<Request> plan;
  std::vector<PointState> points;
  LineState *line = nullptr;
  Clock::time_point due{};
  bool in_cycle = false;
  std::size_t req = 0;     // the request of this cycle that goes out next
  bool cycle_ok = false;   // one request of this cycle was answered
  bool cycle_all = true;   // every request so far was answered
  unsigned fails = 0;      // polls in a row that read nothing
  bool online = false;
  bool availability_known = false;
  bool polled = false;
  bool last_all = false;
  DeviceStats st;
};

struct PendingWrite {
  SetRequest request;
  std::size_t point = 0;
  Encoded encoded;
  std::string shown;  // the value as the result reports it
};

// In `Connecting` and `Writing` a worker thread is using `line`, so the loop must not call it; in
// `Reading` a request is out and the next call has to be `collect`. New work starts only from
// `Idle`, and a connect only from `Down`.
struct Engine::LineState {
  enum class St : std::uint8_t { Down, Connecting, Idle, Reading, Writing };
  std::unique_ptr<Line> line;
  LinkUrl url;
  std::vector<DevState *> devs;
  St st = St::Down;
  DevState *cur = nullptr;  // the device whose cycle is under way
  Clock::time_point sent_at{};
  std::size_t rr = 0;  // where the search for the next due device starts
  std::deque<PendingWrite> writes;
  DevState *write_dev = nullptr;
  std::string told;  // the failure last told the operator, until the link stands again

  // Tells the operator once, not at every retry, why the link fails.
  void tell(const std::string &what) {
    if (what == told) return;
    told = what;
    std::string names;
    for (const DevState *d : devs) names += (names.empty() ? "" : ", ") + d->cfg->name;
    say(url.key() + " (" + names + "): " + what);
  }

  bool has_due(Clock::time_point now) const {
    return std::any_of(devs.begin(), devs.end(), [&](const DevState *d) { return d->due <= now; });
  }
};

Engine::Engine(const Config &config, std::vector<const Device *> devices, Bus &bus, Sink &sink, Topics topics,
               std::uint32_t health_period_ms)
    : bus_(bus), sink_(sink), topics_(std::move(topics)), health_period_ms_(health_period_ms),
      retain_values_(config.output == Output::Mqtt && config.mqtt.retain_values) {
  std::map<std::string, LineState *> by_link;
  const auto now = Clock::now();
  for (const Device *dev : devices) {
    auto d = std::make_unique<DevState>();
    d->cfg = dev;
    d->plan = plan_requests(*dev);
    d->points.resize(dev->points.size());
    d->due = now;
    d->st.name = dev->name;
    // Devices with equal link keys share one line, opened with the URL of the first. `own_link`
    // adds the device's name, so a key K becomes "K#pump" and the device gets a line to itself.
    LineState *&l = by_link[dev->own_link ? dev->link.key() + "#" + dev->name : dev->link.key()];
    if (!l) {
      lines_.push_back(std::make_unique<LineState>());
      l = lines_.back().get();
      l->line = bus_.make_line();
      l->url = dev->link;
    }
    l->devs.push_back(d.get());
    d->line = l;
    devs_.push_back(std::move(d));
  }
  next_health_ = now + std::chrono::milliseconds(health_period_ms_);
}

Engine::~Engine() = default;

void Engine::submit(SetRequest r) {
  std::lock_guard lock(mu_);
  inbox_.push_back(std::move(r));
}

EngineStats Engine::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void Engine::snapshot() {
  EngineStats s;
  s.records = records_;
  for (const auto &d : devs_) {
    s.devices.push_back(d->st);
    s.devices.back().online = d->online;
  }
  std::lock_guard lock(mu_);
  stats_ = std::move(s);
}

void Engine::start_work(LineState &l, Clock::time_point now) {
  using St = LineState::St;
  if (l.st == St::Down) {
    // A line that is down is opened only when one of its devices is due, so the devices' retry
    // delays also space out the connects.
    if (l.has_due(now)) start_connect(l);
    return;
  }
  if (l.st != St::Idle) return;
  // Writes go before reads, even between two requests of a cycle; `cur` and `req` are kept, so the
  // cycle goes on afterwards where it stopped.
  if (!l.writes.empty()) {
    start_write(l);
    return;
  }
  DevState *d = l.cur;
  if (!d) {
    // Starts at `rr`, which `end_cycle` moves on by one: with three devices all due and `rr` at 1,
    // the order tried is 1, 2, 0, so the first device can't starve the others.
    for (std::size_t k = 0; k < l.devs.size() && !d; ++k) {
      DevState *c = l.devs[(l.rr + k) % l.devs.size()];
      if (c->due <= now) d = c;
    }
    if (!d) return;
    d->in_cycle = true;
    d->req = 0;
    d->cycle_ok = false;
    d->cycle_all = true;
    l.cur = d;
  }
  start_request(l, *d, now);
}

void Engine::start_connect(LineState &l) {
  l.st = LineState::St::Connecting;
  Line *line = l.line.get();
  const LinkUrl url = l.url;
  // The job touches only the line and its own copy of the URL. What the completion needs is taken
  // from the line before returning, and line state, counters and records change in the completion,
  // on the loop's thread.
  jobs_.post([this, &l, line, url]() -> std::function<void()> {
    const bool ok = line->connect(url);
    const Reason why = line->reason();
    std::string words = ok ? std::string() : line->connect_failure();
    return [this, &l, ok, why, words = std::move(words)] {
      if (ok) {
        l.st = LineState::St::Idle;
        if (!l.told.empty()) l.tell("connected");
        l.told.clear();
        return;
      }
      l.tell("not connected: " + (words.empty() ? cli::reason_words(why, 0) : words));
      l.st = LineState::St::Down;
      const auto now = Clock::now();
      for (DevState *d : l.devs) {
        // Devices still waiting out their retry delay don't count this failure, or one device's
        // retries would lengthen the delay of the others.
        if (d->due > now) continue;
        ++d->st.link_failures;
        d->cycle_ok = false;
        d->cycle_all = false;
        for (const Request &r : d->plan) publish_points(*d, r, false, why, 0, words);
        end_cycle(*d);
      }
    };
  });
}

void Engine::start_request(LineState &l, DevState &d, Clock::time_point now) {
  const Request &r = d.plan[d.req];
  l.line->set_reply_timeout(d.cfg->reply_timeout_ms);
  ++d.st.requests;
  const Ask a = ask_of(r);
  const std::uint16_t res = l.line->read(r.table, d.cfg->unit, a.start, a.count);
  if (res == 0) {
    l.st = LineState::St::Reading;
    l.sent_at = now;
    return;
  }
  request_done(l, d, 1);
}

void Engine::collect(LineState &l) {
  DevState &d = *l.cur;
  const Ask a = ask_of(d.plan[d.req]);
  const std::uint16_t res = l.line->read(d.plan[d.req].table, d.cfg->unit, a.start, a.count);
  // Set before `request_done`, which may take the line down: the other way round, a lost link
  // would be marked `Idle` and used again without a connect.
  l.st = LineState::St::Idle;
  if (res == 2) {
    const double rtt = std::chrono::duration<double>(Clock::now() - l.sent_at).count();
    d.st.last_round_trip_s = rtt;
    d.st.round_trip_sum_s += rtt;
  }
  request_done(l, d, res);
}

void Engine::request_done(LineState &l, DevState &d, std::uint16_t result) {
  const Request &r = d.plan[d.req];
  if (result == 2) {
    ++d.st.replies;
    // `buf_` serves all the lines, so the block must be published before another line's reply is
    // taken into it.
    l.line->take(r.table, r.start, std::span<std::uint16_t>(buf_, r.count));
    publish_points(d, r, true, Reason::Ok, 0);
    d.cycle_ok = true;
  } else {
    const Reason why = l.line->reason();
    const std::uint8_t exc = l.line->exception();
    switch (why) {
      case Reason::Timeout: ++d.st.timeouts; break;
      case Reason::BadFrame: ++d.st.bad_frames; break;
      case Reason::Exception: ++d.st.exceptions; break;
      default: if (link_lost(why)) ++d.st.link_failures; break;
    }
    // Past the end of the device's map: the pair that ends at the register
    // is asked for next, in this cycle and every later one.
    Request &asked = d.plan[d.req];
    if (asked.count == 1 && !cli::is_bit_table(asked.table) &&
        tools::ask_pair_ending(asked.start, asked.pair_ending, why, exc)) {
      // `req` is not moved on, so the next pass sends this same request again in its new form, and
      // nothing is published for the refusal.
      asked.pair_ending = true;
      return;
    }
    const std::string detail = why == Reason::Tls ? l.line->tls_failure() : std::string();
    if (!detail.empty()) l.tell(detail);
    d.cycle_all = false;
    publish_points(d, r, false, why, exc, detail);
    // A device that does not answer, or a link that is gone, gets no more
    // requests this cycle: its other points fail with the same reason.
    if (why == Reason::Timeout || link_lost(why)) {
      // With five requests and a timeout on the second, requests three to five are published as
      // failed without being sent. A bad frame or an exception reply skips this and lets the next
      // request go out.
      for (std::size_t k = d.req + 1; k < d.plan.size(); ++k) publish_points(d, d.plan[k], false, why, exc, detail);
      if (link_lost(why)) line_down(l);
      end_cycle(d);
      return;
    }
  }
  if (++d.req >= d.plan.size()) end_cycle(d);
}

// The link is gone: it is opened again when a device is next due, and the
// writes that waited for it are answered now rather than carried out later.
void Engine::line_down(LineState &l) {
  l.line->disconnect();
  l.st = LineState::St::Down;
  for (const PendingWrite &w : l.writes) finish_set(w.request, "the device is down: nothing written", "");
  l.writes.clear();
}

void Engine::end_cycle(DevState &d) {
  LineState &l = *d.line;
  const auto now = Clock::now();
  if (l.cur == &d) {
    l.cur = nullptr;
    l.rr = (l.rr + 1) % l.devs.size();
  }
  d.in_cycle = false;
  d.polled = true;
  d.last_all = d.cycle_all;
  ++d.st.polls;
  const auto period = std::chrono::milliseconds(d.cfg->period_ms);
  if (d.cycle_ok) {
    d.fails = 0;
    if (!d.online || !d.availability_known) publish_availability(d, true);
    // Counts from the old due time so polls don't drift: due at 10.0 s with a 1 s period and done
    // at 10.3 s gives 11.0 s. Done at 12.5 s it gives 12.5 s, one poll at once and no burst for
    // those missed.
    d.due = std::max(d.due + period, now);
  } else {
    ++d.fails;
    ++d.st.failed_polls;
    if (d.fails >= d.cfg->offline_after && (d.online || !d.availability_known)) publish_availability(d, false);
    // With a period of 1000 ms the delays are 1000, 2000, 4000 ms and so on up to `retry_max_ms`.
    // `fails` is at least 1 here, and stopping the shift at 20 keeps it below the width of the
    // type however long the outage lasts.
    const std::uint64_t grow = std::uint64_t{d.cfg->period_ms} << std::min(d.fails - 1, 20u);
    d.due = now + std::chrono::milliseconds(std::min<std::uint64_t>(grow, d.cfg->retry_max_ms));
  }
}

void Engine::publish_points(DevState &d, const Request &r, bool good, Reason why, std::uint8_t exception,
                            std::string_view detail) {
  const Device &dev = *d.cfg;
  const WallTime now = wall_now();
  const std::string now_text = iso_time(now);
  const bool every = dev.publish == PublishMode::Every;
  for (std::size_t i : r.points) {
    const Point &p = dev.points[i];
    PointState &ps = d.points[i];
    ValueRecord rec;
    rec.time = now_text;
    rec.unit = p.unit;
    if (good) {
      const ValueBits raw = decode_words(p, std::span<const std::uint16_t>(buf_, r.count), r.start);
      // A value equal to the last one is still a change when the point was last published as stale
      // or failed; otherwise readers would keep the bad quality after recovery.
      const bool changed = !ps.have || raw != ps.raw || ps.published_q != Quality::Good;
      ps.have = true;
      ps.raw = raw;
      ps.last_good = now;
      if (!every && !changed) continue;
      rec.value = json_value(p, raw);
      rec.quality = Quality::Good;
    } else {
      rec.quality = ps.have ? Quality::Stale : Quality::Failed;
      // Unless every poll is published, a run of failures gives one record: stale with the last
      // value if the point was ever read, else failed without one. A new reason alone publishes
      // nothing.
      if (!every && ps.published && ps.published_q == rec.quality) continue;
      if (ps.have) rec.value = json_value(p, ps.raw);
      rec.since = ps.last_good;
      rec.reason = why;
      rec.exception = exception;
      rec.detail = detail;
    }
    ps.published = true;
    ps.published_q = rec.quality;
    ++records_;
    sink_.put({topics_.value(dev.name, p.name), value_payload(rec), retain_values_});
  }
}

void Engine::publish_availability(DevState &d, bool online) {
  d.online = online;
  d.availability_known = true;
  sink_.put({topics_.availability(d.cfg->name), online ? "online" : "offline", true});
}

// An empty `error` means success. `value` goes in unquoted and must already be JSON, which is how
// `PendingWrite::shown` is built: 21.5 gives {"ok":true,"v":21.5} with the time added as "t".
void Engine::finish_set(const SetRequest &r, const std::string &error, const std::string &value) {
  std::string payload = error.empty() ? "{\"ok\":true,\"v\":" + value : "{\"ok\":false,\"error\":" + json_string(error);
  payload += ",\"t\":\"" + iso_time(wall_now()) + "\"}";
  sink_.put({topics_.set_result(r.device, r.point), payload, false});
}

void Engine::handle_sets() {
  std::deque<SetRequest> sets;
  {
    std::lock_guard lock(mu_);
    sets.swap(inbox_);
  }
  for (SetRequest &r : sets) {
    DevState *d = nullptr;
    for (auto &c : devs_)
      if (c->cfg->name == r.device) d = c.get();
    if (!d) {
      finish_set(r, "no device '" + r.device + "' on this gateway", "");
      continue;
    }
    const auto &pts = d->cfg->points;
    const auto it = std::find_if(pts.begin(), pts.end(), [&](const Point &p) { return p.name == r.point; });
    if (it == pts.end()) {
      finish_set(r, "the device has no point '" + r.point + "'", "");
      continue;
    }
    const Point &p = *it;
    if (!p.writable) {
      finish_set(r, "the point is not writable", "");
      continue;
    }
    // The payload: a JSON number (true and false for 1 and 0), a text for
    // hex and bits, or an object with the value in "v".
    nlohmann::json j = nlohmann::json::parse(r.payload, nullptr, false);
    if (j.is_object() && j.contains("v")) j = j["v"];
    // Stays as the error when no branch below fits: null, an array, an object without "v", or text
    // that is not JSON for a point that is neither hex nor bits.
    std::variant<Encoded, std::string> enc = std::string("the value must be a number");
    if (j.is_boolean()) enc = encode_number(p, j.get<bool>() ? 1.0 : 0.0);
    else if (j.is_number()) enc = encode_number(p, j.get<double>());
    else if (j.is_string()) enc = encode_text(p, j.get<std::string>());
    else if (j.is_discarded() && (p.type == ValueType::Hex || p.type == ValueType::Bits)) enc = encode_text(p, r.payload);
    if (auto *e = std::get_if<std::string>(&enc)) {
      finish_set(r, *e, "");
      continue;
    }
    // Together with `line_down` emptying the queue, this keeps a write from sitting on a closed
    // line and going out at some later reconnect.
    if (!d->online || d->line->st == LineState::St::Down || d->line->st == LineState::St::Connecting) {
      finish_set(r, "the device is down: nothing written", "");
      continue;
    }
    PendingWrite w{std::move(r), static_cast<std::size_t>(it - pts.begin()), std::get<Encoded>(enc), ""};
    w.shown = j.is_string() ? json_string(j.get<std::string>()) : j.is_discarded() ? json_string(w.request.payload) : j.dump();
    d->line->writes.push_back(std::move(w));
  }
}

void Engine::start_write(LineState &l) {
  PendingWrite w = std::move(l.writes.front());
  l.writes.pop_front();
  DevState *d = nullptr;
  for (DevState *c : l.devs)
    if (c->cfg->name == w.request.device) d = c;
  const Point &p = d->cfg->points[w.point];
  l.st = LineState::St::Writing;
  Line *line = l.line.get();
  const std::uint8_t unit = d->cfg->unit;
  const std::uint16_t limit = d->cfg->reply_timeout_ms;
  const bool multiple = d->cfg->write_multiple;
  jobs_.post([this, &l, d, line, unit, limit, multiple, &p, w = std::move(w)]() mutable -> std::function<void()> {
    line->set_reply_timeout(limit);
    // Must precede the write on the same worker. If the echo stays unknown, `res` remains 0 and
    // the write counts as failed, with the reason taken from the read, so a link lost during that
    // read still brings the line down.
    const std::string unsettled = settle_echo(*line, l.url, unit, p);
    std::uint16_t res = 0;
    if (unsettled.empty())
      res = p.table == Table::Coils
                ? line->write_coil(unit, p.address, w.encoded.words[0] != 0)
                : line->write_registers(unit, p.address, std::span<const std::uint16_t>(w.encoded.words, w.encoded.count),
                                        multiple);
    const Reason why = line->reason();
    const std::uint8_t exc = line->exception();
    return [this, &l, d, res, why, exc, unsettled, w = std::move(w)] {
      l.st = LineState::St::Idle;
      ++d->st.writes;
      if (res == 2) {
        finish_set(w.request, "", w.shown);
        d->due = Clock::now();  // read the point back at once
        return;
      }
      ++d->st.failed_writes;
      finish_set(w.request, unsettled.empty() ? "not written: " + cli::reason_words(why, exc) : unsettled, "");
      if (link_lost(why)) line_down(l);
    };
  });
}

void Engine::publish_health(Clock::time_point now) {
  if (now < next_health_) return;
  next_health_ = now + std::chrono::milliseconds(health_period_ms_);
  for (const auto &d : devs_) {
    const DeviceStats &s = d->st;
    const double mean = s.replies ? s.round_trip_sum_s / static_cast<double>(s.replies) : 0.0;
    char rtt[96];
    std::snprintf(rtt, sizeof rtt, "\"round_trip_ms\":%.3f,\"mean_round_trip_ms\":%.3f", s.last_round_trip_s * 1e3,
                  mean * 1e3);
    std::string payload = "{\"online\":" + std::string(d->online ? "true" : "false") +
                          ",\"polls\":" + std::to_string(s.polls) + ",\"failed_polls\":" + std::to_string(s.failed_polls) +
                          ",\"requests\":" + std::to_string(s.requests) + ",\"replies\":" + std::to_string(s.replies) +
                          ",\"timeouts\":" + std::to_string(s.timeouts) + ",\"bad_frames\":" + std::to_string(s.bad_frames) +
                          ",\"exceptions\":" + std::to_string(s.exceptions) +
                          ",\"link_failures\":" + std::to_string(s.link_failures) + ",\"writes\":" + std::to_string(s.writes) +
                          ",\"failed_writes\":" + std::to_string(s.failed_writes) + "," + rtt +
                          ",\"t\":\"" + iso_time(wall_now()) + "\"}";
    sink_.put({topics_.gateway("device/" + d->cfg->name), std::move(payload), false});
  }
}

std::uint32_t Engine::wait_budget(Clock::time_point now) const {
  auto until = now + std::chrono::milliseconds(kMaxWaitMs);
  for (const auto &l : lines_) {
    if (l->st == LineState::St::Idle && (l->cur || !l->writes.empty())) return 0;
    // A line that is reading, connecting or writing can't start anything, and counting its overdue
    // devices would make the budget 0 and spin the loop.
    if (l->st != LineState::St::Idle && l->st != LineState::St::Down) continue;
    for (const DevState *d : l->devs) until = std::min(until, d->due);
  }
  // A finished job doesn't wake the loop, so it looks at least every 5 ms while one is pending.
  if (jobs_.pending()) until = std::min(until, now + std::chrono::milliseconds(5));
  if (until <= now) return 0;
  // Rounded up: 0.4 ms left becomes 1 rather than 0, which would spin until the due time.
  return static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

bool Engine::run(const std::atomic<bool> &stop, bool once) {
  auto last_snapshot = Clock::time_point{};
  while (!stop.load()) {
    jobs_.drain();
    handle_sets();
    auto now = Clock::now();
    for (auto &l : lines_) start_work(*l, now);
    if (once && std::all_of(devs_.begin(), devs_.end(), [](const auto &d) { return d->polled; }) && !jobs_.pending()) break;
    publish_health(now);
    if (now - last_snapshot > std::chrono::milliseconds(250)) {
      snapshot();
      last_snapshot = now;
    }
    sink_.flush();
    if (sink_.broken()) break;

    waiting_.clear();
    waiting_state_.clear();
    for (auto &l : lines_)
      if (l->st == LineState::St::Reading) {
        waiting_.push_back(l->line.get());
        waiting_state_.push_back(l.get());
      }
    const std::uint32_t budget = wait_budget(Clock::now());
    if (waiting_.empty()) {
      if (budget) std::this_thread::sleep_for(std::chrono::milliseconds(budget));
      continue;
    }
    // Collect every reply that is ready before the next pass sends again.
    auto n = static_cast<std::uint16_t>(waiting_.size());
    for (std::int32_t i = bus_.wait_any(waiting_.data(), n, budget); i >= 0 && n > 0;
         i = n ? bus_.wait_any(waiting_.data(), n, 0) : -1) {
      collect(*waiting_state_[static_cast<std::size_t>(i)]);
      --n;
      // The last entry fills the gap: with A, B, C waiting and A collected, C moves to slot 0 and
      // `n` is 2. A line must leave the list once collected, since no read is out on it any more.
      waiting_[static_cast<std::size_t>(i)] = waiting_[n];
      waiting_state_[static_cast<std::size_t>(i)] = waiting_state_[n];
    }
  }
  // What was read is handed on; the devices are no longer polled.
  for (auto &d : devs_)
    if (d->availability_known && d->online && !once) publish_availability(*d, false);
  snapshot();
  sink_.flush();
  return std::all_of(devs_.begin(), devs_.end(), [](const auto &d) { return d->polled && d->last_all; });
}

}  // namespace qvx::gw
