// Recurring invoice templates: the schedule a template follows, the checks its synchronised
// record must pass, and the making of each invoice it is due to create.
//
// A template is an ordinary synchronised record (so it can be prepared offline); the server
// alone creates invoices from it. What the server has done so far lives in the record's
// `run_state` member, which clients never write: next_date, last_run_date, last_invoice_id,
// last_invoice_number, invoices_created and last_error.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books::recurring {

inline constexpr const char* kModel = "recurring_invoices";
inline constexpr const char* kStateKey = "run_state";

enum class Every { Days, Weeks, Months, Years };

// Dates are days since 1970-01-01.
struct Schedule {
  Every every = Every::Months;
  int64_t interval = 1;  // every N days, weeks, months or years
  // Weeks: the weekday (1 Monday .. 7 Sunday); months: the day of the month (1 .. 31, clamped
  // to the month's last day). 0: the start date's own weekday or day.
  int64_t day = 0;
  int64_t start = 0;
  std::optional<int64_t> end;    // no invoice after this date
  std::optional<int64_t> count;  // at most this many invoices in all
};

// The schedule of a template record; throws a VALIDATION_ERROR naming the field at fault.
Schedule readSchedule(const Json& tmpl);

// The n-th date (from 0) of the schedule, ignoring its end and count.
int64_t occurrence(const Schedule& s, int64_t n);

// The first date of the schedule after `after` (every date when none), for a template that has
// made `made` invoices; nullopt when the end date or the count is reached.
std::optional<int64_t> nextDate(const Schedule& s, std::optional<int64_t> after, int64_t made);

// Every rule a template record must keep (customer, currency, lines, schedule); throws a
// VALIDATION_ERROR with the problems keyed by field.
void checkTemplate(sql::Conn& c, const Json& tmpl);

// For a template written by a client: carries over the server's run state (clients never set
// it) and works out the next date under the template's schedule as it now stands, so an edit
// changes only invoices still to come.
void keepRunState(Json& tmpl, const Json* before);

// Makes the invoice of the template's next run inside the caller's transaction: numbered like
// any invoice, linked back through `recurring_template_id`, posted when the template says so,
// and recorded as a run of that date in the same transaction, so a date never runs twice.
// When `now` is false only a run dated on or before `today` is made (nullopt otherwise); when
// true the next run is made at once, dated today if its date is still to come.
std::optional<Json> runNext(sql::Conn& c, const std::string& templateId, int64_t today, bool now,
                            const std::string& userId);

// The scheduler's pass: every template that is not paused makes each run due by `today`,
// including runs missed while the server was down, one transaction per invoice. A template that
// fails keeps the reason in its run state and is tried again at the next pass. Answers how many
// invoices were made.
int runDue(sql::Db& db, std::mutex& writeMu, int64_t today);

}  // namespace corb::server::books::recurring
