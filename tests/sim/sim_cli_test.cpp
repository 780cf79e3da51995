// The simulator's command line: what it prints and its exit status for the
// version, bad arguments and the descriptor limit, stdout and stderr together.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qvx::test {
namespace {

struct SimRun {
  int status;
  std::string output;
};

// `shell_prefix` runs first in the same shell (e.g. a ulimit); `args` follow
// the simulator's path, each quoted.
SimRun run_sim(const std::string &shell_prefix, const std::vector<std::string> &args) {
  std::string cmd = shell_prefix + " exec '" QUORVEX_SIM_PATH "'";
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " 2>&1 </dev/null";
  std::FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int w = pclose(p);
  return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, out};
}

TEST(SimCli, VersionBadArgumentsAndMisplacedOptions) {
  const std::string version = "quorvex-sim " QUORVEX_SIM_REVISION "\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const Row rows[] = {
      {{"-V"}, 0, version},
      {{"--version"}, 0, version},
      {{"--tcp", "0", "-V"}, 0, version},
      // The hint once, on the one line.
      {{"-x"}, 2, "quorvex-sim: unknown argument '-x' (try --help)\n"},
      {{"--tcp", "0", "--mute-every", "0"}, 2,
       "quorvex-sim: --mute-every expects N, 1..1000000 (1 mutes every client) (try --help)\n"},
      {{"--tcp", "0", "--max-clients", "x"}, 2,
       "quorvex-sim: --max-clients expects a number of clients 1..1000000 (try --help)\n"},
      {{"--rtu", "/dev/null", "--mute-every", "3"}, 2,
       "quorvex-sim: --mute-every goes with --tcp, --rtutcp or --udp (try --help)\n"},
      {{"--udp", "0", "--max-clients", "5"}, 2, "quorvex-sim: --max-clients goes with --tcp or --rtutcp (try --help)\n"},
  };
  for (const Row &r : rows) {
    const SimRun got = run_sim("", r.args);
    EXPECT_EQ(got.status, r.status) << r.args[0];
    EXPECT_EQ(got.output, r.output) << r.args[0];
  }
}

TEST(SimCli, RaisesTheSoftDescriptorLimitAndRefusesWhatTheHardOneCannotHold) {
  // Only the soft limit low: the simulator raises it and serves.
  const SimRun soft = run_sim("ulimit -Sn 100 &&", {"--tcp", "0", "--max-clients", "500", "--seconds", "1"});
  EXPECT_EQ(soft.status, 0) << soft.output;
  EXPECT_EQ(soft.output.rfind("quorvex-sim: listening on 127.0.0.1:", 0), 0u) << soft.output;

  // The hard limit low too: refused at start, saying what it would take.
  const SimRun hard = run_sim("ulimit -n 100 &&", {"--tcp", "0", "--max-clients", "500", "--seconds", "1"});
  EXPECT_EQ(hard.status, 1);
  EXPECT_NE(hard.output.find("--max-clients 500 needs 516 descriptors; the limit is 100"), std::string::npos)
      << hard.output;
}

}  // namespace
}  // namespace qvx::test
