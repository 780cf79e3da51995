/*
 * Builds one shell command, reads its output through popen until end of file, then collects the
 * exit status with pclose.
 */
#include "run_sim.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace qvx::test {

SimRun run_sim(const std::string &shell_prefix, const std::vector<std::string> &args, const std::string &runner) {
  // With exec the simulator or runner replaces the shell, keeping the prefix's limits and
  // reporting its own status.
  std::string cmd = shell_prefix + " exec " + runner + " '" QUORVEX_SIM_PATH "'";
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

}  // namespace qvx::test
