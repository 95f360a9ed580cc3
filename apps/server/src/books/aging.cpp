// Aged receivables and payables: what each contact owes or is owed on a day, by how long
// it is overdue.
#include <algorithm>
#include <map>

#include "books/dates.h"
#include "books/reporting.h"
#include "db/check.h"

namespace corb::server::books::reporting {
namespace {

// Deleted contacts are not filtered out, so documents that outlive their contact still show its
// name.
std::map<std::string, std::string> contactNames(sql::Conn& c) {
  std::map<std::string, std::string> out;
  check(c.query("SELECT id, json_extract(data, '$.name') FROM records WHERE model = 'contacts'", {},
                [&](const sql::Row& r) { out[r.text(0)] = r.text(1); }));
  return out;
}

}  // namespace

// Works in three passes: sum what payments had settled per document, collect what is left of each
// document and of each payment by contact, then sort and total the contacts. One function serves
// both sides; `receivables` picks the document model, the allocation type and the payment kind.
Json aging(sql::Conn& c, const ReportParams& p, bool receivables) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  // The dereference relies on requireDate having returned a date that parses.
  int64_t asOfDays = *dates::parse(asOf);
  std::string model = receivables ? "invoices" : "bills";
  std::string docType = receivables ? "invoice" : "bill";
  // Payments in effect on the as-of date: posted then and not voided by then.
  std::map<std::string, int64_t> paidBy;
  // A void counts only from its own date: a payment of 2024-04-10 voided on 2024-05-05 still
  // reduces its invoice in an aging as of 2024-04-30, but not in one as of 2024-05-05. Several
  // allocations to one document add up.
  check(c.query(
      "SELECT json_extract(a.data, '$.document_id'), json_extract(a.data, '$.amount.amount') "
      "FROM records a JOIN records p ON p.model = 'payments' AND p.id = a.parent_id "
      "AND p.deleted = 0 WHERE a.model = 'payment_allocations' AND a.deleted = 0 "
      "AND json_extract(a.data, '$.document_type') = ? "
      "AND json_extract(p.data, '$.txn_date') <= ? AND (json_extract(p.data, '$.status') = "
      "'posted' OR (json_extract(p.data, '$.status') = 'void' AND "
      "json_extract(p.data, '$.void_date') > ?))",
      {docType, asOf, asOf}, [&](const sql::Row& r) { paidBy[r.text(0)] += r.i64(1); }));
  auto names = contactNames(c);
  struct Doc {
    std::string id, number, due;
    int64_t days, outstanding;
    std::string type;  // the document's kind: invoice, bill, or payment (an unapplied credit)
  };
  std::map<std::string, std::vector<Doc>> byContact;
  // Documents follow the same void rule as payments, so an aging for a past day doesn't change
  // when something is voided later.
  check(c.query(
      "SELECT id, json_extract(data, '$.number'), json_extract(data, '$.contact_id'), "
      "json_extract(data, '$.txn_date'), json_extract(data, '$.due_date'), "
      "json_extract(data, '$.total.amount') FROM records WHERE model = ? AND deleted = 0 "
      "AND json_extract(data, '$.currency') = ? AND json_extract(data, '$.txn_date') <= ? "
      "AND (json_extract(data, '$.status') = 'posted' OR (json_extract(data, '$.status') = "
      "'void' AND json_extract(data, '$.void_date') > ?))",
      {model, cur, asOf, asOf}, [&](const sql::Row& r) {
        int64_t outstanding = r.i64(5) - (paidBy.count(r.text(0)) ? paidBy[r.text(0)] : 0);
        // Only an exact zero is dropped; a document with more allocated than its total stays, with
        // a negative amount.
        if (outstanding == 0) return;
        // A document without a due date ages from its transaction date.
        std::string due = r.text(4).empty() ? r.text(3) : r.text(4);
        auto dueDays = dates::parse(due);
        // Days are negative before the due date: due 2024-05-10 and asked as of 2024-04-30 gives
        // -10, which bucketOf files under Current.
        byContact[r.text(2)].push_back({r.text(0), r.text(1), due.substr(0, 10),
                                        dueDays ? asOfDays - *dueDays : 0, outstanding, docType});
      }));
  // Payments not (fully) applied to a document are credits of their contact: the payment took
  // the whole amount off the control account, so without them the aging would not agree with
  // Accounts Receivable or Payable.
  check(c.query(
      "SELECT p.id, json_extract(p.data, '$.number'), json_extract(p.data, '$.contact_id'), "
      "json_extract(p.data, '$.txn_date'), json_extract(p.data, '$.amount.amount') - "
      "COALESCE((SELECT SUM(json_extract(a.data, '$.amount.amount')) FROM records a "
      "WHERE a.model = 'payment_allocations' AND a.deleted = 0 AND a.parent_id = p.id), 0) "
      "FROM records p WHERE p.model = 'payments' AND p.deleted = 0 "
      "AND json_extract(p.data, '$.kind') = ? AND json_extract(p.data, '$.currency') = ? "
      "AND json_extract(p.data, '$.txn_date') <= ? AND (json_extract(p.data, '$.status') = "
      "'posted' OR (json_extract(p.data, '$.status') = 'void' AND "
      "json_extract(p.data, '$.void_date') > ?))",
      {receivables ? "received" : "made", cur, asOf, asOf}, [&](const sql::Row& r) {
        int64_t unapplied = r.i64(4);
        // A fully allocated payment leaves no credit to show.
        if (unapplied <= 0) return;
        // Credits go in negative and with zero days, so they always lower the Current bucket
        // whatever the age of the payment. A payment of 500 with 300 allocated adds a row of -200.
        byContact[r.text(2)].push_back(
            {r.text(0), r.text(1), r.text(3).substr(0, 10), 0, -unapplied, "payment"});
      }));
  // The index must line up with the five labels in the answer and with the size of the bucket
  // vectors. Upper bounds are inclusive: 30 days overdue gives 1, and 31 gives 2.
  auto bucketOf = [](int64_t days) {
    if (days <= 0) return 0;
    if (days <= 30) return 1;
    if (days <= 60) return 2;
    if (days <= 90) return 3;
    return 4;
  };
  // byContact is keyed by id, so a separate list is needed to order the rows by name. The id
  // settles equal names, and contacts without a name come first.
  std::vector<std::pair<std::string, std::string>> order;  // (name, contact id)
  for (const auto& [contactId, docs] : byContact) {
    order.emplace_back(names.count(contactId) ? names[contactId] : "", contactId);
  }
  std::sort(order.begin(), order.end());
  Json rows = Json::array();
  std::vector<int64_t> totals(5, 0);
  int64_t grand = 0;
  for (const auto& [name, contactId] : order) {
    auto docs = byContact[contactId];
    // Oldest due date first, with the document number deciding ties.
    std::sort(docs.begin(), docs.end(), [](const Doc& a, const Doc& b) {
      return a.due != b.due ? a.due < b.due : a.number < b.number;
    });
    std::vector<int64_t> buckets(5, 0);
    int64_t total = 0;
    Json list = Json::array();
    for (const auto& d : docs) {
      buckets[bucketOf(d.days)] += d.outstanding;
      total += d.outstanding;
      list.push_back({{"id", d.id},
                      {"type", d.type},
                      {"number", d.number},
                      {"due_date", d.due},
                      {"days_overdue", d.days},
                      {"outstanding", d.outstanding}});
    }
    // Each document falls in exactly one bucket, so the five totals add up to the grand total.
    for (int i = 0; i < 5; ++i) totals[i] += buckets[i];
    grand += total;
    rows.push_back({{"contact_id", contactId},
                    {"name", name},
                    {"buckets", buckets},
                    {"total", total},
                    {"documents", list}});
  }
  return {{"kind", receivables ? "receivables" : "payables"},
          {"currency", cur},
          {"as_of", asOf},
          {"labels", {"Current", "1-30 days", "31-60 days", "61-90 days", "Over 90 days"}},
          {"rows", rows},
          {"buckets", totals},
          {"total", grand}};
}

}  // namespace corb::server::books::reporting
