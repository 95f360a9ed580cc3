// File backups: settings, consistent copies while writes continue, restores at the next start,
// the schedule with catch-up and retention, and backup names that cannot leave the folder.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "books/dates.h"
#include "corb/timefmt.h"
#include "testing/server_fixture.h"

namespace fs = std::filesystem;

namespace corb::server::testing {
namespace {

// The tests act through the HTTP routes as a client would, and use count() to look into the
// database files themselves.
class Backup : public ServerTest {
 protected:
  // The one retry after a failed scheduled backup follows at once, so the test of a failing run
  // does not have to wait.
  void adjust(Settings& s) override { s.backupRetrySeconds = 0; }
  Json overview(const std::string& token) { return get("/api/v1/local-backups", token).data(); }
  // Keeps the order of the overview; the tests rely on the first entry being the newest.
  static std::vector<Json> ofKind(const Json& ov, const std::string& kind) {
    std::vector<Json> out;
    for (const auto& b : ov["backups"])
      if (b["kind"] == kind) out.push_back(b);
    return out;
  }
  static bool notified(const Json& notes, const std::string& title) {
    for (const auto& n : notes)
      if (n["title"] == title) return true;
    return false;
  }
  // One number from a database file opened read-only.
  static int64_t count(const std::string& file, const std::string& sqlText) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened, the query is wrong or there is no row, so a broken
    // file is not mistaken for a count of 0.
    int64_t out = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sqlText.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        out = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    // Needed even after a failed open, since SQLite usually hands out a handle then too; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return out;
  }
  // Two items on purpose: each invoice then has exactly two invoice_lines records, which the copy
  // test uses to find half-written ones.
  Json invoiceBody(const std::string& customer) {
    return {{"contact_id", customer},
            {"txn_date", dates::today()},
            {"currency", "UGX"},
            {"items",
             {{{"description", "Chairs"},
               {"quantity", 2},
               {"unit_price", {{"amount", 5000}, {"currency", "UGX"}}}},
              {{"description", "Delivery"},
               {"quantity", 1},
               {"unit_price", {{"amount", 700}, {"currency", "UGX"}}}}}}};
  }
};

// Goes from the defaults through refused values to a saved folder, a backup in it, and back to the
// default folder.
TEST_F(Backup, SettingsAreCheckedAndTheOverviewTellsTheState) {
  std::string owner = setupCompany();
  Json ov = overview(owner);
  EXPECT_TRUE(ov["supported"].get<bool>());
  EXPECT_EQ(ov["reason"], "");
  EXPECT_EQ(ov["dir"], dataDir + "/backups");
  EXPECT_EQ(ov["database_file"], dataDir + "/books.db");
  EXPECT_FALSE(ov["restore_staged"].get<bool>());
  // Compared as a whole object, so an added or missing key fails as well as a changed default.
  EXPECT_EQ(ov["settings"], Json({{"enabled", true},
                                  {"dir", ""},
                                  {"every_hours", 24},
                                  {"keep", 14},
                                  {"last_status", "never"},
                                  {"last_attempt_at", nullptr},
                                  {"last_error", ""}}));
  EXPECT_EQ(ov["backups"], Json::array());

  struct Bad {
    Json body;
    std::string field;
  };
  // Each body breaks one rule: a relative path, a path that is a file, numbers just outside 1 to
  // 365, a number sent as text, a zero interval and a text for a switch.
  for (const auto& b : std::vector<Bad>{{{{"dir", "relative/folder"}}, "dir"},
                                        {{{"dir", dataDir + "/books.db"}}, "dir"},
                                        {{{"keep", 0}}, "keep"},
                                        {{{"keep", 366}}, "keep"},
                                        {{{"keep", "14"}}, "keep"},
                                        {{{"every_hours", 0}}, "every_hours"},
                                        {{{"enabled", "yes"}}, "enabled"}}) {
    auto r = put("/api/v1/local-backups/settings", b.body, owner);
    EXPECT_EQ(r.status, 422) << b.body.dump();
    // The problem must be filed under the field's own name, so that a form can show it in the
    // right place.
    EXPECT_TRUE(r.json["error"]["details"].contains(b.field)) << r.body;
  }
  // This folder does not exist yet; saving the settings has to create it.
  std::string elsewhere = dataDir + "/elsewhere";
  auto saved =
      put("/api/v1/local-backups/settings",
          {{"enabled", true}, {"dir", elsewhere + "/"}, {"every_hours", 36}, {"keep", 3}}, owner);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Sent with a trailing slash and stored without it.
  EXPECT_EQ(saved.data()["settings"]["dir"], elsewhere);
  EXPECT_EQ(saved.data()["settings"]["every_hours"], 36);

  auto made = post("/api/v1/local-backups", nullptr, owner);
  ASSERT_EQ(made.status, 201) << made.body;
  std::string name = made.data()["name"];
  // Looks on the disk, since the answer alone would not show which folder was used.
  EXPECT_TRUE(fs::is_regular_file(elsewhere + "/" + name));
  ov = overview(owner);
  ASSERT_EQ(ov["backups"].size(), 1u);
  EXPECT_EQ(ov["backups"][0]["name"], name);
  EXPECT_EQ(ov["backups"][0]["kind"], "manual");
  EXPECT_EQ(ov["backups"][0]["size"], fs::file_size(elsewhere + "/" + name));
  EXPECT_TRUE(parseRfc3339(ov["backups"][0]["created_at"].get<std::string>()).has_value());

  // Only "dir" is sent, so the other settings stay; the copy in the earlier folder remains there
  // but is no longer listed.
  ASSERT_EQ(put("/api/v1/local-backups/settings", {{"dir", ""}}, owner).status, 200);
  EXPECT_EQ(overview(owner)["backups"].size(), 0u);  // the default folder is listed again
  // Setup may log actions of its own, so only the presence of these two is checked, not the whole
  // list.
  std::set<std::string> actions;
  for (const auto& e : Json(get("/api/v1/user-activity", owner).data()))
    actions.insert(e["action"]);
  EXPECT_TRUE(actions.count("backups.settings"));
  EXPECT_TRUE(actions.count("backups.create"));
}

// A second thread keeps adding invoices during the copy, which must still show one moment of the
// books. The same copy is then staged, cancelled, staged again and restored by a restart.
TEST_F(Backup, ACopyTakenWhileWritesContinueIsWholeAndIsRestoredAtTheNextStart) {
  std::string owner = setupCompany();
  std::string customer = create(owner, "contacts", {{"name", "Acme"}, {"kind", "customer"}});
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    // The thread has its own connection, so its requests do not mix with those of the main thread.
    httplib::Client c("127.0.0.1", port);
    httplib::Headers auth = {{"Authorization", "Bearer " + owner}};
    std::string body = dumpJson(invoiceBody(customer));
    while (!stop) {
      auto r = c.Post("/api/v1/invoices", auth, body, "application/json");
      // Only confirmed invoices count; a refused or lost request leaves the number alone.
      if (r && r->status == 201) ++written;
    }
  });
  while (written < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // At least 20 invoices are confirmed before the copy starts, which gives the lower bound checked
  // below.
  auto made = post("/api/v1/local-backups", nullptr, owner);
  // Read once the backup has answered. The 20 invoices awaited next are therefore missing from the
  // copy: if this reads 26, at least 46 are written in the end and the copy holds between 20 and
  // 45.
  int atBackup = written;
  while (written < atBackup + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  writer.join();
  // Checked only after the join: a failed ASSERT leaves the function, and destroying a thread that
  // is still joinable ends the whole program.
  ASSERT_EQ(made.status, 201) << made.body;
  std::string name = made.data()["name"];
  std::string file = dataDir + "/backups/" + name;

  // The copy is the books at one moment: every draft with both its lines.
  int64_t inCopy = count(file, "SELECT count(*) FROM records WHERE model = 'invoices'");
  EXPECT_GE(inCopy, 20);
  EXPECT_LT(inCopy, written.load());
  EXPECT_EQ(count(file, "SELECT count(*) FROM records WHERE model = 'invoice_lines'"), 2 * inCopy);
  // The total alone could hide an invoice with one line beside another with three, so each invoice
  // is checked by itself.
  EXPECT_EQ(count(file,
                  "SELECT count(*) FROM records i WHERE i.model = 'invoices' AND (SELECT count(*) "
                  "FROM records l WHERE l.model = 'invoice_lines' AND l.parent_id = i.id) <> 2"),
            0);
  // The highest record number and the stored counter must match, which fails if the two tables
  // were copied at different moments.
  EXPECT_EQ(count(file,
                  "SELECT (SELECT max(seq) FROM records) = (SELECT value FROM meta WHERE "
                  "key = 'change_seq')"),
            1);

  auto staged = post("/api/v1/local-backups/" + name + "/restore", nullptr, owner);
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_FALSE(staged.json.value("message", "").empty());
  EXPECT_EQ(
      staged.data()["pre_restore"].get<std::string>().find("pre-restore") != std::string::npos,
      true);
  Json ov = overview(owner);
  EXPECT_TRUE(ov["restore_staged"].get<bool>());
  EXPECT_EQ(ofKind(ov, "pre-restore").size(), 1u);
  // One restore can wait at a time, and the backup it waits for cannot be deleted.
  EXPECT_EQ(post("/api/v1/local-backups/" + name + "/restore", nullptr, owner).status, 409);
  EXPECT_EQ(del("/api/v1/local-backups/" + name, owner).status, 409);
  auto cancelled = del("/api/v1/local-backups/restore", owner);
  EXPECT_EQ(cancelled.data()["cancelled"], true);
  EXPECT_FALSE(overview(owner)["restore_staged"].get<bool>());
  // Cancelling frees the backup to be staged again; this second staging makes a second pre-restore
  // copy.
  ASSERT_EQ(post("/api/v1/local-backups/" + name + "/restore", nullptr, owner).status, 200);
  // Entered after the restore was staged: kept in the copy made when the restore is applied.
  ASSERT_EQ(post("/api/v1/invoices", invoiceBody(customer), owner).status, 201);
  // The writer's invoices plus the one just entered by hand.
  int total = written + 1;

  restart();
  std::string again = login("owner@example.com", "correct horse battery");
  // Invoices entered after the copy are gone from the live books.
  EXPECT_EQ(get("/api/v1/invoices?page_size=1", again).json["meta"]["total"], inCopy);
  ov = overview(again);
  EXPECT_FALSE(ov["restore_staged"].get<bool>());
  auto copies = ofKind(ov, "pre-restore");
  ASSERT_EQ(copies.size(), 3u);  // two stagings and the start that applied the restore
  // Only the copy made at the start can hold the invoice entered after staging, so its full count
  // shows that the replaced books were kept.
  std::string newest = dataDir + "/backups/" + copies[0]["name"].get<std::string>();
  EXPECT_EQ(count(newest, "SELECT count(*) FROM records WHERE model = 'invoices'"), total);
  EXPECT_TRUE(notified(get("/api/v1/notifications", again).data(), "Restore finished"));
}

// Moves the server's clock by hand, so hours of schedule pass in moments. Covers regular runs, a
// run missed while the server was off, and a folder that cannot be written.
TEST_F(Backup, ScheduledBackupsCatchUpAfterDowntimeAndKeepTheLatest) {
  std::string owner = setupCompany();
  // Scheduled runs are started by hand below; the server's own minute check stays out of it.
  app->scheduler().stop();
  ASSERT_EQ(put("/api/v1/local-backups/settings", {{"every_hours", 1}, {"keep", 3}}, owner).status,
            200);
  // A manual copy neither counts against "keep" nor stands in for a scheduled one.
  ASSERT_EQ(post("/api/v1/local-backups", nullptr, owner).status, 201);
  EXPECT_FALSE(app->backups().startScheduledIfDue().has_value());  // the first is an hour away
  for (int i = 0; i < 5; ++i) {
    app->clock().advance(3600);
    auto run = app->backups().startScheduledIfDue();
    ASSERT_TRUE(run.has_value()) << i;
    // Waits for the job and would rethrow its error; only then is the state on disk settled for
    // the next check.
    run->get();
    EXPECT_FALSE(app->backups().startScheduledIfDue().has_value());
  }
  Json ov = overview(owner);
  auto scheduled = ofKind(ov, "scheduled");
  // Five runs with "keep" at 3: the two oldest are deleted.
  ASSERT_EQ(scheduled.size(), 3u);
  EXPECT_EQ(ofKind(ov, "manual").size(), 1u);  // never deleted by retention
  auto newestAt = *parseRfc3339(scheduled[0]["created_at"].get<std::string>());
  // A few seconds are allowed because real time passes on top of the moved clock.
  EXPECT_NEAR(newestAt, app->clock().now(), 5);
  // Three hourly copies span two hours, 7200 seconds, so those left are the latest three and not
  // just any three.
  EXPECT_NEAR(*parseRfc3339(scheduled[2]["created_at"].get<std::string>()), newestAt - 7200, 5);
  EXPECT_EQ(ov["settings"]["last_status"], "ok");

  // The server was off for two hours: at its start the missed backup is taken.
  restart(app->clock().now() - nowUnix() + 2 * 3600);
  // A new server's clock starts without an offset, so the restart was given the old one, 5 hours,
  // plus 2 more: 18000 + 7200 = 25200 seconds.
  std::string again = login("owner@example.com", "correct horse battery");
  // The missed backup runs in the background after the start, so it is polled for: 500 tries of 20
  // ms, about 10 seconds at most.
  for (int i = 0; i < 500; ++i) {
    scheduled = ofKind(overview(again), "scheduled");
    if (*parseRfc3339(scheduled[0]["created_at"].get<std::string>()) > newestAt) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // More than an hour after the last one: the copy bears the time it was really taken, not that of
  // the first missed slot.
  EXPECT_GT(*parseRfc3339(scheduled[0]["created_at"].get<std::string>()), newestAt + 3600);
  app->scheduler().stop();  // waits for that run to finish, retention included
  EXPECT_EQ(ofKind(overview(again), "scheduled").size(), 3u);

  // A folder that went away: the attempt and its retry fail, and the operators are told.
  std::string usb = dataDir + "/usb";
  // Saving creates the folder and tests it, so it has to be spoiled afterwards; a path that is
  // already a file would be refused here.
  ASSERT_EQ(put("/api/v1/local-backups/settings", {{"dir", usb}}, again).status, 200);
  fs::remove_all(usb);
  std::ofstream(usb) << "not a folder";
  app->clock().advance(3600);
  auto run = app->backups().startScheduledIfDue();
  ASSERT_TRUE(run.has_value());
  // The job's error reaches the caller through the future.
  EXPECT_THROW(run->get(), std::exception);
  ov = overview(again);
  EXPECT_EQ(ov["settings"]["last_status"], "failed");
  EXPECT_FALSE(ov["settings"]["last_error"].get<std::string>().empty());
  EXPECT_FALSE(ov["settings"]["last_attempt_at"].is_null());
  auto jobs = get("/api/v1/admin/jobs/stats", again).data();
  // The attempt and its retry belong to one job, so a single failure is counted.
  EXPECT_EQ(jobs["by_kind"]["backup"]["failed"], 1);
  EXPECT_TRUE(notified(get("/api/v1/notifications", again).data(), "Scheduled backup failed"));
  // A failed attempt also moves the next due time on; otherwise a broken folder would be tried at
  // every check.
  EXPECT_FALSE(app->backups().startScheduledIfDue().has_value());  // the next try is in an hour
}

// Tries names that point elsewhere, a link, a file that is no database and a staged backup that
// disappears.
TEST_F(Backup, NamesCannotLeaveTheFolder) {
  std::string owner = setupCompany();
  std::string name = post("/api/v1/local-backups", nullptr, owner).data()["name"];
  std::string folder = dataDir + "/backups";
  auto copy = get("/api/v1/local-backups/" + name + "/download", owner);
  ASSERT_EQ(copy.status, 200);
  std::ifstream in(folder + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  EXPECT_EQ(copy.body, bytes);
  EXPECT_NE(copy.header("Content-Disposition").find(name), std::string::npos);

  // A well-formed name, so only the check for a regular file can turn this link away.
  std::string linked = "corbellane-20200101-000000-manual.db";
  fs::create_symlink(dataDir + "/books.db", folder + "/" + linked);
  // The names cover encoded slashes and dots, a file that is no backup, a real name with a path or
  // extra parts added, and a date that is too short.
  for (const std::string& bad :
       {std::string("..%2Fbooks.db"), std::string("%2E%2E"), std::string("books.db"),
        name + "%2F..%2F..%2Fbooks.db", std::string("corbellane-2020-manual.db"), linked,
        "." + name + ".partial"}) {
    EXPECT_EQ(get("/api/v1/local-backups/" + bad + "/download", owner).status, 404) << bad;
    EXPECT_EQ(del("/api/v1/local-backups/" + bad, owner).status, 404) << bad;
    EXPECT_EQ(post("/api/v1/local-backups/" + bad + "/restore", nullptr, owner).status, 404) << bad;
  }
  // The deletes above, the one through the link included, must not have reached the books.
  EXPECT_TRUE(fs::exists(dataDir + "/books.db"));

  // Name and file type are in order here, so this gets past the lookup and must fail on its
  // content: 422, not 404.
  std::string junk = "corbellane-20200102-000000-manual.db";
  std::ofstream(folder + "/" + junk) << "not a database";
  auto unusable = post("/api/v1/local-backups/" + junk + "/restore", nullptr, owner);
  EXPECT_EQ(unusable.status, 422);
  EXPECT_EQ(unusable.json["error"]["code"], "BACKUP_UNUSABLE");

  // A staged backup that disappears before the start: the books stay as they are.
  ASSERT_EQ(post("/api/v1/local-backups/" + name + "/restore", nullptr, owner).status, 200);
  // Entered after staging, so it would be missing if the books had been replaced after all.
  std::string contact = create(owner, "contacts", {{"name", "Kept"}, {"kind", "customer"}});
  // Removed directly from the disk, because the route refuses to delete a staged backup.
  fs::remove(folder + "/" + name);
  restart();
  std::string again = login("owner@example.com", "correct horse battery");
  // The failed restore is cleared as well, so it does not come up again at the next start.
  EXPECT_FALSE(overview(again)["restore_staged"].get<bool>());
  EXPECT_EQ(
      count(dataDir + "/books.db",
            "SELECT count(*) FROM records WHERE model = 'contacts' AND id = '" + contact + "'"),
      1);
  EXPECT_TRUE(notified(get("/api/v1/notifications", again).data(), "Restore failed"));

  // A file that cannot be restored can still be deleted, since deleting does not look at its
  // content.
  ASSERT_EQ(del("/api/v1/local-backups/" + junk, again).status, 200);
  EXPECT_EQ(del("/api/v1/local-backups/" + junk, again).status, 404);
}

// Every regular file under a folder, by its path inside it, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
  // Keyed by the path inside the folder, so trees under different roots can be compared directly.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Steps with an error code instead of throwing; a folder that is missing gives an empty map.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[fs::relative(it->path(), dir).string()] = ss.str();
  }
  return out;
}

// Starts a second server on a folder that holds only the backup and a marker, then compares it
// with the first one, which is still running.
TEST_F(Backup, ABackupHoldsTheUploadsAndKeyAndARestoreIntoAnEmptyFolderBringsThemBack) {
  std::string owner = setupCompany();
  for (const auto& [content, fileName] : std::vector<std::pair<std::string, std::string>>{
           {"name,amount\nKato,5\n", "a.csv"}, {"%PDF-1.4 receipt", "receipt.pdf"}}) {
    httplib::MultipartFormDataItems items = {{"file", content, fileName, ""}};
    auto up = client->Post("/api/v1/uploads",
                           httplib::Headers{{"Authorization", "Bearer " + owner}}, items);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 201) << up->body;
  }
  auto made = post("/api/v1/local-backups", nullptr, owner);
  ASSERT_EQ(made.status, 201) << made.body;
  std::string name = made.data()["name"];

  // A new machine: an empty data folder with only the backup file and the restore order.
  std::string fresh = dataDir + "-restored";
  fs::create_directories(fresh + "/backups");
  fs::copy_file(dataDir + "/backups/" + name, fresh + "/backups/" + name);
  {
    // The inner block closes the file, so its content is on the disk before the new server looks
    // for it.
    std::ofstream marker(fresh + "/restore.json");
    marker << dumpJson(Json{{"name", name}, {"path", fresh + "/backups/" + name}});
  }
  // Everything but the data folder is the same as for the first server.
  Settings s = settings;
  s.dataDir = fresh;
  auto restored = App::create(s);
  ASSERT_TRUE(restored.ok()) << restored.err.message();

  struct Case {
    std::string what;
    std::string dir;
  };
  for (const auto& c : std::vector<Case>{{"uploads", "/uploads"}, {"server key", ""}}) {
    SCOPED_TRACE(c.what);
    auto before = filesUnder(dataDir + c.dir);
    auto after = filesUnder(fresh + c.dir);
    // With "" the whole data folder is read, but only the key is compared: the books and the
    // backups differ between the two servers.
    if (c.dir.empty()) {
      EXPECT_EQ(after["server.key"], before["server.key"]);
      continue;
    }
    // Makes sure the uploads were found at all; two empty maps would be equal too.
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(after, before);
  }
  // Compares the keys the servers actually use, not just the files.
  EXPECT_EQ(restored.value->serverKey(), app->serverKey());
  EXPECT_EQ(count(fresh + "/books.db", "SELECT count(*) FROM uploads"), 2);
  EXPECT_EQ(
      count(fresh + "/books.db", "SELECT count(*) FROM sqlite_master WHERE name = 'backup_files'"),
      0);
  // The second server has to be shut down before its folder is deleted from under it.
  restored.value.reset();
  std::error_code ec;
  fs::remove_all(fresh, ec);
}

}  // namespace
}  // namespace corb::server::testing
