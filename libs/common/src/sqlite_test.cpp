/*
 * Exercises the SQLite wrapper against a real database file in a temporary directory, made afresh
 * for each fixture test. The tests follow values through binding and reading, errors through to
 * their text, a transaction through its rollback, and many threads through the connection pool.
 * The last test needs no fixture, as its database must fail to open.
 */
#include "corb/sqlite.h"
#include "corb/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace corb::sql {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open(dir_ / "t.db");
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    db_ = opened.value;
    ASSERT_FALSE(db_->script("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, b BLOB)"));
  }
  void TearDown() override { db_.reset(); }
  // Declared before the database so that it is destroyed after it; TearDown also drops the
  // fixture's reference before the directory goes.
  corb::testing::TempDir dir_{"corb-sqlite-"};
  std::shared_ptr<Db> db_;
};

TEST_F(SqliteTest, BindsAndReadsEveryKindOfValue) {
  std::optional<std::string> absent;
  // The blob literal is measured up to its first NUL byte, which is why [x] is expected below.
  ASSERT_FALSE(db_->exec("INSERT INTO t VALUES (?, ?, ?)", {"a", 7, Blob{"x\0y"}}));
  // Both nullptr and an empty optional bind as NULL. SQLite reads a NULL integer as 0, hence
  // "b:0:null".
  ASSERT_FALSE(db_->exec("INSERT INTO t VALUES (?, ?, ?)", {"b", nullptr, absent}));
  ASSERT_FALSE(db_->exec("INSERT INTO t VALUES (?, ?, ?)", {"c", 1, Blob{""}}));
  std::vector<std::string> seen;
  ASSERT_FALSE(db_->query("SELECT k, n, b FROM t ORDER BY k", {}, [&](const Row& r) {
    seen.push_back(r.text(0) + ":" + std::to_string(r.i64(1)) + ":" +
                   (r.blob(2) ? "[" + *r.blob(2) + "]" : "null"));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:7:[x]", "b:0:null", "c:1:[]"}));
}

TEST_F(SqliteTest, ReportsStoreErrorsAsText) {
  Error err = db_->exec("INSERT INTO t VALUES (?, ?, ?)", {"a", 1, nullptr});
  EXPECT_FALSE(err);
  err = db_->exec("INSERT INTO t VALUES (?, ?, ?)", {"a", 1, nullptr});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "UNIQUE constraint failed: t.k");
  // A missing table is found while the statement is being prepared, before anything is stepped.
  EXPECT_TRUE(db_->exec("SELECT * FROM missing"));
}

TEST_F(SqliteTest, TransactionRollsBackOnError) {
  Error err = db_->transaction([](Conn& c) -> Error {
    if (Error e = c.exec("INSERT INTO t VALUES ('x', 1, NULL)")) return e;
    return Error("stop");
  });
  EXPECT_EQ(err.message(), "stop");
  // Starts as true so that the check below proves queryInt cleared it; the missing row itself is
  // not an error.
  bool found = true;
  auto n = db_->queryInt("SELECT n FROM t WHERE k = 'x'", {}, &found);
  EXPECT_TRUE(n.ok());
  EXPECT_FALSE(found);
}

TEST_F(SqliteTest, ConcurrentWritersWaitInsteadOfFailing) {
  // Several threads, several connections, one file: every insert and every transaction lands.
  constexpr int kThreads = 6, kEach = 150;
  std::vector<std::thread> threads;
  // Worker threads only count failures, and the assertion is made after they have all joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        // Every third insert goes through an explicit transaction, 50 of the 150 in each thread,
        // so both paths compete for the write lock. The thread number in the key keeps the 900
        // keys distinct.
        Error err = (i % 3 == 0) ? db_->transaction([&](Conn& c) {
          return c.exec("INSERT INTO t VALUES (?, ?, NULL)", {key, i});
        })
                                 : db_->exec("INSERT INTO t VALUES (?, ?, NULL)", {key, i});
        if (err) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db_->queryInt("SELECT COUNT(*) FROM t").value, kThreads * kEach);
}

TEST(SqliteOpen, FailsForAnUnopenablePath) {
  // SQLite can create a missing file but not the directories above it, so the open fails at once.
  auto r = Db::open("/proc/definitely/not/here.db");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.err.message().empty());
}

}  // namespace
}  // namespace corb::sql
