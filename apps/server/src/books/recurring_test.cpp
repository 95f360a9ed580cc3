// Recurring invoice templates: the schedule's dates, the template's rules, and the scheduler's
// invoices (draft or posted, paused, end and count, catch-up after the server was down, made
// exactly once across restarts), and "create now".
#include <map>

#include "books/dates.h"
#include "books/recurring.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/store.h"
#include "demo/seed.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

namespace rec = books::recurring;

// Unwraps the parse result without a check, so callers must pass a real date; the literals in the
// tables below are such dates.
int64_t day(const std::string& date) {
  return *dates::parse(date);
}

// Calls occurrence directly on hand-built schedules, so neither template checks nor the database
// play a part. The cases centre on where dates shift: weekday alignment, short months, leap years
// and the turn of a year.
TEST(RecurringSchedule, DatesFollowTheScheduleAndClampToTheMonthEnd) {
  struct Case {
    const char* what;
    rec::Every every;
    int64_t interval;
    // 0 takes the weekday or day of the month from the start date; for days and years the value
    // has no effect.
    int64_t onDay;
    const char* start;
    // Counted from 0, so the fourth date of a ten-day schedule is n = 3: 30 days after 2025-01-01,
    // which is 2025-01-31.
    int64_t n;
    const char* date;
  };
  using E = rec::Every;
  // The cases in pairs show that a clamp does not carry over. Quarterly from 2025-11-30 gives
  // 2026-02-28 and then 2026-05-30, because each date starts again from the 30th rather than from
  // the one before.
  const std::vector<Case> cases = {
      {"days, first", E::Days, 10, 0, "2025-01-01", 0, "2025-01-01"},
      {"days, fourth", E::Days, 10, 0, "2025-01-01", 3, "2025-01-31"},
      {"weeks on the start's weekday", E::Weeks, 1, 0, "2025-01-01", 1, "2025-01-08"},
      {"fortnightly on Monday from a Wednesday", E::Weeks, 2, 1, "2025-01-01", 0, "2025-01-06"},
      {"fortnightly on Monday, second", E::Weeks, 2, 1, "2025-01-01", 1, "2025-01-20"},
      {"weekly on Sunday", E::Weeks, 1, 7, "2025-01-01", 0, "2025-01-05"},
      {"the 31st in February", E::Months, 1, 31, "2025-01-31", 1, "2025-02-28"},
      {"the 31st comes back in March", E::Months, 1, 31, "2025-01-31", 2, "2025-03-31"},
      {"the 31st in a leap February", E::Months, 1, 31, "2024-01-31", 1, "2024-02-29"},
      {"a day already past starts next month", E::Months, 1, 15, "2025-01-20", 0, "2025-02-15"},
      {"the 31st chosen in February", E::Months, 1, 31, "2025-02-10", 0, "2025-02-28"},
      {"quarterly from the 30th", E::Months, 3, 0, "2025-11-30", 1, "2026-02-28"},
      {"quarterly keeps the 30th", E::Months, 3, 0, "2025-11-30", 2, "2026-05-30"},
      {"monthly across a year", E::Months, 1, 5, "2025-12-01", 1, "2026-01-05"},
      {"yearly from a leap day", E::Years, 1, 0, "2024-02-29", 1, "2025-02-28"},
      {"yearly back on the leap day", E::Years, 1, 0, "2024-02-29", 4, "2028-02-29"},
      {"every two years", E::Years, 2, 0, "2025-06-01", 1, "2027-06-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The values follow the member order of Schedule: frequency, interval, day, start, end, count.
    // End and count stay empty, as occurrence ignores both.
    rec::Schedule s{c.every, c.interval, c.onDay, day(c.start), std::nullopt, std::nullopt};
    EXPECT_EQ(dates::format(rec::occurrence(s, c.n)), c.date);
  }
}

// Checks the two limits separately: the end is compared with the candidate date, the count with
// the number of invoices made.
TEST(RecurringSchedule, NextDateStopsAtTheEndAndTheCount) {
  rec::Schedule s{rec::Every::Months, 1, 31, day("2025-01-31"), std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    std::optional<int64_t> end;
    std::optional<int64_t> count;
    // after and made are passed separately because nextDate does not derive one from the other;
    // each case gives a pair that a real template would hold.
    std::optional<int64_t> after;
    int64_t made;
    const char* next;  // "" when finished
  };
  // The end cases sit on either side of the boundary: with 2025-02-28 next, an end on the 28th
  // still allows it and one on the 27th does not. Likewise two invoices made finish a count of 2
  // but not of 3.
  const std::vector<Case> cases = {
      {"first run", {}, {}, {}, 0, "2025-01-31"},
      {"after a run", {}, {}, day("2025-01-31"), 1, "2025-02-28"},
      {"after a run made early", {}, {}, day("2025-02-28"), 2, "2025-03-31"},
      {"an end on the next date still runs",
       day("2025-02-28"),
       {},
       day("2025-01-31"),
       1,
       "2025-02-28"},
      {"past the end", day("2025-02-27"), {}, day("2025-01-31"), 1, ""},
      {"count reached", {}, 2, day("2025-02-28"), 2, ""},
      {"count not reached", {}, 3, day("2025-02-28"), 2, "2025-03-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a copy, so one case's limits do not leak into the next.
    rec::Schedule t = s;
    t.end = c.end;
    t.count = c.count;
    auto next = rec::nextDate(t, c.after, c.made);
    EXPECT_EQ(next ? dates::format(*next) : "", c.next);
  }
}

// The default currency is the one templ uses, so a test names another only to provoke a mismatch.
Json money(int64_t amount, const std::string& currency = "UGX") {
  return {{"amount", amount}, {"currency", currency}};
}

// Gives each test a company with one customer and one tax rate, the records a valid template
// refers to, and helpers that look at results in the store as well as through requests.
class Recurring : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The token must come first, since creating the customer needs it.
    token = setupCompany();
    customer = create(token, "contacts", {{"name", "Retainer Client"}, {"kind", "customer"}});
    vat = taxRateId();
  }
  // Whole days since 1970 by the app's clock, the same unit the schedule uses. Reading that clock
  // keeps the tests' dates in step when restart moves it forward.
  int64_t today() { return app->clock().now() / 86400; }
  std::string date(int64_t offset) { return dates::format(today() + offset); }
  // A valid template that tests alter one member at a time. Its single line of 500000 comes to
  // 590000 with tax, the total later tests expect.
  Json templ(const std::string& frequency, const std::string& start) {
    return {{"name", "Monthly retainer"},
            {"contact_id", customer},
            {"currency", "UGX"},
            {"memo", "Retainer"},
            {"items",
             {{{"description", "Bookkeeping"},
               {"quantity", 1},
               {"unit_price", money(500000)},
               {"tax_rate_id", vat}}}},
            {"frequency", frequency},
            {"interval", 1},
            {"start_date", start},
            {"mode", "draft"}};
  }
  // Reads the record straight from the store, so a test sees the run state as the server keeps it.
  // A missing or deleted template gives null.
  Json stored(const std::string& id) {
    Json out;
    check(app->db().withConn([&](sql::Conn& c) {
      out = store::live(c, rec::kModel, id).value_or(Json());
      return Error{};
    }));
    return out;
  }
  // The scheduler's pass, run here so the test knows when it is over.
  int runDue() { return rec::runDue(app->db(), app->writeMu(), today()); }
  // The template's invoices as (number, status, txn_date), oldest first.
  std::vector<std::tuple<std::string, std::string, std::string>> invoicesOf(const std::string& id) {
    // The order is by invoice number compared as text, so "oldest first" relies on later numbers
    // sorting after earlier ones.
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    check(app->db().query(
        "SELECT json_extract(data, '$.number'), json_extract(data, '$.status'), "
        "json_extract(data, '$.txn_date') FROM records WHERE model = 'invoices' AND deleted = 0 "
        "AND json_extract(data, '$.recurring_template_id') = ? ORDER BY json_extract(data, "
        "'$.number')",
        {id}, [&](const sql::Row& r) { out.emplace_back(r.text(0), r.text(1), r.text(2)); }));
    return out;
  }
  std::string token, customer, vat;
};

// Each case spoils one member of an otherwise valid template, so the message that comes back can
// only belong to that member.
TEST_F(Recurring, BadTemplatesAreRefusedWithTheFieldAtFault) {
  struct Case {
    const char* what;
    const char* key;
    Json value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no customer", "contact_id", "", "Choose the customer."},
      {"unknown customer", "contact_id", "nobody", "The customer does not exist."},
      {"no name", "name", " ", "This field is required."},
      {"bad currency", "currency", "usd", "Enter a three-letter currency code."},
      {"no lines", "items", Json::array(), "Add at least one line."},
      {"price in another currency", "items",
       Json::array({{{"quantity", 1}, {"unit_price", money(5, "USD")}}}),
       "The unit price must be in UGX."},
      {"negative quantity", "items", Json::array({{{"quantity", -1}, {"unit_price", money(5)}}}),
       "Enter a whole quantity of 0 or more."},
      {"unknown frequency", "frequency", "fortnights", "Choose days, weeks, months or years."},
      {"interval 0", "interval", 0, "Repeat every 1 to 1000 periods."},
      {"day 32 of a month", "day", 32, "Choose a day of the month from 1 to 31."},
      {"no start", "start_date", "", "Enter the first date."},
      {"start not a date", "start_date", "2025-02-30", "Enter the date as YYYY-MM-DD."},
      {"end before start", "end_date", "2024-12-31",
       "The end date cannot be before the start date."},
      {"no invoices at all", "occurrences", 0, "Enter how many invoices, 1 or more."},
      {"unknown mode", "mode", "maybe", "Choose draft or post."},
      {"paused not a flag", "paused", "yes", "Must be true or false."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixed start date gives the cases their boundaries: 2024-12-31 is one day before it, and
    // the monthly frequency makes 31 the highest day.
    Json data = templ("months", "2025-01-01");
    data[c.key] = c.value;
    auto results = push(token, {{"op", "create"},
                                {"model", rec::kModel},
                                {"id", ids::New()},
                                {"version", 0},
                                {"data", data}});
    // The default is true so that an answer lacking "ok" fails the test instead of passing as a
    // refusal.
    EXPECT_FALSE(results[0].value("ok", true));
    EXPECT_EQ(results[0].value("code", ""), "VALIDATION_ERROR");
    EXPECT_EQ(results[0].value("message", ""), c.message);
  }
  // The weekday limit needs a weekly template, because 8 is a valid day for the monthly one used
  // above.
  auto weekly = templ("weeks", "2025-01-01");
  weekly["day"] = 8;
  auto results = push(token, {{"op", "create"},
                              {"model", rec::kModel},
                              {"id", ids::New()},
                              {"version", 0},
                              {"data", weekly}});
  EXPECT_EQ(results[0].value("message", ""), "Choose a weekday from 1 (Monday) to 7 (Sunday).");
}

// A new template has no stored state to keep, so the pushed one is dropped whole: next_date is
// worked out from the start date, and the count of 99 disappears rather than being reset to 0.
TEST_F(Recurring, ClientsCannotWriteTheRunState) {
  Json data = templ("months", date(5));
  // If it were believed, this date would make the template due at once, and the count would make
  // it look long in use.
  data["run_state"] = {{"next_date", "2000-01-01"}, {"invoices_created", 99}};
  std::string id = create(token, rec::kModel, data);
  Json t = stored(id);
  EXPECT_EQ(t["run_state"]["next_date"], date(5));
  EXPECT_FALSE(t["run_state"].contains("invoices_created"));
}

TEST_F(Recurring, DueRunsBecomeDraftsOrPostedInvoicesPerTemplate) {
  auto draftData = templ("months", date(0));
  std::string draft = create(token, rec::kModel, draftData);
  auto postData = templ("months", date(0));
  postData["mode"] = "post";
  std::string posted = create(token, rec::kModel, postData);
  // Starting tomorrow, this template lies just past the boundary: a run is due on its date, not
  // the day before.
  auto laterData = templ("months", date(1));
  std::string later = create(token, rec::kModel, laterData);

  runDue();
  auto drafts = invoicesOf(draft);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(std::get<1>(drafts[0]), "draft");
  EXPECT_EQ(std::get<2>(drafts[0]), date(0));
  auto posts = invoicesOf(posted);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(std::get<1>(posts[0]), "posted");
  // Drafts and posted invoices draw on the same numbering, so two templates run in one pass must
  // not share a number.
  EXPECT_NE(std::get<0>(drafts[0]), std::get<0>(posts[0]));
  EXPECT_TRUE(invoicesOf(later).empty());

  // The invoice reads like any other and names its template; the template names its invoice.
  Json t = stored(draft);
  auto inv = get("/api/v1/invoices/" + t["run_state"]["last_invoice_id"].get<std::string>(), token);
  ASSERT_EQ(inv.status, 200) << inv.body;
  EXPECT_EQ(inv.data()["recurring_template_id"], draft);
  EXPECT_EQ(inv.data()["number"], std::get<0>(drafts[0]));
  // One line of 500000 plus 90000 tax.
  EXPECT_EQ(inv.data()["total"]["amount"], 590000);
  EXPECT_EQ(t["run_state"]["last_invoice_number"], std::get<0>(drafts[0]));
  EXPECT_EQ(t["run_state"]["invoices_created"], 1);
  EXPECT_NE(t["run_state"]["next_date"], date(0));
}

TEST_F(Recurring, PausedEndAndCountLimitTheRuns) {
  // Daily from four days ago, so five dates, today's included, are due once the pause is lifted.
  auto pausedData = templ("days", date(-4));
  pausedData["paused"] = true;
  std::string paused = create(token, rec::kModel, pausedData);
  // Ten dates are due by today, from nine days ago to today, but the count stops the pass after
  // three.
  auto countData = templ("days", date(-9));
  countData["occurrences"] = 3;
  std::string counted = create(token, rec::kModel, countData);
  auto endData = templ("days", date(-9));
  // The end date counts, so the days from -9 to -5 give five invoices.
  endData["end_date"] = date(-5);
  std::string ended = create(token, rec::kModel, endData);

  runDue();
  EXPECT_TRUE(invoicesOf(paused).empty());
  EXPECT_EQ(invoicesOf(counted).size(), 3u);
  // A null next date is what keeps a finished template out of later passes.
  EXPECT_TRUE(stored(counted)["run_state"]["next_date"].is_null());
  EXPECT_EQ(invoicesOf(ended).size(), 5u);
  EXPECT_TRUE(stored(ended)["run_state"]["next_date"].is_null());

  // Resuming catches up every day missed while paused, each once.
  Json t = stored(paused);
  // The whole record is sent back because an update is built from the pushed fields. It carries
  // the run state along, which the server replaces with its own.
  Json resumed = t;
  resumed["paused"] = false;
  auto results = push(token, {{"op", "update"},
                              {"model", rec::kModel},
                              {"id", paused},
                              {"version", t["version"]},
                              {"data", resumed}});
  ASSERT_TRUE(results[0].value("ok", false)) << results.dump();
  // The first pass makes all five missed invoices; the second must find nothing left to do.
  runDue();
  runDue();
  auto made = invoicesOf(paused);
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(std::get<2>(made.front()), date(-4));
  EXPECT_EQ(std::get<2>(made.back()), date(0));
}

// Runs passes repeatedly, with and without a restart between them, and expects each scheduled date
// to yield one invoice however often it is looked at.
TEST_F(Recurring, MissedRunsAreCaughtUpExactlyOnceAcrossRestarts) {
  std::string id = create(token, rec::kModel, templ("months", date(0)));
  runDue();
  runDue();
  ASSERT_EQ(invoicesOf(id).size(), 1u);

  // Down for 95 days: three monthly dates were missed. The start-up pass and later passes
  // together make each of them once.
  restart(95 * 86400);
  runDue();
  runDue();
  // Three months last at most 92 days and four at least 120, so 95 days contain exactly three more
  // dates; with the first invoice that makes four.
  EXPECT_EQ(invoicesOf(id).size(), 4u);
  // The same offset brings no new date within reach, so this restart only tests that the recorded
  // runs survive and are not repeated.
  restart(95 * 86400);
  runDue();
  auto made = invoicesOf(id);
  ASSERT_EQ(made.size(), 4u);
  // Counting distinct dates in the run table, beside the invoices themselves, would reveal two
  // invoices made for one date.
  int64_t runs = check(app->db().queryInt(
      "SELECT count(DISTINCT run_date) FROM recurring_runs WHERE template_id = ?", {id}));
  EXPECT_EQ(runs, 4);
  // The dates must strictly rise: a caught-up invoice carries the date it was due, not the day the
  // server came back.
  for (size_t i = 1; i < made.size(); ++i) {
    EXPECT_LT(std::get<2>(made[i - 1]), std::get<2>(made[i]));
  }
  EXPECT_EQ(stored(id)["run_state"]["invoices_created"], 4);
}

TEST_F(Recurring, CreateNowMakesTheNextRunAndEditsChangeOnlyLaterInvoices) {
  // Ten days ahead, so the scheduler would not make this run yet and only the direct request can.
  std::string start = date(10);
  std::string id = create(token, rec::kModel, templ("months", start));
  int64_t version = stored(id)["version"].get<int64_t>();

  auto now = post("/api/v1/recurring-invoices/" + id + "/create-now", Json::object(), token);
  ASSERT_EQ(now.status, 201) << now.body;
  EXPECT_EQ(now.data()["recurring_template_id"], id);
  // The invoice is dated today, while the run recorded below keeps the scheduled start date.
  EXPECT_EQ(now.data()["txn_date"], date(0));
  EXPECT_EQ(now.data()["status"], "draft");
  std::string first = now.data()["id"];
  Json t = stored(id);
  EXPECT_EQ(t["run_state"]["last_run_date"], start);
  EXPECT_EQ(t["run_state"]["last_invoice_id"], first);
  // The scheduled date was used up by the early invoice; nothing more is due.
  restart(11 * 86400);
  // Eleven days on, the start date has passed, but the following date is a month after it and
  // still ahead. A second invoice here would mean the early run had not used up its date.
  runDue();
  EXPECT_EQ(invoicesOf(id).size(), 1u);

  // A client's edit made before it saw the run is no conflict: the run kept the version.
  EXPECT_EQ(stored(id)["version"], version);
  // Built afresh without any run state, as by a client that never saw the run, and pushed with the
  // version read before it.
  Json edited = templ("months", start);
  edited["items"][0]["unit_price"] = money(700000);
  auto results = push(token, {{"op", "update"},
                              {"model", rec::kModel},
                              {"id", id},
                              {"version", version},
                              {"data", edited}});
  ASSERT_TRUE(results[0].value("ok", false)) << results.dump();
  auto second = post("/api/v1/recurring-invoices/" + id + "/create-now", Json::object(), token);
  ASSERT_EQ(second.status, 201) << second.body;
  // The new price of 700000 plus 126000 tax. The run state survived the edit, so this is the
  // second date's invoice and not the first again.
  EXPECT_EQ(second.data()["total"]["amount"], 826000);
  auto old = get("/api/v1/invoices/" + first, token);
  // The first invoice keeps the old price because it holds its own copy of the lines from when it
  // was made.
  EXPECT_EQ(old.data()["total"]["amount"], 590000);
  EXPECT_EQ(stored(id)["run_state"]["invoices_created"], 2);
}

TEST_F(Recurring, CreateNowIsRefusedWhenItCannotRun) {
  auto onceData = templ("months", date(0));
  // A single allowed invoice, so the first request below finishes the schedule and the second must
  // be refused.
  onceData["occurrences"] = 1;
  std::string once = create(token, rec::kModel, onceData);
  auto postData = templ("months", date(0));
  postData["mode"] = "post";
  std::string posting = create(token, rec::kModel, postData);

  std::string path = "/api/v1/recurring-invoices/";
  EXPECT_EQ(post(path + once + "/create-now", Json::object(), token).status, 201);
  auto finished = post(path + once + "/create-now", Json::object(), token);
  EXPECT_EQ(finished.status, 409);
  EXPECT_EQ(finished.message(), "This recurring invoice has no invoices left to create.");
  EXPECT_EQ(post(path + "missing/create-now", Json::object(), token).status, 404);
  // The template is finished by now, yet the answer is 403 and not 409: the role is checked before
  // the schedule is looked at.
  EXPECT_EQ(post(path + once + "/create-now", Json::object(), userWithRole("VIEWER")).status, 403);
  // A clerk may make drafts but not post them.
  EXPECT_EQ(post(path + posting + "/create-now", Json::object(), userWithRole("CLERK")).status,
            403);
  // A refused request must leave nothing behind, not even an unposted draft.
  EXPECT_TRUE(invoicesOf(posting).empty());
}

// Kept apart from the fixture above because the demo seed supplies its own company and user.
class RecurringDemo : public ServerTest {};

TEST_F(RecurringDemo, TheDemoCompanyHasAMonthlyAndAQuarterlyTemplateReadyToRun) {
  auto seeded = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
  ASSERT_TRUE(seeded.ok()) << seeded.err.message();
  std::string token = login("owner@demo.corbellane.test", "demo password 1");
  auto pulled = get("/api/sync/pull?model=recurring_invoices", token);
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  std::map<std::string, Json> byName;
  // Keyed by name, so the checks do not depend on the order in which the pull lists the templates.
  for (const auto& t : pulled.json["data"]) byName[t["name"].get<std::string>()] = t;
  // This must stop the test before the lookups below, since indexing the map with an absent name
  // would add an empty entry instead of failing.
  ASSERT_EQ(byName.size(), 2u);
  const Json& monthly = byName["Monthly bookkeeping retainer"];
  const Json& quarterly = byName["Quarterly equipment service"];
  EXPECT_EQ(monthly["interval"], 1);
  EXPECT_EQ(monthly["mode"], "draft");
  // A quarter is expressed as an interval of 3.
  EXPECT_EQ(quarterly["interval"], 3);
  EXPECT_EQ(quarterly["mode"], "post");
  // Neither is due yet; both know their next date.
  int64_t today = app->clock().now() / 86400;
  for (const Json* t : {&monthly, &quarterly}) {
    auto next = dates::parse(t->at("run_state").value("next_date", ""));
    ASSERT_TRUE(next);
    // Strictly later than today, because a template dated today would already be due at the first
    // pass.
    EXPECT_GT(*next, today);
  }
  // Although the monthly template is not due yet, a direct request makes its next invoice, as a
  // draft according to its mode.
  auto made = post("/api/v1/recurring-invoices/" + monthly["id"].get<std::string>() + "/create-now",
                   Json::object(), token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.data()["status"], "draft");
  EXPECT_EQ(made.data()["recurring_template_id"], monthly["id"]);
}

}  // namespace
}  // namespace corb::server::testing
