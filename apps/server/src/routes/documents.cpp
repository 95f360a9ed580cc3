// Invoices, bills, expenses and payments: list, read, draft, post, void, delete, PDF.
#include <algorithm>
#include <cstdlib>

#include "books/chart.h"
#include "books/documents.h"
#include "db/check.h"
#include "db/store.h"
#include "render/pdf.h"
#include "routes/register.h"

namespace corb::server {
namespace {

using books::DocKind;

// ORDER BY text for a sort parameter such as "-created_at"; only known keys are accepted.
std::string orderBy(const std::string& sort) {
  // A leading minus asks for descending order. The sign is not part of the field name, so it has
  // to come off before the key is compared.
  bool desc = !sort.empty() && sort[0] == '-';
  // The conditional operator binds more loosely than the or, so the first character is cut for a
  // minus as well as for a plus: "-total" and "+total" both leave the key total, the first with
  // desc set.
  std::string key = desc || (!sort.empty() && sort[0] == '+') ? sort.substr(1) : sort;
  std::string expr;
  if (key.empty() || key == "created_at") {
    expr = "created_at";
  } else if (key == "updated_at") {
    expr = "updated_at";
  } else if (key == "number" || key == "txn_date" || key == "due_date" || key == "status") {
    // The key is pasted into the SQL text, which works only because this branch admits four fixed
    // names. A new sortable field must be added to such a list, never passed through.
    expr = "json_extract(data, '$." + key + "')";
  } else if (key == "total" || key == "amount" || key == "outstanding") {
    // These fields are objects in the stored JSON, so the sort reads the amount inside them.
    expr = "json_extract(data, '$." + key + ".amount')";
  } else {
    badRequest("Cannot sort by \"" + key.substr(0, 40) + "\".");
  }
  // With no key, even after a lone plus, the newest documents come first.
  if (key.empty()) desc = true;
  // The id breaks ties in the same direction, so rows with equal values keep one order from page
  // to page. "-total" ends as json_extract(data, '$.total.amount') DESC, id DESC.
  return expr + (desc ? " DESC" : " ASC") + ", id" + (desc ? " DESC" : " ASC");
}

void list(Ctx& ctx, const DocKind& k) {
  ctx.require(k.path + ".view");
  Paging paging = ctx.paging();
  std::string order = orderBy(ctx.query("sort"));
  std::string status = ctx.query("status");
  std::string contact = ctx.query("contact_id");
  // A filter left empty matches every row, because its first comparison is then true. Status is
  // therefore bound twice and contact three times, in the order of the question marks. The page
  // query and the count share this text, so a change here needs both parameter lists changed.
  std::string where =
      "model = ? AND deleted = 0 AND (? = '' OR json_extract(data, '$.status') = ?) AND "
      "(? = '' OR json_extract(data, '$.contact_id') = ? OR json_extract(data, '$.payee_id') = ?)";
  std::string body = "{\"data\":[";
  int n = 0;
  Error err = ctx.db.query(
      "SELECT data FROM records WHERE " + where + " ORDER BY " + order + " LIMIT ? OFFSET ?",
      {k.path, status, status, contact, contact, contact, paging.pageSize, paging.offset()},
      [&](const sql::Row& r) {
        // The data column already holds JSON text, so rows are joined into the reply without being
        // parsed. The counter puts a comma before every row but the first, and no rows leave an
        // empty array.
        if (n++ > 0) body.push_back(',');
        body.append(r.view(0));
      });
  check(err);
  auto total = ctx.db.queryInt("SELECT count(*) FROM records WHERE " + where,
                               {k.path, status, status, contact, contact, contact});
  check(total.err);
  // The total counts all rows that match the filters, not just this page, so a client can work out
  // the number of pages.
  body += "],\"meta\":{\"total\":" + std::to_string(total.value) +
          ",\"page\":" + std::to_string(paging.page) +
          ",\"page_size\":" + std::to_string(paging.pageSize) + "}}";
  ctx.okRaw(200, std::move(body), "application/json");
}

void read(Ctx& ctx, const DocKind& k) {
  ctx.require(k.path + ".view");
  Json doc;
  check(ctx.db.withConn([&](sql::Conn& c) {
    doc = books::readDocument(c, k, ctx.param("id"));
    return Error{};
  }));
  ctx.ok(std::move(doc));
}

std::string label(const DocKind& k, const Json& doc) {
  return k.display + " " + doc.value("number", std::string());
}

void create(Ctx& ctx, const DocKind& k) {
  ctx.require(k.path + ".create");
  const Json& body = ctx.body();
  Json doc;
  ctx.write([&](sql::Conn& c) {
    doc = books::saveDraft(c, k, "", body, ctx.me().userId);
    ctx.ok(doc, 201);
  });
  // The label needs the number and id of the saved document, so the audit entry is built from what
  // saveDraft returned and not from the request body.
  ctx.audit(k.path + ".create", label(k, doc) + " saved as a draft", "info", k.path, doc["id"]);
}

void update(Ctx& ctx, const DocKind& k) {
  ctx.require(k.path + ".edit");
  const Json& body = ctx.body();
  Json doc;
  ctx.write([&](sql::Conn& c) {
    doc = books::saveDraft(c, k, ctx.param("id"), body, ctx.me().userId);
    ctx.ok(doc);
  });
  ctx.audit(k.path + ".update", label(k, doc) + " changed", "info", k.path, doc["id"]);
}

void remove(Ctx& ctx, const DocKind& k) {
  ctx.require(k.path + ".delete");
  // The id is kept outside the callback because the audit entry needs it after the draft is gone.
  // No document is read back, so that entry names the kind but no number.
  std::string id = ctx.param("id");
  ctx.write([&](sql::Conn& c) {
    books::deleteDraft(c, k, id);
    ctx.ok({{"id", id}, {"deleted", true}});
  });
  ctx.audit(k.path + ".delete", k.display + " draft deleted", "info", k.path, id);
}

void post(Ctx& ctx, const DocKind& k) {
  // Posting is one permission shared by all kinds, unlike view, create, edit and delete, which are
  // named after the path of the kind. Voiding follows the same pattern.
  ctx.require("posting.post");
  Json doc;
  ctx.write([&](sql::Conn& c) {
    doc = books::postDocument(c, k, ctx.param("id"), ctx.me().userId);
    ctx.ok(doc);
  });
  ctx.audit(k.path + ".post", label(k, doc) + " posted", "info", k.path, doc["id"]);
}

void voidDoc(Ctx& ctx, const DocKind& k) {
  ctx.require("posting.void");
  const Json& body = ctx.body();
  Json doc;
  ctx.write([&](sql::Conn& c) {
    doc = books::voidDocument(c, k, ctx.param("id"), text(body, "date"), text(body, "reason"),
                              ctx.me().userId);
    ctx.ok(doc);
  });
  ctx.audit(k.path + ".void", label(k, doc) + " voided with a reversing entry", "warn", k.path,
            doc["id"]);
}

void pdf(Ctx& ctx, JobQueue& jobs, const DocKind& k) {
  ctx.require(k.path + ".view");
  render::DocumentView view;
  view.title = k.display;
  // Everything the drawing needs is copied into the view here, so the job below runs without a
  // database connection.
  check(ctx.db.withConn([&](sql::Conn& c) {
    view.document = books::readDocument(c, k, ctx.param("id"));
    view.company = books::company(c).value_or(Json::object());
    view.contact = store::live(c, "contacts", view.document.value("contact_id", std::string()))
                       .value_or(Json());
    view.itemNames = Json::object();
    for (const auto& line : view.document["items"]) {
      if (!line["item_id"].is_string()) continue;
      // An item that store::live does not find gets no entry, so the renderer must cope with an id
      // that has no name.
      if (auto item = store::live(c, "items", line["item_id"].get<std::string>())) {
        view.itemNames[line["item_id"].get<std::string>()] = item->value("name", std::string());
      }
    }
    return Error{};
  }));
  // Two names are enough, since addKind offers the PDF route for invoices and bills only.
  std::string name = books::invoicesKind().path == k.path ? "invoice" : "bill";
  // Drawing runs on the background job queue, so a burst of prints waits its turn there.
  std::string bytes;
  // The job writes to bytes and reads view by reference, and bytes is moved out right after, so
  // run must not return before the drawing is done.
  jobs.run("pdf", [&] { bytes = render::documentPdf(view); });
  ctx.download(std::move(bytes), "application/pdf",
               name + "-" + view.document.value("number", std::string()) + ".pdf");
}

void addKind(Router& r, JobQueue& jobs, const DocKind& k) {
  std::string base = "/api/v1/" + k.path;
  // The handlers outlive this call, so they hold a pointer to the kind, which must live as long as
  // the router.
  const DocKind* kp = &k;
  r.add("GET", base, [kp](Ctx& ctx) { list(ctx, *kp); });
  r.add("POST", base, [kp](Ctx& ctx) { create(ctx, *kp); });
  r.add("GET", base + "/:id", [kp](Ctx& ctx) { read(ctx, *kp); });
  r.add("PUT", base + "/:id", [kp](Ctx& ctx) { update(ctx, *kp); });
  r.add("DELETE", base + "/:id", [kp](Ctx& ctx) { remove(ctx, *kp); });
  r.add("POST", base + "/:id/post", [kp](Ctx& ctx) { post(ctx, *kp); });
  r.add("POST", base + "/:id/void", [kp](Ctx& ctx) { voidDoc(ctx, *kp); });
  // Kinds are compared by address, so each kind function must return the same object on every
  // call.
  if (&k == &books::invoicesKind() || &k == &books::billsKind()) {
    r.add("GET", base + "/:id/pdf", [kp, &jobs](Ctx& ctx) { pdf(ctx, jobs, *kp); });
  }
}

}  // namespace

void registerDocumentRoutes(Router& r, JobQueue& jobs) {
  for (const DocKind* k : {&books::invoicesKind(), &books::billsKind(), &books::expensesKind(),
                           &books::paymentsKind()}) {
    addKind(r, jobs, *k);
  }
}

}  // namespace corb::server
