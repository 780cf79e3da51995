// The records that wait for the broker, in an SQLite file: appended in
// order, sent from the oldest, removed once the broker has them. The file is
// bounded by size: past the bound the oldest records are dropped and
// counted. A file that is not a sound queue is set aside under another name
// and a new one is started, so a damaged file never stops the gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qvx::gw {

class DiskQueue {
 public:
  // Opens or creates the queue at `path`. `notice` tells what happened to a
  // damaged file; nullptr (with `notice` saying why) when no queue could be
  // made at all.
  static std::unique_ptr<DiskQueue> open(const std::string &path, std::uint64_t max_bytes, std::string &notice);
  ~DiskQueue();
  DiskQueue(const DiskQueue &) = delete;
  DiskQueue &operator=(const DiskQueue &) = delete;

  // Appends behind everything queued, in one transaction; the oldest
  // records make room past the bound. False when the disk refused (the
  // batch is then counted as dropped).
  bool append(const std::vector<Message> &batch);
  // Puts `batch` ahead of everything queued (records that were sent but
  // never acknowledged before the ones queued after them).
  bool prepend(const std::vector<Message> &batch);
  // Up to `n` records after `after_id`, oldest first.
  std::vector<std::pair<std::int64_t, Message>> peek(std::int64_t after_id, std::size_t n);
  void remove(const std::vector<std::int64_t> &ids);

  std::uint64_t count() const { return count_; }
  std::uint64_t bytes() const { return bytes_; }
  // Records dropped past the bound or refused by the disk, since the file
  // was made (kept in the file).
  std::uint64_t dropped() const { return dropped_; }
  const std::string &path() const { return path_; }
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  DiskQueue(sqlite3 *db, std::string path, std::uint64_t max_bytes) : db_(db), path_(std::move(path)), max_bytes_(max_bytes) {}
  bool prepare();
  bool insert(const std::vector<Message> &batch, std::optional<std::int64_t> first_id);
  void make_room(std::uint64_t need);
  void count_dropped(std::uint64_t n);
  void reload_counts();
  bool exec(const char *sql);

  sqlite3 *db_;
  std::string path_;
  std::uint64_t max_bytes_;
  std::uint64_t count_ = 0, bytes_ = 0, dropped_ = 0;
  sqlite3_stmt *insert_ = nullptr, *insert_id_ = nullptr, *peek_ = nullptr, *remove_ = nullptr, *oldest_ = nullptr;
};

// What a record costs in the bound: its topic and payload and a row's keep.
inline std::uint64_t queued_size(const Message &m) { return m.topic.size() + m.payload.size() + 32; }

}  // namespace qvx::gw
