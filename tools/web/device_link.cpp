#include "device_link.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/frame_line.hpp"
#include "common/line_echo.hpp"
#include "link.hpp"  // the poller's: one way to open a link
#include "link_files.hpp"
#include "port_failure.hpp"
#include "serial_ports.hpp"

namespace qvx::web {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kRetry{1000};

// `detail`: why it failed when the library's reason does not say it all (a
// name that does not resolve, a path that is no serial port, the TLS
// failure, the system's reason); `connect`: a connect failed.
json status_json(const Outcome &o, const std::string &detail, bool connect) {
  json j{{"reason", static_cast<int>(o.reason)}, {"reason_text", o.reason_text},
         {"exception", o.exception}, {"exception_text", o.exception_text}};
  if (!detail.empty()) j["detail"] = detail;
  if (connect) j["connect_failed"] = true;
  return j;
}

}  // namespace

void TraceRing::sink(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t n) {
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

void TraceRing::take(std::size_t device, json &list, std::uint32_t &lost) {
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

// A Modbus TCP read that timed out still waits for its reply, and most other
// failures there close the connection, so TCP and TLS, and USB as it always
// has, open afresh after any failure. RTU and ASCII frames (a serial line, or
// over TCP) discard what is queued before each request and UDP matches
// transaction ids, so a
// time-out, a bad frame or a refused datagram leave them fit: reopening
// would only reset the counters (churn a converter's few connections, and
// on a line shared by several units hold up the others for a silent one).
// An exception reply on any link is the device's answer: the link is fit.
bool reopen_after(Mode m, QuorvexNET::Reason r) {
  using QuorvexNET::Reason;
  if (r == Reason::Exception) return false;
  if (!serial_frames(m) && m != Mode::Udp) return true;
  return r == Reason::Closed || r == Reason::NoLink || r == Reason::SendFailed;
}

DeviceLink::DeviceLink() { diag_.set_trace(&TraceRing::sink, &trace_); }

bool DeviceLink::connect(const Device &s) {
  q_.Disconnect();
  tried_ = Clock::now();
  ever_tried_ = true;
  port_.clear();
  cli::Options o = link_options(s.link);
  std::string why;
  if (on_serial_port(s.link.mode)) {
    std::string device;
    why = check_serial_device(serial_device_path(s.link.device), device);
    if (why.empty() && !o.com_port) o.target = device;
  } else {
    why = check_link_files(s.link);
  }
  if (!why.empty()) {
    diag_.set_outcome(on_serial_port(s.link.mode) ? Reason::NotFound : Reason::Refused);
    resolve_error_ = why;
    linked_ = false;
    connect_failed_ = true;
    return false;
  }
  const cli::LinkOpen l = cli::open_link(q_, o);
  diag_.after_connect(l.ok ? 1 : 0);
  resolve_error_ = l.error;
  if (!l.ok && on_serial_port(s.link.mode))
    resolve_error_ = cli::port_failure(s.link.device, l.os_error, rs485_setting(s.link.rs485));
  else if (!l.ok && l.error.empty() && on_network(s.link.mode))
    resolve_error_ = cli::connect_failure(cli::host_and_port(o), l.os_error);
  if (l.ok && on_serial_port(s.link.mode)) port_ = s.link.device;
  if (l.ok && serial_frames(s.link.mode) && s.link.echo != 0) q_.SetLineEcho(s.link.echo);
  linked_ = l.ok;
  connect_failed_ = !l.ok;
  return linked_;
}

void DeviceLink::disconnect() {
  q_.Disconnect();
  linked_ = false;
}

bool DeviceLink::may_retry(Clock::time_point now) const { return !ever_tried_ || now - tried_ >= kRetry; }

std::string DeviceLink::failure() const {
  const Outcome o = diag_.last();
  if (!linked_ && !resolve_error_.empty()) return resolve_error_;
  // A TLS failure ends the session: whatever failed after it on this
  // connection (a closed link, a send) failed for it.
  if (o.reason != Reason::Ok && o.reason != Reason::Exception && *o.tls_error) return cli::tls_failure(o.tls_error);
  if (!port_.empty() && o.os_error != 0 && o.reason != Reason::Ok)
    return std::string(o.reason_text) + ": " + cli::port_failure(port_, o.os_error, {}, "error on");
  return o.reason_text;
}

json DeviceLink::status() const {
  const Outcome o = diag_.last();
  const std::string words = failure();
  return status_json(o, words != o.reason_text ? words : std::string(), connect_failed_);
}

std::uint16_t DeviceLink::read_call(const Block &b, std::uint8_t unit, bool collecting, Clock::duration took) {
  connect_failed_ = false;
  if (!is_bit_table(b.table) && !diag_.use_table(b.table)) {
    diag_.set_outcome(Reason::Refused);
    return 1;
  }
  const std::uint16_t r = b.table == Table::Coils     ? q_.RefreshCoils(unit, b.address, b.count)
                          : b.table == Table::Discrete ? q_.RefreshInputs(unit, b.address, b.count)
                                                       : q_.RefreshRead(unit, b.address, static_cast<std::uint16_t>(b.words()));
  if (collecting) diag_.after_collect(r, took);
  else diag_.after_send(r);
  return r;
}

json DeviceLink::values_of(const Block &b) {
  json values = json::array(), text = json::array(), raw = json::array();
  if (is_bit_table(b.table)) {
    for (unsigned i = 0; i < b.count; ++i) {
      const auto n = static_cast<std::uint16_t>(b.address + i);
      const int v = b.table == Table::Coils ? q_.GetCoil(n) : q_.GetInput(n);
      values.push_back(v);
      text.push_back(v ? "1" : "0");
    }
  } else {
    std::array<std::uint16_t, kMaxReadRegs + 4> w{};
    const unsigned words = b.words();
    for (unsigned k = 0; k < words; ++k) {
      w[k] = q_.GetReg(static_cast<std::uint16_t>(b.address + k));
      raw.push_back(w[k]);
    }
    for (unsigned i = 0; i < b.count; ++i) {
      const Type t = b.type_at(i);
      const std::uint64_t bits = join_words(t, b.order, &w[b.offset_at(i)]);
      values.push_back(value_json(t, bits));
      text.push_back(value_text(t, bits));
    }
  }
  return {{"ok", true}, {"values", values}, {"text", text}, {"words", raw}};
}

CommandResult DeviceLink::write(const Device &s, const WriteCmd &w, const std::string &device_shown) {
  if (!s.connected) return {true, false, "not written: disconnected; connect first"};
  if (!linked_ && !connect(s)) return {true, false, "not written: " + failure()};
  connect_failed_ = false;
  if (serial_frames(s.link.mode)) {
    const auto count = static_cast<std::uint16_t>(w.table == Table::Coils ? w.values.size() : write_words(w).size());
    if (!tools::settle_line_echo(q_, s.link.echo, s.unit, w.table == Table::Coils, w.address, count)) {
      diag_.after_send(1);
      return {true, false, "not written: the line's echo is not known and the read that would show it failed (" +
                               failure() +
                               "); set the device's Echo in the connect form: echoes (the line copies every request "
                               "back) or clean"};
    }
  }
  const std::vector<std::uint16_t> words = write_words(w);
  const auto n = static_cast<std::uint16_t>(words.size());
  const bool coil = w.table == Table::Coils;
  // Quick: a write ends with its acknowledgement and the polls go on at once.
  q_.SetQuickWrites(true);
  // One register goes out with 6 unless 16 was asked for (a device that
  // takes only "write multiple registers"); two or more always with 16.
  q_.SetWriteCmd(w.fc == 16 ? 16 : 6);
  const auto t0 = Clock::now();
  std::uint16_t r = 2;
  // One request per value (5 or 6 asked for several), or all in one.
  const bool one_each = n > 1 && (w.fc == 5 || w.fc == 6);
  if (coil && (n == 1 || one_each)) {
    for (std::uint16_t k = 0; k < n && r == 2; ++k)
      r = q_.WriteCoil(s.unit, static_cast<std::uint16_t>(w.address + k), static_cast<std::uint8_t>(words[k]));
  } else if (coil) {
    std::vector<std::uint8_t> packed((n + 7u) / 8u, 0);
    for (std::uint16_t k = 0; k < n; ++k)
      if (words[k]) packed[k / 8u] = static_cast<std::uint8_t>(packed[k / 8u] | (1u << (k % 8u)));
    r = q_.WriteCoils(s.unit, w.address, n, packed.data());
  } else if (n == 1 || one_each) {
    for (std::uint16_t k = 0; k < n && r == 2; ++k)
      r = q_.WriteReg(s.unit, static_cast<std::uint16_t>(w.address + k), words[k]);
  } else {
    r = q_.WriteRegs(s.unit, w.address, n, words.data());
  }
  diag_.after_write(r, Clock::now() - t0);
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
  else if (!coil && w.fc == 16) where += ", function code 16";
  if (!device_shown.empty()) where += ", " + device_shown;
  if (r == 2) return {true, true, "written: " + what + " (" + where + ")"};
  const Outcome o = diag_.last();
  std::string why = failure();
  if (o.exception) why += std::string(": exception ") + std::to_string(o.exception) + " " + o.exception_text;
  return {true, false, "not acknowledged (" + where + "): " + why};
}

}  // namespace qvx::web
