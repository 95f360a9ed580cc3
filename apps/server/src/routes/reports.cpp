// Reports: the answer as JSON, or the same report as an Excel workbook or a PDF file.
#include "books/reports.h"
#include "books/chart.h"
#include "db/check.h"
#include "render/pdf.h"
#include "render/xlsx.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Runs the report once and then picks the output. JSON goes straight back, while the two file
// formats build a table from the same data, so a download shows the same figures as the JSON
// answer.
void report(Ctx& ctx, JobQueue& jobs, const std::string& dataDir, const std::string& id) {
  ctx.require("reports.view");
  books::ReportParams p;
  p.currency = ctx.query("currency");
  p.asOf = ctx.query("as_of");
  p.from = ctx.query("from");
  p.to = ctx.query("to");
  p.accountId = ctx.query("account_id");
  std::string format = ctx.query("format");
  if (!format.empty() && format != "json" && format != "xlsx" && format != "pdf") {
    badRequest("format must be xlsx or pdf.");
  }
  Json data;
  std::string companyName;
  // The report and the company name are read over one connection. Without a company the name stays
  // empty and the report still runs.
  check(ctx.db.withConn([&](sql::Conn& c) {
    data = books::runReport(c, id, p);
    if (auto co = books::company(c)) companyName = co->value("name", std::string());
    return Error{};
  }));
  if (format.empty() || format == "json") {
    ctx.ok(std::move(data));
    return;
  }
  // Files need a second permission on top of viewing, so a caller with only reports.view can still
  // get the JSON.
  ctx.require("reports.export");
  books::Table table = books::reportTable(id, data, companyName);
  // Named for the dates the report was computed for, also when the request left one out.
  std::string period =
      (id == "profit-and-loss" || id == "general-ledger")
          ? data.value("from", std::string()) + "-to-" + data.value("to", std::string())
          : data.value("as_of", std::string());
  // Two ids contain a slash, which cannot stay in a file name. "aging/payables" with an as_of of
  // 2024-03-31 becomes "aging-payables-2024-03-31.xlsx".
  std::string base = id;
  for (char& ch : base)
    if (ch == '/') ch = '-';
  // Files are made on the background job queue.
  if (format == "pdf") {
    std::string bytes;
    // The job writes to a local by reference and the bytes are used on the next line, so this
    // relies on run returning only after the job has finished.
    jobs.run("report-export", [&] { bytes = render::reportPdf(table); });
    ctx.download(std::move(bytes), "application/pdf", base + "-" + period + ".pdf");
    return;
  }
  // Starts as a failure, so a job that never assigns it ends in the error below and not in an
  // empty download.
  Result<std::string> bytes = fail("not made");
  jobs.run("report-export", [&] { bytes = render::reportXlsx(table, dataDir); });
  if (!bytes.ok()) throw std::runtime_error(bytes.err.message());
  ctx.download(std::move(bytes.value),
               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
               base + "-" + period + ".xlsx");
}

}  // namespace

void registerReportRoutes(Router& r, JobQueue& jobs, const std::string& dataDir) {
  for (std::string id : {"trial-balance", "profit-and-loss", "balance-sheet", "general-ledger",
                         "aging/receivables", "aging/payables"}) {
    // The handler outlives this loop, so id and dataDir are copied into it. The queue is held by
    // reference and must outlive the router.
    r.add("GET", "/api/v1/reports/" + id,
          [id, &jobs, dataDir](Ctx& ctx) { report(ctx, jobs, dataDir, id); });
  }
}

}  // namespace corb::server
