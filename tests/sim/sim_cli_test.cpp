// The simulator's command line: what it prints and its exit status for the
// version, bad arguments and the descriptor limit, stdout and stderr together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_sim.hpp"

namespace qvx::test {
namespace {

// Each row is a full run of the simulator, compared on exact output, so an extra line or a
// repeated hint fails it.
TEST(SimCli, VersionBadArgumentsAndMisplacedOptions) {
  const std::string version = "quorvex-sim " QUORVEX_SIM_REVISION "\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // Status 2 goes with a rejected command line and 1 with a device that cannot be used. Several
  // rows sit just outside a range, such as 65 threads or 0 for --mute-every, and 8E12 is a valid
  // format with one character too many. /dev/null is no tty, yet rows pairing it with a misplaced
  // option expect the complaint about the option; only the last row gets as far as the tty error.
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
       "quorvex-sim: --mute-every goes with --tcp, --rtutcp, --asciitcp, --udp or --tls (try --help)\n"},
      {{"--udp", "0", "--max-clients", "5"}, 2, "quorvex-sim: --max-clients goes with --tcp, --rtutcp, --asciitcp or --tls (try --help)\n"},
      {{"--rtu", "/dev/null", "--format", "9N1"}, 2,
       "quorvex-sim: --format expects a line format such as 8N1, 8E1 or 7O2 (data bits 7 or 8, parity N, E or O, "
       "stop bits 1 or 2) (try --help)\n"},
      {{"--rtu", "/dev/null", "--format", "8E12"}, 2,
       "quorvex-sim: --format expects a line format such as 8N1, 8E1 or 7O2 (data bits 7 or 8, parity N, E or O, "
       "stop bits 1 or 2) (try --help)\n"},
      {{"--tcp", "0", "--format", "8E1"}, 2, "quorvex-sim: --format goes with --rtu or --ascii (try --help)\n"},
      {{"--rtu", "/dev/null", "--gap-limit", "500"}, 2,
       "quorvex-sim: --gap-limit goes with --ascii or --asciitcp (try --help)\n"},
      {{"--asciitcp", "0", "--gap-limit", "0"}, 2, "quorvex-sim: --gap-limit expects milliseconds 1..60000 (try --help)\n"},
      {{"--rtu", "/dev/null", "--ascii", "/dev/null"}, 2,
       "quorvex-sim: give one of --tcp PORT, --rtutcp PORT, --asciitcp PORT, --udp PORT, --tls PORT, --rtu PATH and "
       "--ascii PATH, once (try --help)\n"},
      {{"--udp", "0", "--threads", "2"}, 2,
       "quorvex-sim: --threads goes with --tcp, --rtutcp, --asciitcp or --tls (try --help)\n"},
      {{"--tcp", "0", "--threads", "65"}, 2, "quorvex-sim: --threads expects a number of threads 1..64 (try --help)\n"},
      {{"--ascii", "/dev/null"}, 1,
       "quorvex-sim: /dev/null is not a tty: Inappropriate ioctl for device\n"},
  };
  for (const Row &r : rows) {
    const SimRun got = run_sim("", r.args);
    // The expected text is printed on failure to tell which row it was.
    EXPECT_EQ(got.status, r.status) << r.output;
    EXPECT_EQ(got.output, r.output);
  }
}

// Both runs ask for 500 clients under a limit of 100 descriptors and differ only in whether the
// hard limit is lowered as well. Because the prefix ends in &&, the simulator does not start if
// ulimit itself fails.
TEST(SimCli, RaisesTheSoftDescriptorLimitAndRefusesWhatTheHardOneCannotHold) {
  // Only the soft limit low: the simulator raises it and serves.
  const SimRun soft = run_sim("ulimit -Sn 100 &&", {"--tcp", "0", "--max-clients", "500", "--seconds", "1"});
  // run_sim returns only when the program ends, so --seconds 1 is what lets a serving simulator
  // finish, here with status 0.
  EXPECT_EQ(soft.status, 0) << soft.output;
  // rfind from position 0 tests for a prefix; the rest of the line is left open because port 0
  // lets the system choose the port.
  EXPECT_EQ(soft.output.rfind("quorvex-sim: listening on 127.0.0.1:", 0), 0u) << soft.output;

  // The hard limit low too: refused at start, saying what it would take.
  const SimRun hard = run_sim("ulimit -n 100 &&", {"--tcp", "0", "--max-clients", "500", "--seconds", "1"});
  EXPECT_EQ(hard.status, 1);
  // Searches for the message inside the output, so text around it does not matter.
  EXPECT_NE(hard.output.find("--max-clients 500 needs 516 descriptors; the limit is 100"), std::string::npos)
      << hard.output;
}

}  // namespace
}  // namespace qvx::test
