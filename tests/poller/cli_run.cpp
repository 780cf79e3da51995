#include "cli_run.hpp"

#include <signal.h>

namespace qvx::test {

std::string CliRun::text() const {
  std::string all;
  for (const std::string &l : lines) all += l + '\n';
  return all;
}

std::unique_ptr<ChildProcess> start_cli(const std::vector<std::string> &args) {
  std::vector<std::string> argv{QUORVEX_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::spawn(argv, true);
}

CliRun run_cli(const std::vector<std::string> &args, std::chrono::milliseconds limit) {
  CliRun run;
  auto p = start_cli(args);
  if (!p) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline &&
         p->read_line(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())))
    run.lines.push_back(line);
  run.code = p->stop();
  return run;
}

bool read_until(ChildProcess &p, const std::string &prefix, std::vector<std::string> &seen,
                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!p.read_line(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())))
      return false;
    seen.push_back(line);
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

int interrupt(ChildProcess &p, std::vector<std::string> &seen) {
  kill(p.pid(), SIGINT);
  std::string line;
  while (p.read_line(line, std::chrono::seconds(10))) seen.push_back(line);
  return p.stop();
}

}  // namespace qvx::test
