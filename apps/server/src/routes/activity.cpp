// The activity log as the activity screen and the dashboard read it, with 24-hour figures, and
// each user's choice of dashboard widgets.
#include <map>

#include "books/dates.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Answers one page of the log, newest first, with the total number of matches for the pager.
void listActivity(Ctx& ctx) {
  ctx.require("audit.view");
  Paging paging = ctx.paging(50);
  std::string severity = ctx.query("severity");
  if (!severity.empty() && severity != "info" && severity != "warn" && severity != "critical") {
    badRequest("severity must be info, warn or critical.");
  }
  std::string userId = ctx.query("user_id");
  // Lowercased to match lower() in the query: "Login" becomes "%login%" and is looked for in the
  // summary and the action together.
  std::string q = toLowerAscii(trimSpace(ctx.query("q")));
  std::string like = "%" + q + "%";
  // Each filter is bound twice: once to test for an empty value, which switches the filter off,
  // and once to compare. The bound values must keep this order in both queries below.
  std::string where =
      "(? = '' OR severity = ?) AND (? = '' OR user_id = ?) AND (? = '' OR lower(summary || ' ' "
      "|| action) LIKE ?)";
  Json data = Json::array();
  int64_t total = 0;
  check(ctx.db.withConn([&](sql::Conn& c) {
    check(c.query(
        "SELECT id, severity, summary, action, ip_address, user_id, entity_type, entity_id, "
        "created_at FROM audit_log WHERE " +
            where + " ORDER BY id DESC LIMIT ? OFFSET ?",
        {severity, severity, userId, userId, q, like, paging.pageSize, paging.offset()},
        [&](const sql::Row& r) {
          Json e = Json::object();
          // The indexes follow the column order of the SELECT, so the two must change together.
          e["id"] = r.i64(0);
          e["severity"] = r.text(1);
          e["summary"] = r.text(2);
          e["action"] = r.text(3);
          // Without an address the key is left out, not sent empty.
          if (!r.text(4).empty()) e["ip_address"] = r.text(4);
          e["user_id"] = r.text(5);
          e["entity_type"] = r.text(6);
          e["entity_id"] = r.text(7);
          e["created_at"] = r.text(8);
          data.push_back(std::move(e));
        }));
    // The same conditions without LIMIT, so the total covers all pages.
    check(c.query("SELECT count(*) FROM audit_log WHERE " + where,
                  {severity, severity, userId, userId, q, like},
                  [&](const sql::Row& r) { total = r.i64(0); }));
    return Error{};
  }));
  ctx.okList(std::move(data), total, paging);
}

// Two different windows: the severity figures and the total cover the last 24 hours, while by_day
// covers calendar days. The total therefore need not match the last day's count.
void activityStats(Ctx& ctx) {
  ctx.require("audit.view");
  int64_t now = ctx.clock.now();
  // Starts at zero because GROUP BY returns no row for a severity without events.
  Json out = {{"info", 0}, {"warn", 0}, {"critical", 0}, {"total", 0}};
  int64_t total = 0;
  // Events per day over the last seven days (UTC dates), oldest first, for the activity chart.
  std::string today = dates::format(now / 86400);
  // Six days back plus today makes seven: for 2025-03-10 the first day is 2025-03-04.
  std::string first = dates::addDays(today, -6);
  Json days = Json::array();
  std::map<std::string, int64_t> perDay;
  check(ctx.db.withConn([&](sql::Conn& c) {
    check(c.query("SELECT severity, count(*) FROM audit_log WHERE created_at > ? GROUP BY severity",
                  {utcText(now - 86400)}, [&](const sql::Row& r) {
                    std::string sev = r.text(0);
                    if (out.contains(sev)) out[sev] = r.i64(1);
                    // Added for each row, so a severity without a key of its own still counts in
                    // the total.
                    total += r.i64(1);
                  }));
    // Dates are compared as text. A bare date sorts before any longer timestamp that starts with
    // it, so the whole first day is included.
    check(c.query(
        "SELECT substr(created_at, 1, 10) AS day, count(*) FROM audit_log WHERE created_at >= ? "
        "GROUP BY day",
        {first}, [&](const sql::Row& r) { perDay[r.text(0)] = r.i64(1); }));
    return Error{};
  }));
  out["total"] = total;
  for (int i = 0; i < 7; ++i) {
    std::string day = dates::addDays(first, i);
    // Days without events are missing from the query result and are filled in with 0, so the chart
    // gets seven entries.
    days.push_back({{"date", day}, {"count", perDay.count(day) ? perDay[day] : 0}});
  }
  out["by_day"] = days;
  ctx.ok(out);
}

// Reads the caller's own row. A user who has saved nothing gets an empty object and a null
// updated_at.
void readLayout(Ctx& ctx) {
  Json out = {{"widgets", Json::object()}, {"updated_at", nullptr}};
  check(ctx.db.query("SELECT widgets, updated_at FROM dashboard_layouts WHERE user_id = ?",
                     {ctx.me().userId}, [&](const sql::Row& r) {
                       // Stored text that does not parse to an object is answered as no widgets,
                       // so the dashboard still gets the shape it expects.
                       auto w = parseJson(r.view(0));
                       out["widgets"] = w && w->is_object() ? *w : Json::object();
                       out["updated_at"] = r.text(1);
                     }));
  ctx.ok(out);
}

// Replaces the caller's whole choice; widgets absent from the request are not kept from the
// earlier one.
void saveLayout(Ctx& ctx) {
  const Json* widgets = member(ctx.body(), "widgets");
  FieldErrors errs;
  if (!widgets || !widgets->is_object()) {
    errs.add("widgets", "Send the widgets as an object of names and true or false.");
  } else if (widgets->size() > 200) {
    errs.add("widgets", "Send at most 200 widgets.");
  } else {
    for (auto it = widgets->begin(); it != widgets->end(); ++it) {
      if (it.key().empty() || it.key().size() > 100 || !it.value().is_boolean()) {
        errs.add("widgets", "Each widget needs a name of 1 to 100 characters and true or false.");
        // One message covers all bad entries, so the first one ends the check.
        break;
      }
    }
  }
  // Past this point widgets is known to be a non-null object, which the write below relies on.
  errs.throwIfAny();
  std::string now = utcText(ctx.clock.now());
  // The upsert keeps one row per user and needs user_id to be unique in the table. The answer
  // carries the same timestamp as the row.
  ctx.write([&](sql::Conn& c) {
    check(
        c.exec("INSERT INTO dashboard_layouts(user_id, widgets, updated_at) VALUES(?,?,?) "
               "ON CONFLICT(user_id) DO UPDATE SET widgets = excluded.widgets, updated_at = "
               "excluded.updated_at",
               {ctx.me().userId, dumpJson(*widgets), now}));
    ctx.ok({{"widgets", *widgets}, {"updated_at", now}});
  });
  ctx.audit("dashboard.layout", "Dashboard widgets chosen", "info", "users", ctx.me().userId);
}

}  // namespace

void registerActivityRoutes(Router& r) {
  r.add("GET", "/api/v1/user-activity", listActivity);
  r.add("GET", "/api/v1/user-activity/stats", activityStats);
  r.add("GET", "/api/v1/dashboard-layout", readLayout);
  r.add("PUT", "/api/v1/dashboard-layout", saveLayout);
}

}  // namespace corb::server
