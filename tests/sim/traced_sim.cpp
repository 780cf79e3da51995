/*
 * Starts the simulator, learns its port from the first line it prints, and turns trace lines back
 * into hex text. ready_ stays false when the spawn fails or no ready line comes within five
 * seconds.
 */
#include "traced_sim.hpp"

#include <cstdlib>
#include <regex>

#include "raw_peer.hpp"

namespace qvx::test {

TracedSim::TracedSim(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVEX_SIM_PATH);
  args.insert(args.end(), {"-v", "--seconds", "60"});
  child_ = ChildProcess::spawn(args, true);
  std::string line;
  if (!child_ || !child_->read_line(line, std::chrono::seconds(5)) || line.rfind("quorvex-sim: ", 0) != 0) return;
  ready_ = true;
  const auto colon = line.rfind(':');
  // The digits after the last colon are the port, so a line ending in ":1502" gives 1502; an RTU
  // line leaves it 0.
  if (line.rfind("quorvex-sim: serving RTU on ", 0) != 0 && colon != std::string::npos)
    port_ = static_cast<std::uint16_t>(std::strtol(line.c_str() + colon + 1, nullptr, 10));
}

std::string TracedSim::next(std::chrono::milliseconds limit) {
  std::string line;
  return child_ && child_->read_line(line, limit) ? line : "(no line)";
}

std::string traced(const std::string &line, const char *dir) {
  static const std::regex kLine(R"(^\d\d:[0-5]\d:[0-5]\d\.\d{3} (TX|RX) ((?:[\[<][0-9A-F]{2}[\]>])*)(  \(.*\))?$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine) || m[1] != dir) return "(not a trace line)";
  const bool sent = m[1] == "TX";
  Bytes b;
  const std::string body = m[2];
  // Each byte takes four characters: "[01][03]" yields 01 at i = 0 and 03 at i = 4.
  for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
    if ((body[i] == '[') != sent) return "(brackets of the other direction)";
    b.push_back(static_cast<std::uint8_t>(std::stoul(body.substr(i + 1, 2), nullptr, 16)));
  }
  return hex(b) + std::string(m[3]);
}

}  // namespace qvx::test
