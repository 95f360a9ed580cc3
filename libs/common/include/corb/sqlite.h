// A small pool of SQLite connections to one database file.
//
// Every call leases a connection for one statement, so concurrent callers never share a
// connection's transaction state. A transaction keeps its one connection from BEGIN to COMMIT.
// Statements are prepared once per connection and reused; parameters are always bound.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "corb/error.h"

namespace corb::sql {

// The kind of failure an SQLite result code stands for: a locked database is Busy, a broken or
// unreadable file IO, a constraint or type mismatch Invalid.
ErrorCode codeOfSqlite(int rc);

// A byte value bound as a BLOB (text is bound as TEXT).
struct Blob {
  std::string_view bytes;
};

// One bound parameter. Views must outlive the call that binds them.
class Value {
 public:
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(int64_t(b ? 1 : 0)) {}
  Value(int i) : v_(int64_t(i)) {}
  Value(long i) : v_(int64_t(i)) {}
  Value(long long i) : v_(int64_t(i)) {}
  Value(unsigned i) : v_(int64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string_view(s)) {}
  Value(const std::string& s) : v_(std::string_view(s)) {}
  Value(std::string_view s) : v_(s) {}
  Value(Blob b) : v_(b) {}
  // An absent byte value is bound as NULL.
  Value(const std::optional<std::string>& b) : v_(b ? Variant(Blob{*b}) : Variant(nullptr)) {}

  int bind(sqlite3_stmt* stmt, int index) const;

 private:
  using Variant = std::variant<std::nullptr_t, int64_t, double, std::string_view, Blob>;
  Variant v_;
};

using Params = std::initializer_list<Value>;

// One result row, valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool isNull(int col) const;
  int64_t i64(int col) const;
  double real(int col) const;
  std::string text(int col) const;                 // NULL reads as ""
  std::optional<std::string> blob(int col) const;  // NULL reads as nullopt
  std::string_view view(int col) const;            // bytes without copying; "" for NULL

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<void(const Row&)>;

struct Options {
  int busyTimeoutMs = 15000;  // a statement that meets a locked file waits this long
  int maxConnections = 4;
  std::vector<std::string> onConnect;  // statements run on every new connection (pragmas)
  bool readOnly = false;
};

class Conn {
 public:
  Conn(sqlite3* db) : db_(db) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Error exec(std::string_view sql, Params params = {});
  // Like exec, and tells how many rows the statement changed.
  Result<int64_t> execChanges(std::string_view sql, Params params = {});
  Error query(std::string_view sql, Params params, const RowFn& onRow);
  // Runs one or more statements without parameters (schema scripts).
  Error script(const std::string& sql);
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* handle() const { return db_; }

 private:
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  Error run(std::string_view sql, Params params, const RowFn* onRow);
  Error errorOf(int rc) const;

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

class Db {
 public:
  // Opens (creating when missing) the database file at path unchanged.
  static Result<std::shared_ptr<Db>> open(const std::string& path, const Options& options = {});
  ~Db();

  Error exec(std::string_view sql, Params params = {});
  Result<int64_t> execChanges(std::string_view sql, Params params = {});
  Error query(std::string_view sql, Params params, const RowFn& onRow);
  Error script(const std::string& sql);

  // Convenience reads: the first column of the first row. `found` tells whether a row came.
  Result<int64_t> queryInt(std::string_view sql, Params params = {}, bool* found = nullptr);
  Result<std::string> queryText(std::string_view sql, Params params = {}, bool* found = nullptr);

  // BEGIN IMMEDIATE on one connection, fn, then COMMIT; ROLLBACK when fn returns an error.
  Error transaction(const std::function<Error(Conn&)>& fn);

  // Leases one connection for several statements (not a transaction).
  Error withConn(const std::function<Error(Conn&)>& fn);

  const std::string& path() const { return path_; }

 private:
  Db(std::string path, Options options) : path_(std::move(path)), options_(std::move(options)) {}
  Result<std::unique_ptr<Conn>> connect();
  Result<std::unique_ptr<Conn>> lease();
  void giveBack(std::unique_ptr<Conn> conn);

  std::string path_;
  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
};

}  // namespace corb::sql
