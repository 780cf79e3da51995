// The poll thread: the only thread that touches the master state. It owns
// the settings, opens the link, reads every block once per interval, runs
// the commands the page posts (between polls, in order) and publishes each
// poll to the hub. HTTP handlers talk to it only through submit().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "hub.hpp"

namespace qvx::web {

struct CommandResult {
  bool done = false;     // false: still queued when the wait ended; it runs later
  bool ok = false;
  std::string message;
};

class PollLoop {
 public:
  static constexpr std::size_t kMaxQueued = 32;

  PollLoop(Settings initial, Hub &hub);
  ~PollLoop();

  void start();
  void stop();

  // Queues a command for the poll thread and waits up to `limit` for it to
  // run. A full queue refuses it at once.
  CommandResult submit(Command c, std::chrono::milliseconds limit);

  // The settings as they are now, as JSON.
  nlohmann::json settings() const;

 private:
  struct Job {
    Command command;
    CommandResult result;
  };

  void run();
  CommandResult apply(const Command &c);
  void publish_settings();

  Settings settings_;  // written by the poll thread only, under mu_
  Hub &hub_;
  mutable std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stop_ = false;
  std::thread thread_;
  struct Device;  // the master and what the poll thread knows of it
  std::unique_ptr<Device> dev_;
};

}  // namespace qvx::web
