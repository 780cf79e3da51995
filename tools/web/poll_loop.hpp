// The poll thread: the only thread that touches the masters, one
// QuorvexMaster per link (a device, or the devices that share a serial line
// or a gateway: one connection, their blocks read in turn). It owns the settings, opens the links, and in
// each cycle sends every link its first block, collects the replies in the
// order they come (WaitAny) and sends each link its next block, so a device
// that does not answer costs the cycle one reply limit, never one per block
// or per device. Between the waits it runs the commands the page
// posts, in order; a command that needs the end of the cycle (a new block
// list, a connect) or the device's reply (a write) waits at most one limit.
// Each cycle is published to the hub, kept in the history and logged.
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
#include "csv_log.hpp"
#include "device_link.hpp"
#include "history.hpp"
#include "hub.hpp"

namespace qvx::web {

// Where the loop keeps what outlives a cycle: --workspace F and --log-dir D.
struct Files {
  std::string workspace;
  std::string log_dir;
};

class PollLoop {
 public:
  static constexpr std::size_t kMaxQueued = 32;

  PollLoop(Settings initial, Hub &hub, Files files = {});
  ~PollLoop();

  void start();
  void stop();

  // Queues a command for the poll thread and waits up to `limit` for it to
  // run. A full queue refuses it at once.
  CommandResult submit(Command c, std::chrono::milliseconds limit);

  // The settings as they are now, as JSON: as the page has them, and as a workspace file.
  nlohmann::json settings() const;
  nlohmann::json workspace() const;
  const History &history() const { return history_; }

 private:
  struct Job {
    Command command;
    CommandResult result;
  };
  struct Cycle;

  void run();
  // Runs queued commands in order; in the middle of a cycle only until one
  // must wait for its end or for its device.
  void run_jobs(std::unique_lock<std::mutex> &lock, Cycle *cycle);
  bool can_run_now(const Command &c, const Cycle *cycle) const;
  CommandResult apply(const Command &c, Cycle *cycle);
  void poll_cycle(std::unique_lock<std::mutex> &lock);
  void publish_settings();
  void publish_trace();
  void columns_changed();
  void relink(const Settings &next);
  bool wanted(const Settings &s, std::size_t link) const;

  Settings settings_;  // written by the poll thread only, under mu_
  Hub &hub_;
  Files files_;
  History history_;
  CsvLog log_;
  std::vector<ValueKey> log_keys_;
  mutable std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stop_ = false;
  bool poll_now_ = false;  // a command asks for the next cycle at once
  std::thread thread_;
  // One link per link key; the devices that share a serial line or a
  // gateway share its master. link_of_[device] is the device's link.
  std::vector<std::unique_ptr<DeviceLink>> links_;
  std::vector<std::size_t> link_of_;
  std::vector<std::uint64_t> valid_, errors_;     // per block, since the block list changed
  std::uint64_t polls_ = 0;
  std::uint64_t revision_ = 0;  // counts the changes of the settings, so a page keeps the newest
};

// "0:holding:1000:uint16:high": a value's key in the history, the page and the log.
std::string key_text(const ValueKey &k);

}  // namespace qvx::web
