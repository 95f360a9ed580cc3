// Recurring invoice templates: "create now" makes the next invoice of a template at once. The
// templates themselves are synchronised records, and the scheduler makes the invoices that
// come due (books/recurring.h).
#include "books/recurring.h"
#include "db/store.h"
#include "routes/register.h"
#include "values.h"

namespace corb::server {
namespace {

void createNow(Ctx& ctx) {
  ctx.require("recurring_invoices.view");
  ctx.require("invoices.create");
  std::string id = ctx.param("id");
  Json invoice;
  int64_t today = ctx.clock.now() / 86400;
  ctx.write([&](sql::Conn& c) {
    // Posting follows the template, so a template that posts needs the right to post.
    auto tmpl = store::live(c, books::recurring::kModel, id);
    if (tmpl && text(*tmpl, "mode") == "post") ctx.require("posting.post");
    invoice = *books::recurring::runNext(c, id, today, true, ctx.me().userId);
    ctx.ok(invoice, 201);
  });
  ctx.audit(
      "recurring_invoices.create_now",
      "Invoice " + invoice.value("number", std::string()) + " created from a recurring invoice",
      "info", "invoices", invoice.value("id", std::string()));
}

}  // namespace

void registerRecurringRoutes(Router& r) {
  r.add("POST", "/api/v1/recurring-invoices/:id/create-now", createNow);
}

}  // namespace corb::server
