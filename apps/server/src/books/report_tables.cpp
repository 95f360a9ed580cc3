// Reports laid out as tables for files (spreadsheet, PDF).
#include "books/reports.h"

namespace corb::server::books {
namespace {

Cell txt(std::string s) {
  return Cell{std::move(s), false, 0};
}
// Anything that is not a number counts as 0, and the cell stays an amount, so totals and balances
// show a zero instead of a gap.
Cell amt(const Json& v) {
  return Cell{"", true, v.is_number() ? v.get<int64_t>() : 0};
}
// A zero becomes an empty text cell. A bank row with debit 500000 and credit 0 thus shows one
// figure and leaves the other side blank.
Cell blankZero(const Json& v) {
  int64_t n = v.is_number() ? v.get<int64_t>() : 0;
  return n == 0 ? txt("") : Cell{"", true, n};
}

// Adds a bold heading, one indented row per line and a bold total, each two cells wide, so it
// suits only the two-column reports. Empty lines still give the heading and the total. The keys
// read are those accountLine writes.
void section(Table& t, const std::string& title, const Json& lines, const std::string& totalLabel,
             const Json& total) {
  t.rows.push_back({{txt(title), txt("")}, true});
  for (const auto& l : lines) {
    t.rows.push_back(
        {{txt("    " + l.value("code", std::string()) + " " + l.value("name", std::string())),
          amt(l["amount"])},
         false});
  }
  t.rows.push_back({{txt(totalLabel), amt(total)}, true});
}

}  // namespace

// Turns the answer runReport gave for the same id into rows. Within each branch the columns, the
// numeric flags and the cells of every row must agree in number and order, since cells are matched
// to columns by position alone.
Table reportTable(const std::string& id, const Json& r, const std::string& companyName) {
  Table t;
  t.currency = r.value("currency", std::string());
  std::string co = companyName.empty() ? "" : companyName + " · ";
  if (id == "trial-balance") {
    t.title = "Trial balance";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {"Code", "Account", "Debit", "Credit"};
    t.numeric = {false, false, true, true};
    for (const auto& row : r["rows"]) {
      t.rows.push_back(
          {{txt(row.value("code", std::string())), txt(row.value("name", std::string())),
            blankZero(row["debit"]), blankZero(row["credit"])},
           false});
    }
    // The totals use amt, not blankZero, so an empty trial balance still ends in two visible
    // zeros.
    t.rows.push_back(
        {{txt("Total"), txt(""), amt(r["total_debit"]), amt(r["total_credit"])}, true});
  } else if (id == "profit-and-loss") {
    t.title = "Profit & loss";
    t.subtitle = co + r.value("from", std::string()) + " to " + r.value("to", std::string()) +
                 " · " + t.currency;
    t.columns = {"Account", "Amount"};
    t.numeric = {false, true};
    section(t, "Income", r["income"], "Total income", r["total_income"]);
    // A company with no cost of sales gets no such section, while the gross profit row below is
    // shown either way.
    if (!r["cost_of_sales"].empty()) {
      section(t, "Cost of sales", r["cost_of_sales"], "Total cost of sales",
              r["total_cost_of_sales"]);
    }
    t.rows.push_back({{txt("Gross profit"), amt(r["gross_profit"])}, true});
    section(t, "Expenses", r["expenses"], "Total expenses", r["total_expenses"]);
    // Only the label depends on the sign; the amount keeps it, so a result of -500 reads "Net
    // loss" with -500 beside it. Zero counts as a profit.
    bool loss = r["net_profit"].get<int64_t>() < 0;
    t.rows.push_back({{txt(loss ? "Net loss" : "Net profit"), amt(r["net_profit"])}, true});
  } else if (id == "balance-sheet") {
    t.title = "Balance sheet";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {"Account", "Amount"};
    t.numeric = {false, true};
    section(t, "Assets", r["assets"], "Total assets", r["total_assets"]);
    section(t, "Liabilities", r["liabilities"], "Total liabilities", r["total_liabilities"]);
    // Equity is written out here instead of through section because the current earnings row has
    // to stand between the account lines and the total.
    t.rows.push_back({{txt("Equity"), txt("")}, true});
    for (const auto& l : r["equity"]) {
      t.rows.push_back(
          {{txt("    " + l.value("code", std::string()) + " " + l.value("name", std::string())),
            amt(l["amount"])},
           false});
    }
    t.rows.push_back(
        {{txt("    Current earnings (not yet closed)"), amt(r["current_earnings"])}, false});
    t.rows.push_back({{txt("Total equity"), amt(r["total_equity"])}, true});
    // The report carries no such sum, so it is added here: liabilities of 200000 and equity of
    // 300000 give 500000, to be set against total assets. Unlike amt, get needs both values to be
    // numbers.
    t.rows.push_back(
        {{txt("Total liabilities and equity"),
          amt(r["total_liabilities"].get<int64_t>() + r["total_equity"].get<int64_t>())},
         true});
  } else if (id == "general-ledger") {
    t.title = "General ledger";
    t.subtitle = co + r.value("from", std::string()) + " to " + r.value("to", std::string()) +
                 " · " + t.currency;
    t.columns = {"Date", "Reference", "Description", "Debit", "Credit", "Balance"};
    t.numeric = {false, false, false, true, true, true};
    // The opening row is dated with the first day of the range and leaves debit and credit empty,
    // as it carries a balance and no movement.
    t.rows.push_back({{txt(r.value("from", std::string())), txt(""), txt("Opening balance"),
                       txt(""), txt(""), amt(r["opening"])},
                      true});
    for (const auto& l : r["lines"]) {
      std::string desc = l.value("contact", std::string());
      std::string memo = l.value("memo", std::string());
      // Contact and memo share one column: both are joined by a space, either one stands alone,
      // and with neither the cell is empty.
      if (!memo.empty()) desc = desc.empty() ? memo : desc + " " + memo;
      t.rows.push_back(
          {{txt(l.value("date", std::string())), txt(l.value("reference", std::string())),
            txt(desc), blankZero(l["debit"]), blankZero(l["credit"]), amt(l["balance"])},
           false});
    }
    t.rows.push_back({{txt(r.value("to", std::string())), txt(""),
                       txt("Closing balance (" + r.value("normal", std::string()) + " side)"),
                       amt(r["total_debit"]), amt(r["total_credit"]), amt(r["closing"])},
                      true});
  } else {
    // Every id not matched above lands here, and the report's own "kind" decides between customers
    // and suppliers, not the id.
    bool rec = r.value("kind", std::string()) == "receivables";
    t.title = rec ? "Receivables aging" : "Payables aging";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {rec ? "Customer" : "Supplier"};
    for (const auto& l : r["labels"]) t.columns.push_back(l.get<std::string>());
    t.columns.push_back("Total");
    // Seven flags: the name, five age labels and the total. They are fixed, so the report must
    // bring exactly five labels.
    t.numeric = {false, true, true, true, true, true, true};
    // Picks the age column from the days overdue. Upper limits belong to the younger bucket: 0 or
    // less gives 0, 30 gives 1, 31 gives 2, 90 gives 3 and 91 gives 4.
    auto bucketOf = [](int64_t days) {
      return days <= 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : days <= 90 ? 3 : 4;
    };
    // Each contact gets a bold row with its bucket sums, followed by one plain row for each of its
    // documents.
    for (const auto& row : r["rows"]) {
      TableRow head{{txt(row.value("name", std::string()))}, true};
      for (const auto& b : row["buckets"]) head.cells.push_back(blankZero(b));
      head.cells.push_back(amt(row["total"]));
      t.rows.push_back(head);
      for (const auto& d : row["documents"]) {
        // Unapplied payments are listed among the documents; their "due_date" is printed as the
        // day paid.
        bool payment = d.value("type", std::string()) == "payment";
        TableRow dr{
            {txt("    " + d.value("number", std::string()) +
                 (payment ? " unapplied, paid " : " due ") + d.value("due_date", std::string()))},
            false};
        int b = bucketOf(d["days_overdue"].get<int64_t>());
        // A document falls in one bucket only. With 700 outstanding and 45 days overdue, b is 2,
        // so the third age column and the total show 700 and the other four stay blank.
        for (int i = 0; i < 5; ++i) dr.cells.push_back(i == b ? amt(d["outstanding"]) : txt(""));
        dr.cells.push_back(amt(d["outstanding"]));
        t.rows.push_back(dr);
      }
    }
    TableRow total{{txt("Total")}, true};
    for (const auto& b : r["buckets"]) total.cells.push_back(blankZero(b));
    total.cells.push_back(amt(r["total"]));
    t.rows.push_back(total);
  }
  return t;
}

}  // namespace corb::server::books
