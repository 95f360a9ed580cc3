// CSV import: the template of each kind, and the check or import of a file.
#include <httplib.h>

#include "books/dates.h"
#include "db/check.h"
#include "import/importer.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Serves CSV templates and takes CSV uploads, which are either checked or imported. Both handlers
// first resolve the kind from the path, which rejects unknown kinds before asking for the
// permission tied to that kind. An upload is then validated field by field, packed into one
// importer request and run, and an audit entry follows only if the importer reports that it
// applied the rows.
std::string kindOf(Ctx& ctx) {
  std::string kind = ctx.param("kind");
  if (!importer::knownKind(kind)) notFound("There is no import of that kind.");
  ctx.require(importer::permissionFor(kind));
  return kind;
}

void templateFile(Ctx& ctx) {
  std::string kind = kindOf(ctx);
  ctx.download(importer::templateCsv(kind), "text/csv; charset=utf-8", kind + "-template.csv");
}

// A multipart part wins over a parameter of the same name, and a field sent in neither way reads
// as empty.
std::string formValue(const httplib::Request& req, const std::string& name) {
  if (req.has_file(name)) return req.get_file_value(name).content;
  if (req.has_param(name)) return req.get_param_value(name);
  return "";
}

void importFile(Ctx& ctx) {
  std::string kind = kindOf(ctx);
  const auto& req = ctx.req;
  if (!req.is_multipart_form_data() || !req.has_file("file")) {
    badRequest("Send the CSV file as multipart form data in a part named \"file\".");
  }
  auto file = req.get_file_value("file");
  if (file.content.size() > importer::kMaxBytes) {
    throw ApiError(413, "FILE_TOO_LARGE",
                   "The file is larger than 2 MB. Split it into smaller files of at most 5,000 "
                   "rows.");
  }
  std::string mode = formValue(req, "mode");
  // Leaving out the mode only checks the file, so changing the books takes an explicit import.
  if (mode.empty()) mode = "check";
  if (mode != "check" && mode != "import") badRequest("mode must be check or import.");
  std::string skip = formValue(req, "skip_errors");
  if (!skip.empty() && skip != "true" && skip != "false") {
    badRequest("skip_errors must be true or false.");
  }
  importer::Request r;
  r.kind = kind;
  r.csv = file.content;
  r.apply = mode == "import";
  r.skipErrors = skip == "true";
  r.userId = ctx.me().userId;
  if (kind == "opening-balances") {
    r.date = formValue(req, "date");
    FieldErrors errs;
    // Opening balances alone need a date. The length test also holds the form to ten characters,
    // so 2024-1-5, with eight, is refused.
    if (r.date.empty()) {
      errs.add("date", "Choose the date the balances are as at.");
    } else if (r.date.size() != 10 || !dates::parse(r.date)) {
      errs.add("date", "Enter the date as YYYY-MM-DD.");
    }
    errs.throwIfAny();
  }
  Json result;
  // Both branches run the same importer; an import goes through the write path, a check through a
  // plain connection.
  if (r.apply) {
    ctx.write([&](sql::Conn& c) {
      result = importer::run(c, r);
      ctx.ok(result);
    });
  } else {
    check(ctx.db.withConn([&](sql::Conn& c) {
      result = importer::run(c, r);
      return Error{};
    }));
    ctx.ok(result);
  }
  // With 12 valid and 3 skipped rows the entry reads "Imported 12", then the kind and file name,
  // then "(3 already there)".
  if (result.value("applied", false)) {
    int64_t n = result["valid"].get<int64_t>();
    int64_t skipped = result["skipped"].get<int64_t>();
    std::string what =
        kind == "opening-balances"
            ? "Opening balances as at " + r.date + " posted (" + std::to_string(n) + " accounts)"
            : "Imported " + std::to_string(n) + " " + kind + " from " +
                  (file.filename.empty() ? "a CSV file" : file.filename.substr(0, 100)) +
                  (skipped > 0 ? " (" + std::to_string(skipped) + " already there)" : "");
    ctx.audit("import." + kind, what, "info", kind);
  }
}

}  // namespace

void registerImportRoutes(Router& r) {
  r.add("GET", "/api/v1/import/:kind/template", templateFile);
  r.add("POST", "/api/v1/import/:kind", importFile);
}

}  // namespace corb::server
