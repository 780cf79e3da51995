// Runs one sequence of line settings and a connect through the public
// class, for the settings test to watch from outside (under the ioctl
// shim). Each step prints its result and LastOsError:
//
//   line_probe PATH BAUD [rtu|ascii] [format DPS] [rs485 MODE BEFORE AFTER] [connect] [format DPS] ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvex/quorvex.hpp"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  QuorvexNET::Quorvex q;
  const char *path = argv[1];
  const auto baud = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  bool ascii = false;
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    unsigned r = 0;
    if (step == "ascii") {
      ascii = true;
      continue;
    } else if (step == "format" && i + 1 < argc) {
      const char *f = argv[++i];
      r = q.SetLineFormat(static_cast<std::uint8_t>(f[0] - '0'), f[1], static_cast<std::uint8_t>(f[2] - '0'));
    } else if (step == "rs485" && i + 3 < argc) {
      const auto mode = static_cast<std::uint8_t>(std::atoi(argv[i + 1]));
      r = q.SetRS485(mode, static_cast<std::uint16_t>(std::atoi(argv[i + 2])),
                     static_cast<std::uint16_t>(std::atoi(argv[i + 3])));
      i += 3;
    } else if (step == "connect") {
      r = ascii ? q.ConnectAsciiPath(path, baud) : q.ConnectPortPath(path, baud);
    } else {
      return 2;
    }
    std::printf("%s %u %d\n", step.c_str(), r, static_cast<int>(q.LastOsError()));
  }
  return 0;
}
