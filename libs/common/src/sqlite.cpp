/*
 * Runs SQL on a bounded pool of SQLite connections. A call on Db leases a connection, which
 * prepares or reuses a cached statement, binds the parameters, steps through the rows and resets
 * the statement; the connection then goes back to the pool. The pool's mutex guards the idle list
 * and the count of open connections, while a leased connection is used by its holder without a
 * lock. Failures travel back as Error values built from SQLite's codes and messages.
 */
#include "corb/sqlite.h"

namespace corb::sql {

int Value::bind(sqlite3_stmt* stmt, int index) const {
  struct Binder {
    sqlite3_stmt* s;
    int i;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(s, i); }
    int operator()(int64_t v) const { return sqlite3_bind_int64(s, i, v); }
    int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
    int operator()(std::string_view v) const {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need
      // not outlive the binding.
      return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int operator()(Blob v) const {
      // An empty blob is still a value, not NULL.
      return sqlite3_bind_blob64(s, i, v.bytes.empty() ? "" : v.bytes.data(), v.bytes.size(),
                                 SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{stmt, index}, v_);
}

bool Row::isNull(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
int64_t Row::i64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}
double Row::real(int col) const {
  return sqlite3_column_double(stmt_, col);
}

// The view points into memory owned by SQLite and ends with the next step or reset of the
// statement, so a row callback must copy what it keeps. The length comes from SQLite, so NUL bytes
// inside the value survive. NULL and empty values look alike here.
std::string_view Row::view(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return std::string_view(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::string Row::text(int col) const {
  return std::string(view(col));
}

std::optional<std::string> Row::blob(int col) const {
  if (isNull(col)) return std::nullopt;
  return std::string(view(col));
}

ErrorCode codeOfSqlite(int rc) {
  // For example, the extended code 2067 for a unique constraint leaves 19, SQLITE_CONSTRAINT.
  switch (rc & 0xff) {  // the primary code, whether or not extended codes are on
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::Busy;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
      return ErrorCode::IO;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
      return ErrorCode::Invalid;
    case SQLITE_NOTFOUND:
      return ErrorCode::NotFound;
    default:
      return ErrorCode::Unknown;
  }
}

Conn::~Conn() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive for as long as unfinalized
  // statements remain on it.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Error Conn::errorOf(int rc) const {
  // SQLite keeps only the message of the latest failed call on the connection, so this must run
  // before other calls on it.
  const char* msg = sqlite3_errmsg(db_);
  return Error(codeOfSqlite(rc), msg && *msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
}

// Statements are cached by their exact text and stay owned by the connection, so callers must not
// finalize them. Entries stay until the connection closes; pass changing values as parameters, or
// each new text adds another statement.
Result<sqlite3_stmt*> Conn::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  // No tail pointer is asked for, so only the first statement in the text is compiled. Use script
  // for several.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = errorOf(rc);
    sqlite3_finalize(stmt);
    return err;
  }
  cache_.emplace(std::string(sql), stmt);
  return stmt;
}

// Because the statement is shared through the cache, a row callback must not run the same SQL text
// on the same connection: that would rebind or reset the statement being stepped.
Error Conn::run(std::string_view sql, Params params, const RowFn* onRow) {
  auto prepared = prepare(sql);
  if (!prepared.ok()) return prepared.err;
  sqlite3_stmt* stmt = prepared.value;
  // Runs on every way out, including an exception from the callback. Without the reset, the cached
  // statement could keep its read lock, and old bindings would leak into the next use.
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};

  // SQLite numbers its parameters from 1.
  int index = 1;
  for (const Value& v : params) {
    int rc = v.bind(stmt, index++);
    if (rc != SQLITE_OK) return errorOf(rc);
  }
  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return errorOf(rc);
    if (onRow) (*onRow)(Row(stmt));
  }
}

Error Conn::exec(std::string_view sql, Params params) {
  return run(sql, params, nullptr);
}

Result<int64_t> Conn::execChanges(std::string_view sql, Params params) {
  Error err = run(sql, params, nullptr);
  if (err) return err;
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, so after another kind of
  // statement this is an older count.
  return int64_t(sqlite3_changes64(db_));
}

Error Conn::query(std::string_view sql, Params params, const RowFn& onRow) {
  return run(sql, params, &onRow);
}

Error Conn::script(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error err(msg ? std::string(msg) : std::string(sqlite3_errstr(rc)));
  sqlite3_free(msg);
  return err;
}

Result<std::shared_ptr<Db>> Db::open(const std::string& path, const Options& options) {
  std::shared_ptr<Db> db(new Db(path, options));
  // The first connection is made at once so that a file that cannot be opened is reported here.
  auto first = db->connect();
  if (!first.ok()) return first.err;
  // No lock is needed yet, as no other thread can hold this Db.
  db->open_ = 1;
  db->idle_.push_back(std::move(first.value));
  return db;
}

Db::~Db() = default;

Result<std::unique_ptr<Conn>> Db::connect() {
  sqlite3* handle = nullptr;
  int flags =
      SQLITE_OPEN_NOMUTEX |
      (options_.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // A failed open usually still yields a handle that must be closed, and its message has to be
    // copied before that.
    sqlite3_close_v2(handle);
    return Error(codeOfSqlite(rc), msg);
  }
  auto conn = std::make_unique<Conn>(handle);
  sqlite3_busy_timeout(handle, options_.busyTimeoutMs);
  sqlite3_extended_result_codes(handle, 0);
  // Runs for each new connection, as many SQLite settings last only for the connection that made
  // them. A failing statement discards the connection, whose destructor closes it.
  for (const std::string& stmt : options_.onConnect) {
    if (Error err = conn->script(stmt)) return err;
  }
  return conn;
}

// Blocks without a time limit while the pool is at its maximum and nothing is idle. open_ counts
// idle, leased and still opening connections alike.
Result<std::unique_ptr<Conn>> Db::lease() {
  std::unique_lock lock(mu_);
  while (idle_.empty() && open_ >= options_.maxConnections) cv_.wait(lock);
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  // The place is reserved before unlocking, so other threads cannot exceed the maximum while this
  // one opens its file. A failed open returns the place and wakes a waiter that can try instead.
  ++open_;
  lock.unlock();
  auto conn = connect();
  if (!conn.ok()) {
    std::lock_guard relock(mu_);
    --open_;
    cv_.notify_one();
  }
  return conn;
}

void Db::giveBack(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(conn));
  }
  cv_.notify_one();
}

// The function should work through the connection it is given. Calling the same Db inside it
// leases a second connection, which waits forever if the limit is 1.
Error Db::withConn(const std::function<Error(Conn&)>& fn) {
  auto leased = lease();
  if (!leased.ok()) return leased.err;
  struct GiveBack {
    Db* db;
    std::unique_ptr<Conn>& conn;
    // A destructor returns the connection, so an exception from the function cannot shrink the
    // pool.
    ~GiveBack() { db->giveBack(std::move(conn)); }
  } giveBackOnExit{this, leased.value};
  return fn(*leased.value);
}

Error Db::exec(std::string_view sql, Params params) {
  return withConn([&](Conn& c) { return c.exec(sql, params); });
}

Result<int64_t> Db::execChanges(std::string_view sql, Params params) {
  Result<int64_t> out;
  out.err = withConn([&](Conn& c) {
    out = c.execChanges(sql, params);
    return out.err;
  });
  return out;
}

Error Db::query(std::string_view sql, Params params, const RowFn& onRow) {
  return withConn([&](Conn& c) { return c.query(sql, params, onRow); });
}

Error Db::script(const std::string& sql) {
  return withConn([&](Conn& c) { return c.script(sql); });
}

// Reads the first column of the first row; later rows are stepped through but ignored. With no row
// the result is 0 without an error, so only found separates that from a stored 0.
Result<int64_t> Db::queryInt(std::string_view sql, Params params, bool* found) {
  int64_t value = 0;
  bool got = false;
  Error err = query(sql, params, [&](const Row& r) {
    if (!got) value = r.i64(0);
    got = true;
  });
  if (found) *found = got;
  if (err) return err;
  return value;
}

Result<std::string> Db::queryText(std::string_view sql, Params params, bool* found) {
  std::string value;
  bool got = false;
  Error err = query(sql, params, [&](const Row& r) {
    if (!got) value = r.text(0);
    got = true;
  });
  if (found) *found = got;
  if (err) return err;
  return value;
}

Error Db::transaction(const std::function<Error(Conn&)>& fn) {
  return withConn([&](Conn& c) -> Error {
    // IMMEDIATE takes the write lock at the start, where the busy timeout can wait for it. A
    // transaction that reads first and writes later can instead fail at once with a busy error.
    if (Error err = c.exec("BEGIN IMMEDIATE")) return err;
    // Rolls back on every way out that did not commit, exceptions included.
    struct RollbackUnlessCommitted {
      Conn& conn;
      bool committed = false;
      ~RollbackUnlessCommitted() {
        // Nothing can be reported from a destructor, and since SQLite 3.7.11 ROLLBACK ends the
        // transaction even with statements still pending, so its result is not needed.
        if (!committed) (void)conn.exec("ROLLBACK");
      }
    } guard{c};
    if (Error err = fn(c)) return err;
    if (Error err = c.exec("COMMIT")) return err;
    // Set only after COMMIT succeeded, so a failed COMMIT is also rolled back and the connection
    // returns to the pool without an open transaction.
    guard.committed = true;
    return {};
  });
}

}  // namespace corb::sql
