/*
 * Keeps messages in a SQLite file as a queue bounded by size, so that they outlast the process.
 * DiskQueue::open checks the file, sets a bad one aside, prepares the statements and loads the
 * counters. append and prepend both go through insert, which in one transaction trims the batch,
 * deletes the oldest rows to make room and adds the new ones. peek reads rows without deleting
 * them; they stay until remove is called with their ids. count_ and bytes_ mirror the table in
 * memory, so code that changes rows must adjust them or recount after a rollback.
 */
#include "disk_queue.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace qvx::gw {
namespace {

// Runs on each open, so it must do no harm to a queue already in use: existing tables stay, and OR
// IGNORE keeps the stored dropped total.
constexpr const char *kSchema =
    // AUTOINCREMENT: a row's id is never below one given before, even once
    // the table ran empty, so "the rows after the last one sent" stays true.
    "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, payload BLOB NOT NULL,"
    " retain INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta VALUES('dropped', 0);";

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Opens `path` and checks that it is a sound queue; nullptr with `why` when not.
sqlite3 *open_checked(const std::string &path, std::string &why) {
  sqlite3 *db = nullptr;
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one queue at
  // the same time. A failed open can still yield a handle, which holds the error text and has to
  // be closed.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  char *err = nullptr;
  auto run = [&](const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    why = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    err = nullptr;
    return false;
  };
  // Checked before anything is written, so a file set aside is kept as it was.
  sqlite3_stmt *st = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
  const unsigned char *text = ok ? sqlite3_column_text(st, 0) : nullptr;
  if (!ok || !text || std::string(reinterpret_cast<const char *>(text)) != "ok") {
    // Copied before the finalize below, because `text` points into memory owned by the statement.
    why = text ? reinterpret_cast<const char *>(text) : sqlite3_errmsg(db);
    ok = false;
  }
  sqlite3_finalize(st);
  if (ok) {
    // A table of our name from something else is no queue.
    st = nullptr;
    // Preparing is enough to test the columns. A new file fails with "no such table" and passes; a
    // records table lacking payload fails with "no such column" and is refused, where CREATE TABLE
    // IF NOT EXISTS would have accepted it silently.
    const bool ours =
        sqlite3_prepare_v2(db, "SELECT id, topic, payload, retain FROM records LIMIT 0", -1, &st, nullptr) == SQLITE_OK;
    const std::string err = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (!ours && err.find("no such table") == std::string::npos) {
      why = err;
      ok = false;
    }
  }
  // WAL with NORMAL sync: a power cut loses at most the last transactions,
  // never the file.
  ok = ok && run("PRAGMA journal_mode=WAL") && run("PRAGMA synchronous=NORMAL") && run(kSchema);
  if (!ok) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

std::unique_ptr<DiskQueue> DiskQueue::open(const std::string &path, std::uint64_t max_bytes, std::string &notice) {
  std::string why;
  sqlite3 *db = open_checked(path, why);
  if (!db && std::filesystem::exists(path)) {
    const std::string aside = path + ".corrupt-" + utc_stamp();
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
      notice = "the queue file " + path + " is damaged (" + why + ") and cannot be set aside: " + ec.message();
      return nullptr;
    }
    // SQLite finds these files by the database's name, so they move along with it. A leftover log
    // must not lie beside the new database, hence the remove when a rename failed; errors are
    // ignored because the files are often absent.
    for (const char *side : {"-wal", "-shm"}) {
      std::filesystem::rename(path + side, aside + side, ec);
      std::filesystem::remove(path + side, ec);
    }
    // Set although opening may still succeed, so a filled notice alone does not mean failure; the
    // null result does.
    notice = "the queue file " + path + " is damaged (" + why + "): set aside as " + aside + ", starting a new one";
    db = open_checked(path, why);
  }
  if (!db) {
    notice = "cannot open the queue file " + path + ": " + why;
    return nullptr;
  }
  std::unique_ptr<DiskQueue> q(new DiskQueue(db, path, max_bytes));
  if (!q->prepare()) {
    notice = "cannot use the queue file " + path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  return q;
}

DiskQueue::~DiskQueue() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (sqlite3_stmt *s : {insert_, insert_id_, peek_, remove_, oldest_}) sqlite3_finalize(s);
  sqlite3_close(db_);
}

bool DiskQueue::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool DiskQueue::prepare() {
  auto prep = [&](const char *sql, sqlite3_stmt **st) { return sqlite3_prepare_v2(db_, sql, -1, st, nullptr) == SQLITE_OK; };
  // The numbered parameters give both inserts the same slots 1 to 3, so insert can share its
  // binding code; the explicit id is slot 4.
  if (!prep("INSERT INTO records(topic, payload, retain) VALUES(?1, ?2, ?3)", &insert_) ||
      !prep("INSERT INTO records(id, topic, payload, retain) VALUES(?4, ?1, ?2, ?3)", &insert_id_) ||
      !prep("SELECT id, topic, payload, retain FROM records WHERE id > ?1 ORDER BY id LIMIT ?2", &peek_) ||
      !prep("DELETE FROM records WHERE id = ?1 RETURNING length(topic) + length(payload)", &remove_) ||
      !prep("SELECT id, length(topic) + length(payload) FROM records ORDER BY id LIMIT 256", &oldest_))
    return false;
  sqlite3_stmt *st = nullptr;
  if (!prep("SELECT count(*), coalesce(sum(length(topic) + length(payload)), 0), "
            "(SELECT value FROM meta WHERE key = 'dropped') FROM records", &st))
    return false;
  if (sqlite3_step(st) == SQLITE_ROW) {
    count_ = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    // Each record costs its lengths plus 32: two records of 10 and 20 count as 30 + 64 = 94.
    // make_room, remove and reload_counts use the same 32.
    bytes_ = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)) + 32 * count_;
    dropped_ = static_cast<std::uint64_t>(sqlite3_column_int64(st, 2));
  }
  sqlite3_finalize(st);
  return true;
}

// Writes the whole total instead of adding to the stored one, so a failed update is made good by
// the next that succeeds.
void DiskQueue::count_dropped(std::uint64_t n) {
  if (!n) return;
  dropped_ += n;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, "UPDATE meta SET value = ?1 WHERE key = 'dropped'", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(dropped_));
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

// Deletes the oldest records until `need` more bytes fit (inside the caller's transaction).
void DiskQueue::make_room(std::uint64_t need) {
  // With a bound of 1000, 950 in use and 100 needed, rows of 40 go until 870 + 100 fits, which
  // takes two. Ids are read in groups of up to 256, and the read is reset before deleting.
  std::uint64_t n = 0;
  while (count_ > 0 && bytes_ + need > max_bytes_) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> rows;
    while (sqlite3_step(oldest_) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int64(oldest_, 0), static_cast<std::uint64_t>(sqlite3_column_int64(oldest_, 1)) + 32);
    sqlite3_reset(oldest_);
    // Ends the loop if the table yields nothing although count_ is above zero.
    if (rows.empty()) break;
    for (const auto &[id, size] : rows) {
      if (bytes_ + need <= max_bytes_) break;
      sqlite3_bind_int64(remove_, 1, id);
      while (sqlite3_step(remove_) == SQLITE_ROW) {
      }
      sqlite3_reset(remove_);
      bytes_ -= std::min(bytes_, size);
      --count_;
      ++n;
    }
  }
  count_dropped(n);
}

bool DiskQueue::insert(const std::vector<Message> &batch, std::optional<std::int64_t> first_id) {
  std::uint64_t need = 0;
  for (const Message &m : batch) need += queued_size(m);
  if (!exec("BEGIN IMMEDIATE")) {
    count_dropped(batch.size());
    return false;
  }
  // A batch larger than the whole bound keeps its newest records.
  std::size_t skip = 0;
  while (skip < batch.size() && need > max_bytes_) need -= queued_size(batch[skip++]);
  // `need` now fits the bound by itself: with a bound of 100 and messages of 60, 50 and 40, the 60
  // was skipped and 90 remains.
  make_room(need);
  bool ok = true;
  std::uint64_t added = 0, added_bytes = 0;
  sqlite3_stmt *st = first_id ? insert_id_ : insert_;
  for (std::size_t i = skip; i < batch.size() && ok; ++i) {
    const Message &m = batch[i];
    // SQLITE_STATIC makes no copy, so `batch` must stay unchanged until the step is done.
    sqlite3_bind_text(st, 1, m.topic.data(), static_cast<int>(m.topic.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, m.payload.data(), static_cast<int>(m.payload.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 3, m.retain ? 1 : 0);
    // Counts from the first kept message: with first_id 7 and 2 of 5 skipped, the ids are 7, 8 and
    // 9.
    if (first_id) sqlite3_bind_int64(st, 4, *first_id + static_cast<std::int64_t>(i - skip));
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    ++added;
    added_bytes += queued_size(m);
  }
  // Before COMMIT, so the new total is stored together with the rows.
  if (ok) count_dropped(skip);
  if (!ok || !exec("COMMIT")) {
    exec("ROLLBACK");
    // make_room has already lowered the counters for rows that the rollback brought back.
    reload_counts();
    count_dropped(batch.size());
    return false;
  }
  count_ += added;
  bytes_ += added_bytes;
  return true;
}

bool DiskQueue::append(const std::vector<Message> &batch) { return batch.empty() || insert(batch, std::nullopt); }

// Puts the batch ahead of the stored rows, in its own order, by using ids just below the smallest.
// If that is 12, five messages get 7 to 11; in an empty queue three get -2 to 0, so ids can be
// negative.
bool DiskQueue::prepend(const std::vector<Message> &batch) {
  if (batch.empty()) return true;
  std::int64_t first = 1;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT coalesce(min(id), 1) FROM records", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    first = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return insert(batch, first - static_cast<std::int64_t>(batch.size()));
}

std::vector<std::pair<std::int64_t, Message>> DiskQueue::peek(std::int64_t after_id, std::size_t n) {
  std::vector<std::pair<std::int64_t, Message>> out;
  sqlite3_bind_int64(peek_, 1, after_id);
  sqlite3_bind_int64(peek_, 2, static_cast<sqlite3_int64>(n));
  while (sqlite3_step(peek_) == SQLITE_ROW) {
    Message m;
    m.topic.assign(reinterpret_cast<const char *>(sqlite3_column_text(peek_, 1)), static_cast<std::size_t>(sqlite3_column_bytes(peek_, 1)));
    // SQLite returns null for an empty blob.
    const void *blob = sqlite3_column_blob(peek_, 2);
    m.payload.assign(static_cast<const char *>(blob ? blob : ""), static_cast<std::size_t>(sqlite3_column_bytes(peek_, 2)));
    m.retain = sqlite3_column_int(peek_, 3) != 0;
    out.emplace_back(sqlite3_column_int64(peek_, 0), std::move(m));
  }
  // Without the reset, a read stopped by an error or left unfinished could hold its transaction
  // open.
  sqlite3_reset(peek_);
  return out;
}

void DiskQueue::remove(const std::vector<std::int64_t> &ids) {
  if (ids.empty()) return;
  exec("BEGIN IMMEDIATE");
  for (std::int64_t id : ids) {
    sqlite3_bind_int64(remove_, 1, id);
    // An unknown or repeated id returns no row and leaves the counters alone.
    if (sqlite3_step(remove_) == SQLITE_ROW) {
      bytes_ -= std::min<std::uint64_t>(bytes_, static_cast<std::uint64_t>(sqlite3_column_int64(remove_, 0)) + 32);
      --count_;
      while (sqlite3_step(remove_) == SQLITE_ROW) {
      }
    }
    sqlite3_reset(remove_);
  }
  // Also fails when BEGIN did, as no transaction is open; the recount then matches whatever the
  // deletes achieved.
  if (!exec("COMMIT")) {
    exec("ROLLBACK");
    reload_counts();
  }
}

// Scans the whole table, so it serves the failure paths; dropped_ is not touched.
void DiskQueue::reload_counts() {
  sqlite3_stmt *c = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT count(*), coalesce(sum(length(topic) + length(payload)), 0) FROM records", -1, &c,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(c) == SQLITE_ROW) {
    count_ = static_cast<std::uint64_t>(sqlite3_column_int64(c, 0));
    bytes_ = static_cast<std::uint64_t>(sqlite3_column_int64(c, 1)) + 32 * count_;
  }
  sqlite3_finalize(c);
}

}  // namespace qvx::gw
