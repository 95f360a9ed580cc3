/*
 * Turns a template's schedule into dates and its due dates into invoices. Dates are handled as day
 * numbers: occurrence computes the n-th date, and nextDate searches those for the first one after
 * the last run, within the end and count. runNext makes one invoice and advances the template's
 * run state in the caller's transaction, while runDue repeats it for each due template under the
 * write lock. The stored next_date links the two sides: it is recomputed after each run and each
 * client write, and the scheduler selects templates by it.
 */
#include "books/recurring.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "books/dates.h"
#include "books/documents.h"
#include "books/errors.h"
#include "books/money.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books::recurring {
namespace {

namespace chr = std::chrono;

constexpr size_t kMaxLines = 500;
// A pass makes at most this many invoices for one template, so a template whose start lies
// decades back cannot hold the write lock for long; the next pass goes on.
constexpr int kMaxRunsPerPass = 400;

chr::year_month_day civil(int64_t days) {
  return chr::year_month_day{chr::sys_days{chr::days{days}}};
}

int64_t daysOf(const chr::year_month_day& ymd) {
  return chr::sys_days{ymd}.time_since_epoch().count();
}

// The day `day` of a month, or the month's last day when it is shorter.
int64_t clampedDay(chr::year_month ym, unsigned day) {
  unsigned last = static_cast<unsigned>(chr::year_month_day_last{ym / chr::last}.day());
  return daysOf(ym / chr::day{std::min(day, last)});
}

// 1 Monday .. 7 Sunday; 1970-01-01 was a Thursday.
int64_t weekday(int64_t days) {
  // The remainder is made non-negative before the shift, so dates before 1970 work too. Day 0
  // gives (0 + 7 + 3) % 7 + 1 = 4, Thursday; day -1 gives (-1 + 7 + 3) % 7 + 1 = 3, Wednesday.
  return ((days % 7) + 7 + 3) % 7 + 1;
}

// A date member: nullopt when absent, null or "", else the date or a field problem.
std::optional<int64_t> dateField(const Json& d, const char* key, FieldErrors& errs) {
  const Json* m = member(d, key);
  if (!m || m->is_null() || (m->is_string() && m->get<std::string>().empty())) {
    return std::nullopt;
  }
  // A value that is not a string and a string that does not parse end the same way, as nullopt
  // with a problem recorded. A caller tells a bad date from an absent one by looking in errs.
  auto days = m->is_string() ? dates::parse(m->get<std::string>()) : std::nullopt;
  if (!days) errs.add(key, "Enter the date as YYYY-MM-DD.");
  return days;
}

// A whole-number member from lo to hi: nullopt when absent or null.
std::optional<int64_t> intField(const Json& d, const char* key, int64_t lo, int64_t hi,
                                const std::string& problem, FieldErrors& errs) {
  const Json* m = member(d, key);
  if (!m || m->is_null()) return std::nullopt;
  auto v = optInt(d, key);
  if (!v || *v < lo || *v > hi) {
    // A bad value also comes back as nullopt, so a caller's value_or default hides it; the
    // recorded problem is what stops the template.
    errs.add(key, problem);
    return std::nullopt;
  }
  return v;
}

// Collects problems instead of throwing, so checkTemplate can report them beside its own. After a
// problem the schedule holds defaults, and must not be used until errs.throwIfAny() has passed.
Schedule readScheduleInto(const Json& d, FieldErrors& errs) {
  Schedule s;
  std::string every = text(d, "frequency");
  if (every == "days") {
    s.every = Every::Days;
  } else if (every == "weeks") {
    s.every = Every::Weeks;
  } else if (every == "months") {
    s.every = Every::Months;
  } else if (every == "years") {
    s.every = Every::Years;
  } else {
    errs.add("frequency", "Choose days, weeks, months or years.");
  }
  s.interval =
      intField(d, "interval", 1, 1000, "Repeat every 1 to 1000 periods.", errs).value_or(1);
  // The meaning and range of day depend on the frequency: 8 is refused for weeks but accepted for
  // months. For days and years the member is not read, so a value left from an earlier choice does
  // no harm.
  if (s.every == Every::Weeks) {
    s.day = intField(d, "day", 0, 7, "Choose a weekday from 1 (Monday) to 7 (Sunday).", errs)
                .value_or(0);
  } else if (s.every == Every::Months) {
    s.day = intField(d, "day", 0, 31, "Choose a day of the month from 1 to 31.", errs).value_or(0);
  }
  auto start = dateField(d, "start_date", errs);
  // A malformed date has already been reported by dateField; this adds the "missing" problem only
  // when nothing was entered.
  if (!start && !errs.has("start_date")) errs.add("start_date", "Enter the first date.");
  s.start = start.value_or(0);
  s.end = dateField(d, "end_date", errs);
  if (start && s.end && *s.end < *start) {
    errs.add("end_date", "The end date cannot be before the start date.");
  }
  s.count = intField(d, "occurrences", 1, 100000, "Enter how many invoices, 1 or more.", errs);
  return s;
}

// Returns a reference into the template, so writing through it changes the template itself. A
// missing or non-object state is replaced by an empty object first.
Json& stateOf(Json& tmpl) {
  Json& st = tmpl[kStateKey];
  if (!st.is_object()) st = Json::object();
  return st;
}

std::optional<int64_t> stateDate(const Json& state, const char* key) {
  std::string t = text(state, key);
  return t.empty() ? std::nullopt : dates::parse(t);
}

void setNextDate(Json& tmpl, const Schedule& s) {
  Json& st = stateOf(tmpl);
  // The next date follows from the last scheduled run date and the number made, not from today, so
  // missed dates are still found. A finished schedule stores null, which the comparison in
  // runDue's query never matches.
  auto next =
      nextDate(s, stateDate(st, "last_run_date"), optInt(st, "invoices_created").value_or(0));
  st["next_date"] = next ? Json(dates::format(*next)) : Json();
}

// The invoice request body a template stands for.
Json invoiceBody(const Json& tmpl, const std::string& txnDate) {
  Json items = Json::array();
  if (const Json* lines = member(tmpl, "items"); lines && lines->is_array()) {
    for (const Json& line : *lines) {
      Json out = Json::object();
      // Only these members are copied from a line, and a missing one stays missing, so anything
      // else a client stored there does not reach the invoice.
      for (const char* key :
           {"item_id", "description", "quantity", "unit_price", "tax_rate_id", "account_id"}) {
        if (const Json* v = member(line, key)) out[key] = *v;
      }
      items.push_back(std::move(out));
    }
  }
  return {{"contact_id", tmpl.value("contact_id", Json())},
          {"currency", tmpl.value("currency", Json())},
          {"memo", tmpl.value("memo", Json())},
          {"txn_date", txnDate},
          {"items", std::move(items)}};
}

bool alreadyRan(sql::Conn& c, const std::string& templateId, const std::string& date) {
  bool found = false;
  check(c.query("SELECT 1 FROM recurring_runs WHERE template_id = ? AND run_date = ?",
                {templateId, date}, [&](const sql::Row&) { found = true; }));
  return found;
}

// Keeps the reason a run failed on the template, once (an unchanged reason writes nothing).
void noteFailure(sql::Db& db, std::mutex& writeMu, const std::string& id, const std::string& why) {
  // Takes the lock itself, so the caller must have released it. It runs in a new transaction
  // because the failed run's own was abandoned, and reads the template again because it may have
  // changed or gone since.
  std::lock_guard lock(writeMu);
  Error err = db.transaction([&](sql::Conn& c) -> Error {
    auto tmpl = store::live(c, kModel, id);
    if (!tmpl || text(stateOf(*tmpl), "last_error") == why) return {};
    stateOf(*tmpl)["last_error"] = why;
    store::refresh(c, kModel, *tmpl);
    return {};
  });
  // A failure to store the reason is only logged, so the pass can go on with the other templates.
  if (err) {
    std::fprintf(stderr, "%s recurring template %s: %s\n", localLogStamp(nowUnix()).c_str(),
                 id.c_str(), err.message().c_str());
  }
}

}  // namespace

Schedule readSchedule(const Json& tmpl) {
  FieldErrors errs;
  Schedule s = readScheduleInto(tmpl, errs);
  errs.throwIfAny();
  return s;
}

int64_t occurrence(const Schedule& s, int64_t n) {
  switch (s.every) {
    case Every::Days:
      return s.start + n * s.interval;
    case Every::Weeks: {
      int64_t wanted = s.day == 0 ? weekday(s.start) : s.day;
      // Moves forward 0 to 6 days to the wanted weekday. From Wednesday 2025-01-01 (3) to Monday
      // (1): (1 - 3) % 7 is -2, plus 7 is 5, giving 2025-01-06. Whole intervals are then counted
      // from that date.
      int64_t first = s.start + ((wanted - weekday(s.start)) % 7 + 7) % 7;
      return first + n * 7 * s.interval;
    }
    case Every::Months: {
      chr::year_month_day begin = civil(s.start);
      unsigned day = s.day == 0 ? static_cast<unsigned>(begin.day()) : static_cast<unsigned>(s.day);
      chr::year_month ym = begin.year() / begin.month();
      // Each date is clamped from the chosen day afresh, so the 31st stays the 31st after a
      // short month; a day already past in the start's month begins with the next month.
      int64_t skip = clampedDay(ym, day) < s.start ? 1 : 0;
      // The month is stepped first and the day fitted afterwards. From 2025-01-31 with day 31 and
      // interval 1, n = 1 gives 2025-02-28 and n = 2 gives 2025-03-31.
      return clampedDay(ym + chr::months{(n + skip) * s.interval}, day);
    }
    case Every::Years: {
      chr::year_month_day begin = civil(s.start);
      // Counting from the start's year keeps a leap day: from 2024-02-29 with interval 1, n = 1 is
      // clamped to 2025-02-28, while n = 4 lands on 2028-02-29 again.
      chr::year_month ym = (begin.year() + chr::years{n * s.interval}) / begin.month();
      return clampedDay(ym, static_cast<unsigned>(begin.day()));
    }
  }
  return s.start;
}

std::optional<int64_t> nextDate(const Schedule& s, std::optional<int64_t> after, int64_t made) {
  // The count is tested against invoices made, not against n, so dates passed over do not use it
  // up.
  if (s.count && made >= *s.count) return std::nullopt;
  // Dates only grow with n; a rough first guess saves walking from the start.
  int64_t n = 0;
  if (after && *after >= s.start) {
    // Each step is the longest its period can last, so the division does not overshoot, and one
    // more is taken off as a margin. Monthly from 2025-01-31, after 2025-03-31: 59 / 31 - 1 = 0,
    // and the walk passes January, February and March to stop at 2025-04-30.
    int64_t step = 1;
    switch (s.every) {
      case Every::Days:
        step = s.interval;
        break;
      case Every::Weeks:
        step = 7 * s.interval;
        break;
      case Every::Months:
        step = 31 * s.interval;
        break;
      case Every::Years:
        step = 366 * s.interval;
        break;
    }
    n = std::max<int64_t>(0, (*after - s.start) / step - 1);
  }
  while (after && occurrence(s, n) <= *after) ++n;
  int64_t date = occurrence(s, n);
  // The end date is inclusive: a date that falls on it still runs.
  if (s.end && date > *s.end) return std::nullopt;
  return date;
}

void checkTemplate(sql::Conn& c, const Json& d) {
  FieldErrors errs;
  auto requireText = [&](const char* key, size_t max, bool required) {
    const Json* m = member(d, key);
    if (!m || m->is_null()) {
      if (required) errs.add(key, "This field is required.");
      return;
    }
    if (!m->is_string()) return errs.add(key, "Enter text.");
    const std::string& s = m->get_ref<const std::string&>();
    if (required && s.find_first_not_of(" \t\r\n") == std::string::npos) {
      errs.add(key, "This field is required.");
    }
    if (s.size() > max) errs.add(key, "Use at most " + std::to_string(max) + " characters.");
  };
  // key finds the member while path names it in the error, so a line's fault is reported as, say,
  // "items.0.item_id". An empty reference counts as none, and one to a deleted record counts as
  // not existing.
  auto requireRef = [&](const Json& obj, const char* key, const std::string& path,
                        const char* model, const std::string& what) {
    const Json* m = member(obj, key);
    if (!m || m->is_null() || (m->is_string() && m->get<std::string>().empty())) return;
    if (!m->is_string() || !store::live(c, model, m->get<std::string>())) {
      errs.add(path, what + " does not exist.");
    }
  };

  requireText("name", 200, true);
  std::string contact = text(d, "contact_id");
  if (contact.empty()) {
    errs.add("contact_id", "Choose the customer.");
  } else {
    requireRef(d, "contact_id", "contact_id", "contacts", "The customer");
  }
  std::string currency = text(d, "currency");
  if (!money::isCurrency(currency)) errs.add("currency", "Enter a three-letter currency code.");
  requireText("memo", 4000, false);
  std::string mode = text(d, "mode");
  if (member(d, "mode") && !member(d, "mode")->is_null() && mode != "draft" && mode != "post") {
    errs.add("mode", "Choose draft or post.");
  }
  if (const Json* p = member(d, "paused"); p && !p->is_null() && !p->is_boolean()) {
    errs.add("paused", "Must be true or false.");
  }

  const Json* items = member(d, "items");
  if (!items || !items->is_array() || items->empty()) {
    errs.add("items", "Add at least one line.");
  } else if (items->size() > kMaxLines) {
    errs.add("items", "Use at most 500 lines.");
  } else {
    for (size_t i = 0; i < items->size(); ++i) {
      const Json& line = (*items)[i];
      std::string p = "items." + std::to_string(i) + ".";
      if (!line.is_object()) {
        errs.add("items." + std::to_string(i), "Each line must be an object.");
        continue;
      }
      auto qty = optInt(line, "quantity");
      if (!qty || *qty < 0 || *qty > 1000000000) {
        errs.add(p + "quantity", "Enter a whole quantity of 0 or more.");
      }
      std::string why;
      // The price is compared with the template's currency only when that is valid itself;
      // otherwise one bad currency would add a misleading problem to every line.
      auto price = money::read(line.value("unit_price", Json()), &why);
      if (!price) {
        errs.add(p + "unit_price", "The unit price " + why + ".");
      } else if (money::isCurrency(currency) && price->currency != currency) {
        errs.add(p + "unit_price", "The unit price must be in " + currency + ".");
      }
      if (const Json* desc = member(line, "description");
          desc && !desc->is_null() &&
          (!desc->is_string() || desc->get<std::string>().size() > 2000)) {
        errs.add(p + "description", "Enter a description of at most 2000 characters.");
      }
      requireRef(line, "item_id", p + "item_id", "items", "The item");
      requireRef(line, "tax_rate_id", p + "tax_rate_id", "tax_rates", "The tax rate");
      requireRef(line, "account_id", p + "account_id", "accounts", "The account");
    }
  }
  // The same reader serves runNext, so a schedule accepted here is read the same way when its
  // invoices are made.
  readScheduleInto(d, errs);
  errs.throwIfAny();
}

void keepRunState(Json& tmpl, const Json* before) {
  const Json* kept = before ? member(*before, kStateKey) : nullptr;
  // Whatever run state the client sent is overwritten, by the stored one or by an empty object.
  // The date is then worked out afresh: raising occurrences from 3 to 5 after three invoices gives
  // a finished template a next date again, if its end date allows.
  tmpl[kStateKey] = kept && kept->is_object() ? *kept : Json::object();
  setNextDate(tmpl, readSchedule(tmpl));
}

std::optional<Json> runNext(sql::Conn& c, const std::string& templateId, int64_t today, bool now,
                            const std::string& userId) {
  auto found = store::live(c, kModel, templateId);
  if (!found) notFound("Recurring invoice not found.");
  Json tmpl = std::move(*found);
  Schedule s = readSchedule(tmpl);
  // st refers into tmpl, so the changes made through it below are stored when tmpl is refreshed.
  Json& st = stateOf(tmpl);
  int64_t made = optInt(st, "invoices_created").value_or(0);
  auto due = nextDate(s, stateDate(st, "last_run_date"), made);
  // The scheduler treats a finished schedule as nothing to do, while a direct request gets a
  // conflict explaining why no invoice was made.
  if (!due) {
    if (!now) return std::nullopt;
    conflict("SCHEDULE_FINISHED", "This recurring invoice has no invoices left to create.");
  }
  if (!now && *due > today) return std::nullopt;
  std::string runDate = dates::format(*due);
  // The run of a date is recorded with its invoice; a state that lags behind the runs (it
  // cannot, short of a hand-edited database) must not make that date's invoice again.
  if (alreadyRan(c, templateId, runDate)) {
    conflict("ALREADY_RUN", "The invoice of " + runDate + " was already created.");
  }

  const DocKind& k = invoicesKind();
  // A late run keeps its scheduled date and an early one is dated today. The run is recorded under
  // runDate either way: due on the 10th but made on the 1st, the invoice says the 1st and the 10th
  // is used up.
  std::string txnDate = dates::format(std::min(*due, today));
  Json invoice = saveDraft(c, k, "", invoiceBody(tmpl, txnDate), userId);
  std::string invoiceId = invoice.value("id", std::string());
  // The link is added to the stored draft before posting, so the invoice is still a draft when it
  // is changed.
  Json stored = store::live(c, k.path, invoiceId).value_or(Json::object());
  stored["recurring_template_id"] = templateId;
  store::put(c, k.path, stored);
  if (text(tmpl, "mode") == "post") postDocument(c, k, invoiceId, userId);

  check(
      c.exec("INSERT INTO recurring_runs(template_id, run_date, invoice_id, created_at) "
             "VALUES(?,?,?,?)",
             {templateId, runDate, invoiceId, utcText(nowUnix())}));
  st["last_run_date"] = runDate;
  st["last_invoice_id"] = invoiceId;
  st["last_invoice_number"] = invoice.value("number", std::string());
  st["invoices_created"] = made + 1;
  // A successful run clears the reason left by an earlier failure.
  st["last_error"] = "";
  setNextDate(tmpl, s);
  // Stores the new state without raising the template's version, so a client's pending edit does
  // not meet a conflict because of a run.
  store::refresh(c, kModel, tmpl);
  return readDocument(c, k, invoiceId);
}

int runDue(sql::Db& db, std::mutex& writeMu, int64_t today) {
  // The ids are collected before any invoice is made, so the query is finished before the runs
  // start changing the records it selects from.
  std::vector<std::string> ids;
  check(
      db.query("SELECT id FROM records WHERE model = ? AND deleted = 0 AND "
               "COALESCE(json_extract(data, '$.paused'), 0) = 0 AND "
               "json_extract(data, '$.run_state.next_date') <= ? ORDER BY created_at, id",
               {std::string(kModel), dates::format(today)},
               [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
  int made = 0;
  for (const auto& id : ids) {
    try {
      for (int i = 0; i < kMaxRunsPerPass; ++i) {
        bool ran = false;
        // The lock is taken afresh for each invoice and released between them, which lets other
        // writers in during a long catch-up. It is also free again before the handlers below call
        // noteFailure.
        std::lock_guard lock(writeMu);
        check(db.transaction([&](sql::Conn& c) -> Error {
          ran = runNext(c, id, today, false, "").has_value();
          return {};
        }));
        if (!ran) break;
        ++made;
      }
    } catch (const DomainError& e) {
      // A failure ends this template's turn only. Invoices it made earlier in the pass stay, each
      // having its own transaction, and the next template follows.
      noteFailure(db, writeMu, id, e.message);
    } catch (const std::exception& e) {
      noteFailure(db, writeMu, id, e.what());
    }
  }
  return made;
}

}  // namespace corb::server::books::recurring
