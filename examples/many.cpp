// Polls ten registers from every device named on the command line
// (host:port ...), all from one thread: every request goes out, then each
// reply is collected as it comes. A device that does not answer costs the
// others nothing: it is reported when its own reply limit has passed.
#include <quorvex/quorvex.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using QuorvexNET::QuorvexMaster;

int main(int argc, char **argv) {
  std::vector<QuorvexMaster> devices(static_cast<std::size_t>(argc - 1));
  std::vector<QuorvexMaster *> list;
  for (int i = 1; i < argc; ++i) {
    const std::string target = argv[i];
    const std::size_t colon = target.rfind(':');
    const auto port = static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1));
    QuorvexMaster &m = devices[static_cast<std::size_t>(i - 1)];
    m.SetReplyTimeout(500);  // each master has its own settings
    if (m.ConnectHost(target.substr(0, colon).c_str(), port) != 1) {
      std::printf("device %d: cannot connect\n", i - 1);
      continue;
    }
    list.push_back(&m);
  }
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (QuorvexMaster *m : list) m->RefreshRead(1, 1000, 10);  // every request goes out (0)
    // WaitAny names a master whose reply can be collected without a wait,
    // -1 when none became ready in time, -2 once every read is over.
    for (int32_t i; (i = QuorvexMaster::WaitAny(list.data(), static_cast<uint16_t>(list.size()), 2000)) >= 0;) {
      QuorvexMaster &m = *list[static_cast<std::size_t>(i)];
      const long device = &m - devices.data();
      if (m.RefreshRead(1, 1000, 10) == 2)
        std::printf("cycle %d, device %ld: counter %u\n", cycle, device, m.GetReg(1000));
      else
        std::printf("cycle %d, device %ld: %s\n", cycle, device, QuorvexMaster::ReasonText(m.LastReason()));
    }
  }
  return 0;  // each master disconnects as it goes
}
