/*
 * Adapts the library's QuorvexMaster to the gateway's Line and Bus interfaces. Each MasterLine
 * owns one master: connect applies a link's settings and opens it, read and the writes pass
 * requests to the library, and take copies values out of the master. MasterBus makes the lines and
 * waits on several at once by handing their masters to the library. The master keeps its modes
 * between calls, so they are set again before the requests and connects that rely on them.
 */
#include "master_bus.hpp"

#include <vector>

#include "port_failure.hpp"
#include "resolve.hpp"

namespace qvx::gw {
namespace {

using QuorvexNET::QuorvexMaster;

class MasterLine final : public Line {
 public:
  // Writes end on their acknowledgement: nothing else waits on a line's pause.
  MasterLine() { m_.SetQuickWrites(true); }

  bool connect(const LinkUrl &l) override {
    // Stored before the attempt, since connect_failure describes the link from url_ after open has
    // failed.
    url_ = l;
    if (!open(l)) return false;
    // A connect forgets the line's echo, declared or learned.
    if (l.serial_frames()) m_.SetLineEcho(l.echo);
    return true;
  }
  void disconnect() override { m_.Disconnect(); }
  void set_reply_timeout(std::uint16_t ms) override { m_.SetReplyTimeout(ms); }

  std::uint16_t read(Table t, std::uint8_t unit, std::uint16_t start, std::uint16_t count) override {
    switch (t) {
      case Table::Coils: return m_.RefreshCoils(unit, start, count);
      case Table::Inputs: return m_.RefreshInputs(unit, start, count);
      default:
        // The table is named before every read: the library would switch to
        // the other one after a refusal, and a point's table is fixed.
        m_.SetReadCmd(t == Table::Input ? 4 : 3);
        return m_.RefreshRead(unit, start, count);
    }
  }

  void take(Table t, std::uint16_t start, std::span<std::uint16_t> out) override {
    // The numbers are cut to 16 bits, so start + out.size() has to stay within 65536 or they wrap
    // to 0. GetReg serves both register tables and is not told which one is meant.
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto n = static_cast<std::uint16_t>(start + i);
      out[i] = t == Table::Coils ? m_.GetCoil(n) : t == Table::Inputs ? m_.GetInput(n) : m_.GetReg(n);
    }
  }

  std::uint16_t write_registers(std::uint8_t unit, std::uint16_t start, std::span<const std::uint16_t> words,
                                bool multiple) override {
    m_.SetWriteCmd(multiple ? 16 : 6);  // devices on one line may differ
    // A single word goes through WriteReg even when multiple is set; the function code then rests
    // on SetWriteCmd above.
    if (words.size() == 1) return m_.WriteReg(unit, start, words[0]);
    return m_.WriteRegs(unit, start, static_cast<std::uint16_t>(words.size()), words.data());
  }
  std::uint16_t write_coil(std::uint8_t unit, std::uint16_t n, bool on) override { return m_.WriteCoil(unit, n, on ? 1 : 0); }
  // A plain cast, so Reason's values have to match the library's codes number for number.
  Reason reason() override { return static_cast<Reason>(m_.LastReason()); }
  std::uint8_t exception() override { return m_.LastException(); }

  // Tries the causes in order: the library's TLS text if there is one, the serial port's error, a
  // host that does not resolve, and last the system error of the connect. An IPv6 host gets its
  // brackets back, so "::1" reads as "[::1]:502".
  std::string connect_failure() override {
    if (url_.tls() && *m_.LastTlsError() != '\0') return tls_failure();
    if (url_.serial())
      return cli::port_failure(url_.path, m_.LastOsError(),
                               url_.rs485 ? std::string("rs485=") + rs485_name(url_.rs485) : std::string());
    const std::string where = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
    if (!cli::resolves(url_.host)) return "cannot resolve '" + url_.host + "'";
    return cli::connect_failure(where + ":" + std::to_string(url_.port), m_.LastOsError());
  }
  std::string tls_failure() override { return std::string("TLS: ") + m_.LastTlsError(); }
  std::uint8_t line_echo() override { return m_.GetLineEcho(); }

  QuorvexMaster *master() { return &m_; }

 private:
  bool open(const LinkUrl &l) {
    const char *host = l.host.c_str();
    switch (l.kind) {
      case LinkKind::Tcp: return m_.ConnectHost(host, l.port) == 1;
      case LinkKind::RtuOverTcp: return m_.ConnectRtuOverTcp(host, l.port) == 1;
      case LinkKind::AsciiOverTcp: return m_.ConnectAsciiOverTcp(host, l.port) == 1;
      case LinkKind::Udp: return m_.ConnectUDP(host, l.port) == 1;
      case LinkKind::Tls:
        return m_.ConnectTLS(host, l.port, l.tls_files.ca.c_str(), l.tls_files.cert.c_str(), l.tls_files.key.c_str()) == 1;
      case LinkKind::Rtu:
      case LinkKind::Ascii:
        // The line's settings hold for the connects after them.
        if (m_.SetLineFormat(l.format.data_bits, l.format.parity, l.format.stop_bits) != 1) return false;
        // Passed on for mode 0 too: otherwise a line last opened with rs485=on would take that
        // setting along to its next link.
        if (m_.SetRS485(l.rs485, 0, 0) != 1) return false;
        return (l.kind == LinkKind::Rtu ? m_.ConnectPortPath(l.path.c_str(), l.baud)
                                        : m_.ConnectAsciiPath(l.path.c_str(), l.baud)) == 1;
    }
    return false;
  }

  QuorvexMaster m_;
  LinkUrl url_;  // of the last connect
};

class MasterBus final : public Bus {
 public:
  std::unique_ptr<Line> make_line() override { return std::make_unique<MasterLine>(); }
  // The lines have to come from make_line, as the static_cast checks nothing. masters_[i] belongs
  // to lines[i], so a position means the same in both arrays. The vector is shared between calls
  // to reuse its storage, which allows one wait at a time per bus.
  std::int32_t wait_any(Line *const *lines, std::uint16_t n, std::uint32_t timeout_ms) override {
    masters_.resize(n);
    for (std::uint16_t i = 0; i < n; ++i) masters_[i] = static_cast<MasterLine *>(lines[i])->master();
    return QuorvexMaster::WaitAny(masters_.data(), n, timeout_ms);
  }

 private:
  std::vector<QuorvexMaster *> masters_;
};

}  // namespace

std::unique_ptr<Bus> make_master_bus() { return std::make_unique<MasterBus>(); }

}  // namespace qvx::gw
