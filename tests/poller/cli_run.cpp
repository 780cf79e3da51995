/*
 * Starts a program as a child process and turns what it prints into lines the tests can compare.
 * Standard output is read live from the child, while standard error goes to a temporary file that
 * belongs to the CliProcess and is deleted with it. A run to the end stops the child before
 * reading that file, so the collected errors are complete.
 */
#include "cli_run.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "support/fault_server.hpp"

namespace qvx::test {

std::string CliRun::text() const {
  std::string all;
  for (const std::string &l : lines) all += l + '\n';
  for (const std::string &l : err) all += "stderr: " + l + '\n';
  return all;
}

std::unique_ptr<CliProcess> CliProcess::start(const std::string &program, const std::vector<std::string> &args,
                                              const std::vector<std::string> &wrapper) {
  std::unique_ptr<CliProcess> p(new CliProcess());
  char path[] = "/tmp/quorvex-cli-err-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  ::close(fd);
  p->err_path_ = path;
  // The shell sends standard error to the file and becomes the program.
  std::vector<std::string> argv = wrapper;
  // The word sh fills $0, so $1 is the error file and, after shift, "$@" is the program with its
  // arguments. Because of exec the program keeps the shell's process id, so a signal sent to that
  // id reaches it. What `wrapper` itself writes to standard error stays out of the file.
  argv.insert(argv.end(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", p->err_path_, program});
  argv.insert(argv.end(), args.begin(), args.end());
  p->child_ = ChildProcess::spawn(argv, true);
  if (!p->child_) return nullptr;
  return p;
}

CliProcess::~CliProcess() {
  if (child_) child_->stop();
  if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

std::vector<std::string> CliProcess::err_lines() const {
  std::vector<std::string> out;
  std::ifstream in(err_path_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

CliRun run_program(const std::string &program, const std::vector<std::string> &args, std::chrono::milliseconds limit,
                   const std::vector<std::string> &wrapper) {
  CliRun run;
  const std::int64_t t0 = mono_ms();
  auto p = CliProcess::start(program, args, wrapper);
  // A failed start leaves code at -1 and both line lists empty.
  if (!p) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline &&
         p->child().read_line(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())))
    run.lines.push_back(line);
  run.code = p->child().stop();
  run.ms = mono_ms() - t0;
  run.err = p->err_lines();
  return run;
}

CliRun run_cli(const std::vector<std::string> &args, std::chrono::milliseconds limit) {
  return run_program(QUORVEX_CLI_PATH, args, limit);
}

std::unique_ptr<CliProcess> start_cli(const std::vector<std::string> &args) {
  return CliProcess::start(QUORVEX_CLI_PATH, args);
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
    // Only a match at position 0 counts. Later lines stay unread, so a repeated call waits for the
    // next match.
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The ten seconds apply to each line, not to the whole output.
int interrupt(ChildProcess &p, std::vector<std::string> &seen) {
  kill(p.pid(), SIGINT);
  std::string line;
  while (p.read_line(line, std::chrono::seconds(10))) seen.push_back(line);
  return p.stop();
}

std::vector<std::string> value_lines(const CliRun &r) {
  std::vector<std::string> out;
  for (const std::string &l : r.lines) {
    if (l.empty() || l[0] != '[') continue;
    const std::size_t tab = l.find(": \t");
    // In "[8]: <tab>7" the match is at 3: the first 5 characters stay, the tab at 5 goes, giving
    // "[8]: 7".
    out.push_back(tab == std::string::npos ? l : l.substr(0, tab + 2) + l.substr(tab + 3));
  }
  return out;
}

}  // namespace qvx::test
