/*
 * Brings up a reference server inside the fuzzing process and fills it over its own HTTP
 * interface. The first call to serverWorld() creates and binds the app, serves it on a thread and
 * then sends the set-up requests in a fixed order: the company must exist before the login, and
 * the login gives the token that the contact and the invoice need. A failure in these steps aborts
 * the process, so no target runs against a half-made world. Later calls return the same object.
 */
#include "server_world.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>

#include "corb/json.h"
#include "fuzz_support.h"

namespace corb::fuzz {

namespace {

void setUp(ServerWorld& w) {
  corb::server::Settings s;
  s.dataDir = corb::fuzz::scratchDir("server");
  s.host = "127.0.0.1";
  s.port = 0;
  s.threads = 4;
  s.quiet = true;
  s.maxUploadBytes = 64 << 10;
  auto created = corb::server::App::create(s);
  if (!created.ok()) abort();
  w.app = std::move(created.value);
  auto bound = w.app->bind();
  if (!bound.ok()) abort();
  w.port = bound.value;
  // The thread keeps a reference to w, so w must outlive it.
  w.serving = std::thread([&w] { w.app->serve(); });
  httplib::Client c("127.0.0.1", w.port);
  // Any answer ends the wait, whatever its status. After 500 tries with 10 ms pauses the code goes
  // on regardless, and the first json() call aborts if there is still no answer.
  for (int i = 0; i < 500 && !c.Get("/api/health"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto json = [](const httplib::Result& r) {
    if (!r || r->status >= 300) abort();
    return *corb::parseJson(r->body);
  };
  corb::Json setup = {
      {"company", {{"name", "Fuzz Ltd"}, {"base_currency", "UGX"}, {"fiscal_year_start", "01-01"}}},
      {"owner",
       {{"first_name", "F"},
        {"last_name", "Z"},
        {"email", "owner@fuzz.example"},
        {"password", "fuzz-password-1"}}},
      {"tax", {{"name", "VAT"}, {"rate_bps", 1800}}}};
  json(c.Post("/api/v1/setup", setup.dump(), "application/json"));
  auto login = json(c.Post("/api/v1/auth/login",
                           R"({"email":"owner@fuzz.example","password":"fuzz-password-1"})",
                           "application/json"));
  w.token = login["data"]["tokens"]["access_token"];
  httplib::Headers auth = {{"Authorization", "Bearer " + w.token}};
  w.customer = "0190a0b0-0000-7000-8000-0000000000c1";
  corb::Json push = {{"changes",
                      {{{"op", "create"},
                        {"model", "contacts"},
                        {"id", w.customer},
                        {"version", 0},
                        {"data", {{"name", "Buyer"}, {"kind", "customer"}}}}}}};
  json(c.Post("/api/sync/push", auth, push.dump(), "application/json"));
  corb::Json draft = {{"contact_id", w.customer},
                      {"txn_date", "2025-03-01"},
                      {"currency", "UGX"},
                      {"items",
                       {{{"description", "Widget"},
                         {"quantity", 1},
                         {"unit_price", {{"amount", 100}, {"currency", "UGX"}}}}}}};
  w.invoice =
      json(c.Post("/api/v1/invoices", auth, draft.dump(), "application/json"))["data"]["id"];
  w.ownerId = login["data"]["user"].value("id", "");
}

}  // namespace

ServerWorld& serverWorld() {
  // A local static is initialised once even if threads race here. The object is not deleted,
  // because destroying a joinable std::thread would end the process through std::terminate.
  static ServerWorld* w = [] {
    auto* made = new ServerWorld();
    setUp(*made);
    return made;
  }();
  return *w;
}

}  // namespace corb::fuzz
