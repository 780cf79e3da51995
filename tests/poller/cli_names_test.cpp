// Host names as the TCP target. Lookups stay on this machine: localhost comes
// from /etc/hosts, and a name that does not resolve is looked up in a mount
// namespace of its own whose resolver is 127.0.0.1, so no query leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

TEST(PollerNames, LocalhostResolvesToIpv4) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  const CliRun r = run_cli({"-1", "-r", "8", "-p", std::to_string(sim->port()), "localhost"});
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[8]: 7"})) << r.text();
}

// A file that lives as long as the test.
struct TempFile {
  explicit TempFile(const std::string &text) {
    char p[] = "/tmp/quorvex-names-XXXXXX";
    const int fd = mkstemp(p);
    if (fd >= 0) ::close(fd);
    path = p;
    std::ofstream(path) << text;
  }
  ~TempFile() { ::unlink(path.c_str()); }
  std::string path;
};

TEST(PollerNames, NameThatDoesNotResolveFailsThePoll) {
  // unshare -m as root, -rm (a user namespace too) otherwise.
  std::vector<std::string> unshare;
  for (const char *flags : {"-m", "-rm"}) {
    if (run_program("unshare", {flags, "true"}, std::chrono::seconds(10)).code == 0) {
      unshare = {"unshare", flags};
      break;
    }
  }
  if (unshare.empty()) GTEST_SKIP() << "unshare is not permitted here";
  const TempFile resolv("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  const TempFile nsswitch("hosts: files dns\n");
  // Inside: the private resolver and host lookup order, and no name cache daemon.
  std::vector<std::string> wrapper = unshare;
  wrapper.insert(wrapper.end(),
                 {"/bin/sh", "-c",
                  "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && "
                  "{ [ ! -d /run/nscd ] || mount -t tmpfs none /run/nscd; } && shift 2 && exec \"$@\"",
                  "sh", resolv.path, nsswitch.path});
  // A serial port given without -m rtu gets a hint to it.
  struct Row { const char *target, *says; };
  const Row rows[] = {
      {"quorvex-test.invalid", "cannot resolve 'quorvex-test.invalid'"},
      {"/dev/ttyUSB0", "cannot resolve '/dev/ttyUSB0' (a serial port? add -m rtu)"},
      {"COM3", "cannot resolve 'COM3' (a serial port? add -m rtu)"},
  };
  for (const Row &row : rows) {
    const CliRun r = run_program(QUORVEX_CLI_PATH, {"-1", "-p", "1502", row.target}, std::chrono::seconds(30), wrapper);
    if (r.lines.empty() && r.code != 1) GTEST_SKIP() << "cannot set up the private resolver: " << r.text();
    EXPECT_EQ(r.code, 1) << r.text();
    EXPECT_EQ(r.err, (std::vector<std::string>{std::string("-- poll 1 failed: not connected: ") + row.says}))
        << r.text();
  }
}

}  // namespace
}  // namespace qvx::test
