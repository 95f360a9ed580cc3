// Opening the store: folder and file creation, the five tables, migrations of older files,
// the device id, the timestamp rule and the two switches.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "corb/timefmt.h"
#include "state.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using StoreTest = EngineTest;

// Checks what opening a store leaves on disk, by driving an engine and reading the same SQLite
// file through a second handle. The two helpers turn the schema into sets of names, so the order
// of columns and indexes does not matter but a missing or extra name does. The fixture tests start
// with an engine already open on a new file and call reopen() to see what outlives it. The
// migration test stands apart: it writes an older file by hand before an engine first sees it.
std::set<std::string> columnsOf(sql::Db& db, const std::string& table) {
  // A table that does not exist yields no rows, so the set stays empty and the comparison with the
  // expected names fails.
  std::set<std::string> out;
  (void)db.query("SELECT name FROM pragma_table_info(?)", {table},
                 [&](const sql::Row& r) { out.insert(r.text(0)); });
  return out;
}

// The name filter leaves out the indexes SQLite creates by itself for primary keys, which are
// called sqlite_autoindex_ and so on.
std::set<std::string> indexesOf(sql::Db& db) {
  std::set<std::string> out;
  (void)db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'", {},
                 [&](const sql::Row& r) { out.insert(r.text(0)); });
  return out;
}

// The sets must match exactly, so a column or index added to the schema has to be added here too.
TEST_F(StoreTest, OpenCreatesTheFolderTheTablesAndADeviceId) {
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data"));
  EXPECT_EQ(columnsOf(raw(), "sync_records"),
            (std::set<std::string>{"model", "id", "data", "version", "updated_at", "deleted"}));
  EXPECT_EQ(columnsOf(raw(), "sync_outbox"),
            (std::set<std::string>{"id", "model", "entity_id", "op", "data", "version",
                                   "created_at", "has_conflict", "server_data", "server_version",
                                   "conflict_msg", "sent", "revision", "refused_msg"}));
  EXPECT_EQ(columnsOf(raw(), "sync_cursors"), (std::set<std::string>{"model", "value"}));
  EXPECT_EQ(columnsOf(raw(), "sync_settings"), (std::set<std::string>{"key", "value"}));
  EXPECT_EQ(
      columnsOf(raw(), "sync_commands"),
      (std::set<std::string>{"id", "seq", "method", "path", "body", "parent_id", "kind", "label",
                             "status", "error", "attempts", "result_id", "created_at", "done_at"}));
  EXPECT_EQ(indexesOf(raw()),
            (std::set<std::string>{"idx_outbox_entity", "idx_sync_commands_seq",
                                   "idx_sync_commands_parent_id", "idx_sync_commands_status"}));

  // A UUID in text form has 32 hex digits and 4 hyphens. Its version digit follows 8 digits, a
  // hyphen, 4 digits and another hyphen, which puts it at index 14; '7' is the time-ordered kind.
  std::string device = engine_->DeviceID();
  ASSERT_EQ(device.size(), 36u);
  EXPECT_EQ(device[14], '7');
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_settings WHERE key = 'device_id'").value,
            device);
}

TEST_F(StoreTest, DeviceIdSurvivesReopeningAndAnEmptyOneIsReplaced) {
  std::string first = engine_->DeviceID();
  reopen();
  EXPECT_EQ(engine_->DeviceID(), first);

  // An empty stored value must not pass for an id: the next open has to make a new one of full
  // length.
  exec("UPDATE sync_settings SET value = '' WHERE key = 'device_id'");
  reopen();
  EXPECT_NE(engine_->DeviceID(), first);
  EXPECT_EQ(engine_->DeviceID().size(), 36u);
}

TEST_F(StoreTest, OpenFailuresNameTheirStep) {
  // The temporary stream closes at the end of the statement, so the file is complete before Open
  // meets it where the data folder should be.
  std::ofstream(dir_ / "plain-file") << "x";
  auto noFolder = Engine::Open((dir_ / "plain-file" / "sync.db").string(), api(), nullptr);
  EXPECT_EQ(noFolder.err.message(),
            "creating data dir: mkdir " + (dir_ / "plain-file").string() + ": not a directory");

  std::filesystem::create_directories(dir_ / "a-folder");
  // Either step may be the one that reports the folder, so both prefixes are accepted.
  auto folderAsFile = Engine::Open((dir_ / "a-folder").string(), api(), nullptr);
  ASSERT_TRUE(folderAsFile.err);
  EXPECT_TRUE(folderAsFile.err.message().starts_with("opening local db: ") ||
              folderAsFile.err.message().starts_with("migrating local db: "))
      << folderAsFile.err.message();

  // SQLite reads the file header only when a statement first needs it, so the open itself succeeds
  // and the migration reports the error. The file needs content, because an empty one counts as a
  // new database.
  std::ofstream(dir_ / "garbage.db") << std::string(4096, 'g');
  auto garbage = Engine::Open((dir_ / "garbage.db").string(), api(), nullptr);
  EXPECT_EQ(garbage.err.message(), "migrating local db: file is not a database");
}

// Uses no fixture, since that would create the store with the current tables first.
TEST(StoreMigration, OlderTablesGetTheirMissingColumnsAndIndexesAndKeepTheirRows) {
  corb::testing::TempDir tmp("corb-migrate-");
  std::filesystem::path dir = tmp.path();
  std::string path = (dir / "sync.db").string();
  {
    // The block ends this handle's life before the engine opens the file.
    auto db = sql::Db::open(path).value;
    // The records table lacks updated_at and deleted, the outbox its last seven columns, and the
    // commands table nine. The cursors and settings tables are absent altogether.
    ASSERT_FALSE(db->script(
        "CREATE TABLE sync_records (model text, id text, data blob, version integer, "
        "PRIMARY KEY (model, id));"
        "INSERT INTO sync_records VALUES ('contacts', 'c1', '{\"id\":\"c1\"}', 4);"
        "CREATE TABLE sync_outbox (id integer PRIMARY KEY AUTOINCREMENT, model text, "
        "entity_id text, op text, data blob, version integer, created_at integer);"
        "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at) "
        "VALUES ('contacts', 'c1', 'create', '{\"id\":\"c1\"}', 0, 100);"
        "CREATE TABLE sync_commands (id text PRIMARY KEY, seq integer, method text, path text, "
        "status text);"
        "INSERT INTO sync_commands VALUES ('k1', 1, 'POST', '/invoices', 'pending');"));
  }
  // The checks that follow read only the local store, so the address needs no server behind it.
  auto opened = Engine::Open(path, "http://127.0.0.1:1/api", nullptr);
  ASSERT_TRUE(opened.ok()) << opened.err.message();
  auto engine = opened.value;

  auto list = engine->LocalList("contacts");
  ASSERT_EQ(list.value.size(), 1u);  // the added "deleted" column reads as not deleted
  auto pending = engine->GetPendingChanges().value;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].hasConflict);
  EXPECT_FALSE(pending[0].sent);
  EXPECT_EQ(pending[0].conflictMsg, "");
  EXPECT_EQ(pending[0].refusedMsg, "");  // the added column: not refused
  auto commands = engine->ListCommands().value;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].attempts, 0);
  EXPECT_EQ(engine->CommandCounts(), std::make_pair(int64_t(1), int64_t(0)));

  auto db = sql::Db::open(path).value;
  EXPECT_EQ(
      db->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_outbox_entity'").value, 1);
  EXPECT_EQ(columnsOf(*db, "sync_outbox").count("revision"), 1u);
  engine.reset();
  std::filesystem::remove_all(dir);
}

// "fresh" is new and keeps its 5, "zero" is new with 0 and gets the current time, and "old" is
// saved twice with 5, so the second save replaces that 5 with the current time.
TEST_F(StoreTest, TimestampRuleOverwriteTakesNowInsertKeepsTheGivenTime) {
  Error err = raw().withConn([](sql::Conn& c) -> Error {
    if (Error e = saveRecord(c, "items", "fresh", "{}", 1, 5, false)) return e;
    if (Error e = saveRecord(c, "items", "zero", "{}", 1, 0, false)) return e;
    if (Error e = saveRecord(c, "items", "old", "{}", 1, 5, false)) return e;
    return saveRecord(c, "items", "old", "{\"v\":2}", 2, 5, true);
  });
  ASSERT_FALSE(err) << err.message();
  // Read after the saves, so the clock may have moved on a little; the checks allow 2 seconds.
  int64_t now = nowUnix();
  EXPECT_EQ(record("items", "fresh")->updatedAt, 5);
  EXPECT_NEAR(double(record("items", "zero")->updatedAt), double(now), 2);
  auto old = record("items", "old");
  EXPECT_NEAR(double(old->updatedAt), double(now), 2);
  EXPECT_EQ(old->data, "{\"v\":2}");
  EXPECT_EQ(old->version, 2);
  EXPECT_TRUE(old->deleted);
}

TEST_F(StoreTest, SwitchesReadOnlyTheirExactValues) {
  EXPECT_FALSE(engine_->IsForceOffline());
  EXPECT_TRUE(engine_->IsAutoSyncEnabled());
  // Neither 'yes' nor an empty text is a value the switches know, so both stay at their defaults:
  // not forced offline, auto-sync on.
  exec("INSERT INTO sync_settings VALUES ('force_offline', 'yes'), ('auto_sync', '')");
  EXPECT_FALSE(engine_->IsForceOffline());
  EXPECT_TRUE(engine_->IsAutoSyncEnabled());

  ASSERT_FALSE(engine_->SetForceOffline(true));
  ASSERT_FALSE(engine_->SetAutoSync(false));
  EXPECT_TRUE(engine_->IsForceOffline());
  EXPECT_FALSE(engine_->IsAutoSyncEnabled());
  // The setters wrote over the odd values inserted above, and the second handle sees the result in
  // the file.
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_settings WHERE key = 'force_offline'").value,
            "1");
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_settings WHERE key = 'auto_sync'").value, "0");
}

// The books are private: the store and its journal are readable by their owner only, whatever
// the umask; a store made with wider permissions is narrowed when opened. The folder keeps the
// permissions it was made with.
TEST_F(StoreTest, TheStoreAndItsJournalAreReadableByTheirOwnerOnly) {
  // The mask drops the file type bits of st_mode and keeps the permissions with the setuid, setgid
  // and sticky bits.
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  // Under this umask a file created with the usual 0666 would end up 0644, so 0600 can only come
  // from the engine, while the folder gets 0777 less 022, or 0755. The umask belongs to the whole
  // process, so it is put back right after the open.
  mode_t before = ::umask(022);
  engine_.reset();
  // raw() must not be called before this point: it opens its handle on first use and keeps it, and
  // would go on reading the deleted file.
  std::filesystem::remove_all(dir_ / "data");
  openEngine();
  ::umask(before);
  EXPECT_EQ(modeOf(dbPath()), 0600u);
  EXPECT_EQ(modeOf((dir_ / "data").string()), 0755u);

  // In this journal mode the journal exists only while a write is under way, so its permissions
  // are checked inside the transaction, after the insert.
  Error err = raw().transaction([&](sql::Conn& c) -> Error {
    if (Error e = c.exec("INSERT INTO sync_settings (key, value) VALUES ('k', 'v')")) return e;
    EXPECT_EQ(modeOf(dbPath() + "-journal"), 0600u);
    return {};
  });
  ASSERT_FALSE(err) << err.message();

  ASSERT_EQ(::chmod(dbPath().c_str(), 0644), 0);
  reopen();
  EXPECT_EQ(modeOf(dbPath()), 0600u);
}

// The store is opened as it is, with SQLite's own rollback journal. A pulled page with its
// cursor and a command's outcome are still there when the program opens the store again.
TEST_F(StoreTest, PulledPagesAndCommandOutcomesSurviveAReopen) {
  // In "delete" mode SQLite removes the journal file at the end of each transaction.
  EXPECT_EQ(raw().queryText("PRAGMA journal_mode").value, "delete");
  server_->on("GET", "/api/sync/pull",
              Reply{.body = R"({"data":[{"id":"a","version":2}],"cursor":"c1","count":1})"});
  ASSERT_FALSE(engine_->Pull("items").err);
  ASSERT_FALSE(engine_->QueueCommands({CommandInput{.method = "POST", .path = "/invoices"}}).err);
  // The command's path is "/invoices"; the request arrives under "/api/v1".
  server_->on("POST", "/api/v1/invoices", Reply{.status = 201, .body = R"({"data":{"id":"x"}})"});
  ASSERT_EQ(engine_->FlushCommands().value.applied, 1);
  reopen();
  // The checks read the tables themselves, so a cursor held only in the engine's memory would not
  // satisfy them.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands WHERE status = 'done'"), 1);
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_cursors WHERE model = 'items'").value, "c1");
  ASSERT_TRUE(record("items", "a"));
  EXPECT_EQ(record("items", "a")->version, 2);
}

}  // namespace
}  // namespace corb::sync::testing
