// CSV files a user imports into the reference server: the reader, then the check and the import
// of every kind against the books of a set-up company. The first byte picks the kind and the
// mode; the rest is the file. An import is rolled back afterwards so the books stay the same
// from one input to the next. Every file must end in a result or a clear refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corb/error.h"
#include "http/api.h"
#include "import/csv.h"
#include "import/importer.h"
#include "server_world.h"

namespace {

const char* const kKinds[] = {"contacts", "items", "accounts", "tax-rates", "opening-balances"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& w = corb::fuzz::serverWorld();
  using namespace corb::server;
  importer::Request r;
  r.kind = kKinds[data[0] % 5];
  r.apply = (data[0] & 0x08) != 0;
  r.skipErrors = (data[0] & 0x10) != 0;
  r.date = (data[0] & 0x20) != 0 ? "2025-03-01" : "1999-12-31";
  r.userId = w.ownerId;
  r.csv.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  auto table = csv::parse(r.csv);
  if (table.error.empty() && table.errorRow != 0) abort();  // a problem row without a problem

  const corb::Error rollback("roll back");
  auto run = [&](corb::sql::Conn& c) -> corb::Error {
    try {
      corb::Json result = importer::run(c, r);
      if (!result.contains("total") || !result.contains("errors")) {
        std::fprintf(stderr, "result without its counts: %s\n", result.dump().c_str());
        abort();
      }
    } catch (const ApiError&) {
      // A clear refusal (the books changed, the period is closed): fine.
    } catch (const books::DomainError&) {
      // The same, told by the books' rules.
    }
    return rollback;
  };
  corb::Error err = r.apply ? w.app->db().transaction(run) : w.app->db().withConn(run);
  if (err.message() != rollback.message()) {
    std::fprintf(stderr, "the store failed: %s\n", err.message().c_str());
    abort();
  }
  return 0;
}
