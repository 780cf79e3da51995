// The disk queue: order kept across reopening, the bound kept by dropping
// the oldest (counted, and the count kept in the file), and damaged files
// set aside for a new one.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "disk_queue.hpp"
#include "temp_dir.hpp"

namespace qvx::gw {
namespace {

namespace fs = std::filesystem;

// Runs the disk queue on a real file in a temporary folder, closing and reopening it to see what
// survives. Messages carry a running number in their payload, so reading them back with peek shows
// both order and loss. One test covers order, one the size bound and its drop count, and one the
// replacement of damaged files. A queue is closed by letting it go out of scope, which must happen
// before its file is reopened or overwritten.
class QueueDir : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ + "/queue.db";
  }
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    // Write-ahead files set aside next to a database are left out, so one damaged queue counts as
    // one entry.
    for (const auto &e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("queue.db.corrupt-", 0) == 0 && e.path().extension() != ".db-wal")
        out.push_back(e.path());
    return out;
  }
  std::string path_;
};

// The topic cycles through three names and even numbers are retained: msg(2) is topic q/d/p2,
// payload {"v":2}, retained.
Message msg(int i) { return {"q/d/p" + std::to_string(i % 3), "{\"v\":" + std::to_string(i) + "}", i % 2 == 0}; }

std::vector<std::string> payloads(DiskQueue &q) {
  std::vector<std::string> out;
  // peek returns what comes after the given id; starting from the lowest possible one keeps
  // prepended messages from being missed, whatever ids they get.
  for (auto &[id, m] : q.peek(INT64_MIN, 1000000)) out.push_back(m.payload);
  return out;
}

// The steps give 3 4, then 1 2 3 4, then 1 2 3 4 5, and 2 3 4 5 once the first is removed. A
// prepended batch keeps its own order and is not reversed.
TEST_F(QueueDir, KeepsOrderAcrossReopening) {
  std::string notice;
  {
    auto q = DiskQueue::open(path_, 1 << 20, notice);
    ASSERT_TRUE(q) << notice;
    EXPECT_TRUE(notice.empty());
    ASSERT_TRUE(q->append({msg(3), msg(4)}));
    ASSERT_TRUE(q->prepend({msg(1), msg(2)}));  // sent earlier, never acknowledged
    ASSERT_TRUE(q->append({msg(5)}));
    const auto rows = q->peek(INT64_MIN, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].second.payload, "{\"v\":2}");
    EXPECT_EQ(q->peek(rows[1].first, 10).size(), 3u);  // what follows the second
    q->remove({rows[0].first});
    EXPECT_EQ(q->count(), 4u);
  }
  auto q = DiskQueue::open(path_, 1 << 20, notice);
  ASSERT_TRUE(q);
  EXPECT_EQ(payloads(*q), (std::vector<std::string>{"{\"v\":2}", "{\"v\":3}", "{\"v\":4}", "{\"v\":5}"}));
  const auto first = q->peek(INT64_MIN, 1).at(0).second;
  EXPECT_EQ(first.topic, "q/d/p2");
  EXPECT_TRUE(first.retain);
  EXPECT_EQ(q->count(), 4u);
}

TEST_F(QueueDir, DropsTheOldestPastItsBoundAndCountsThem) {
  std::string notice;
  const std::uint64_t bound = 4096;
  {
    auto q = DiskQueue::open(path_, bound, notice);
    ASSERT_TRUE(q);
    for (int i = 0; i < 500; i += 10) {
      std::vector<Message> batch;
      for (int k = i; k < i + 10; ++k) batch.push_back(msg(k));
      ASSERT_TRUE(q->append(batch));
      // The bound must hold after each batch, not only at the end.
      EXPECT_LE(q->bytes(), bound);
    }
    EXPECT_EQ(q->count() + q->dropped(), 500u);
    EXPECT_GT(q->dropped(), 0u);
  }
  auto q = DiskQueue::open(path_, bound, notice);
  const auto kept = payloads(*q);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "{\"v\":499}");  // the newest are kept, in order
  // The drop count comes from the reopened queue here, so it balances only if it was stored in the
  // file.
  EXPECT_EQ(kept.size() + q->dropped(), 500u);
  // The number starts at index 5, after {"v": in the payload, and stoi stops at the brace.
  // Comparing as text would put 100 before 99.
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(std::stoi(kept[i - 1].substr(5)), std::stoi(kept[i].substr(5)));
}

TEST_F(QueueDir, SetsADamagedFileAsideAndStartsANewOne) {
  struct Damage {
    const char *what;
    void (*make)(const std::string &path);
  };
  const Damage damages[] = {
      {"not a database", [](const std::string &p) { std::ofstream(p) << "this is no database, just text\n"; }},
      {"another program's table",
       [](const std::string &p) {
         // A valid SQLite file without the queue's own table, so it opens as a database and must
         // be refused for its contents.
         sqlite3 *db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE records(name TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"pages overwritten",
       [](const std::string &p) {
         std::string n;
         {
           // The inner block closes the queue before the file is overwritten. 2000 messages make
           // it longer than the 6 * 4096 bytes the junk reaches, so its size does not change and
           // its first page stays intact.
           auto q = DiskQueue::open(p, 1 << 20, n);
           std::vector<Message> batch;
           for (int i = 0; i < 2000; ++i) batch.push_back(msg(i));
           q->append(batch);
         }
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(2 * 4096);  // whole pages of the records' tree
         const std::string junk(4 * 4096, '\x5a');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.what);
    // An empty folder for each kind of damage, so that set_aside finds only this round's file.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    d.make(path_);
    // Taken before opening, because open moves the file away and puts a new one at the same path.
    const auto before = fs::file_size(path_);
    std::string notice;
    auto q = DiskQueue::open(path_, 1 << 20, notice);
    ASSERT_TRUE(q) << notice;
    EXPECT_NE(notice.find("is damaged"), std::string::npos) << notice;
    EXPECT_NE(notice.find("starting a new one"), std::string::npos) << notice;
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(notice.find(aside[0].string()), std::string::npos) << notice;
    EXPECT_EQ(fs::file_size(aside[0]), before);  // kept as it was, for a look later
    EXPECT_EQ(q->count(), 0u);
    ASSERT_TRUE(q->append({msg(1)}));
    EXPECT_EQ(payloads(*q), std::vector<std::string>{"{\"v\":1}"});
  }
}

}  // namespace
}  // namespace qvx::gw
