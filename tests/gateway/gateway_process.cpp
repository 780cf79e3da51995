/*
 * Starts the gateway through a shell, which merges its two output streams, and reads the result
 * line by line against a deadline. run_gateway() joins the steps into one call: start, read until
 * the end, then stop for the exit code.
 */
#include "gateway_process.hpp"

#include <signal.h>

namespace qvx::gw::test {

std::unique_ptr<GatewayProcess> GatewayProcess::start(const std::vector<std::string> &args,
                                                     const std::vector<std::string> &env) {
  // exec replaces the shell, and env does the same in turn, so the child's pid is the gateway's
  // own and signals reach it directly. Arguments are wrapped in single quotes and so must not
  // contain one.
  std::string cmd = "exec";
  if (!env.empty()) cmd += " env";
  for (const std::string &e : env) cmd += " '" + e + "'";
  cmd += " '" QUORVEX_GATEWAY_PATH "'";
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  auto g = std::make_unique<GatewayProcess>();
  g->child_ = qvx::test::ChildProcess::spawn({"/bin/sh", "-c", cmd}, true);
  if (!g->child_) return nullptr;
  return g;
}

std::vector<std::string> GatewayProcess::rest(std::chrono::milliseconds limit) {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string l;
  while (std::chrono::steady_clock::now() < end &&
         child_->read_line(l, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
    out.push_back(l);
  return out;
}

std::string GatewayProcess::wait_for(const std::string &text, std::chrono::milliseconds limit) {
  // One deadline covers all the reads, so a chatty gateway can't extend the wait. Lines that don't
  // match are consumed.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string l;
  while (std::chrono::steady_clock::now() < end &&
         child_->read_line(l, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
    if (l.find(text) != std::string::npos) return l;
  return {};
}

void GatewayProcess::kill_now() { ::kill(child_->pid(), SIGKILL); }

int run_gateway(const std::vector<std::string> &args, std::vector<std::string> &lines, std::chrono::milliseconds limit,
                const std::vector<std::string> &env) {
  auto g = GatewayProcess::start(args, env);
  if (!g) return -1;
  lines = g->rest(limit);
  return g->stop();
}

}  // namespace qvx::gw::test
