// web_hostile: the hostile clients on their own, for the browser test.
//   web_hostile PORT COUNT SECONDS [COOKIE]
// Prints "hostile: ready" once every connection is open, and the report as
// one line of JSON at the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "hostile.hpp"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: web_hostile PORT COUNT SECONDS [COOKIE]\n");
    return 2;
  }
  qvx::test::HostileOptions o;
  o.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  o.count = static_cast<unsigned>(std::atoi(argv[2]));
  o.seconds = static_cast<unsigned>(std::atoi(argv[3]));
  if (argc > 4) o.cookie = argv[4];
  std::atomic<bool> ready{false}, stop{false};
  const auto r = [&] {
    std::thread t([&] {
      while (!ready && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::printf("hostile: ready\n");
      std::fflush(stdout);
    });
    auto rep = qvx::test::run_hostile(o, ready, stop);
    stop = true;
    t.join();
    return rep;
  }();
  std::printf("hostile: %s\n", r.summary().c_str());
  return 0;
}
