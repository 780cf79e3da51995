/*
 * Starts the farm server as a child, learns its port from the first line it prints, and raises
 * this process's descriptor limit on request.
 */
#include "farm.hpp"

#include <sys/resource.h>

#include <cstdlib>

namespace qvx::test {

std::unique_ptr<Farm> Farm::start(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVEX_FARM_PATH);
  // The server keeps the last --seconds it reads, so 120 overrides one in args.
  args.push_back("--seconds");
  args.push_back("120");
  auto child = ChildProcess::spawn(args, true);
  if (!child) return nullptr;
  std::string line;
  if (!child->read_line(line, std::chrono::seconds(5)) || line.rfind("farm: listening on ", 0) != 0) return nullptr;
  // The last colon is the one before the port; an earlier one follows "farm".
  const long port = std::strtol(line.c_str() + line.rfind(':') + 1, nullptr, 10);
  if (port <= 0 || port > 65535) return nullptr;
  child->forward_output();
  return std::unique_ptr<Farm>(new Farm(std::move(child), static_cast<std::uint16_t>(port)));
}

bool allow_descriptors(std::size_t n) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= n) return true;
  // Only the soft limit is raised, and never past the hard one.
  if (rl.rlim_max < n) return false;
  rl.rlim_cur = n;
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

}  // namespace qvx::test
