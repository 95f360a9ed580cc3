// The registry is read by every program; a mistake in models.json shows here first.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "corb/models.h"

namespace corb::models {
namespace {

TEST(ModelRegistry, NamesAreUniqueAndEveryLineBelongsToADocumentModel) {
  std::set<std::string_view> seen;
  for (const Model& m : kModels) {
    SCOPED_TRACE(std::string(m.name));
    EXPECT_TRUE(seen.insert(m.name).second) << "listed twice";
    EXPECT_FALSE(m.title.empty());
    if (m.parent.empty()) continue;
    EXPECT_FALSE(m.parentKey.empty()) << "a line model names the member that holds its document";
    const Model* parent = find(m.parent);
    ASSERT_NE(parent, nullptr) << "its document model is not in the registry";
    EXPECT_TRUE(parent->parent.empty()) << "a line's document is not itself a line";
    EXPECT_FALSE(m.serverListed) << "lines are read from the local copy";
    EXPECT_EQ(m.onDemand, parent->onDemand) << "lines are pulled with their document";
  }
}

TEST(ModelRegistry, DerivedFacts) {
  struct Case {
    std::string_view model, feature, parentKey;
  };
  const Case cases[] = {
      {"contacts", "contacts", ""},
      {"invoice_lines", "invoices", "invoice_id"},
      {"journal_lines", "journal_entries", "journal_entry_id"},
      {"payment_allocations", "payments", "payment_id"},
      {"not_a_model", "not_a_model", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model));
    EXPECT_EQ(featureOf(c.model), c.feature);
    EXPECT_EQ(parentKeyOf(c.model), c.parentKey);
  }
  EXPECT_EQ(names().size(), kModels.size());
  EXPECT_EQ(names().front(), "companies");
}

// The host's sync tables are what pages (GetSyncTables) and servers knowing only the original
// books see: the fourteen of the first release in their order; later models come on demand.
TEST(ModelRegistry, TheHostSyncsTheOriginalFourteenTablesInOrder) {
  const std::vector<std::string> original = {
      "companies",     "accounts",        "tax_rates",           "contacts", "items",
      "journal_lines", "journal_entries", "invoice_lines",       "invoices", "bill_lines",
      "bills",         "expenses",        "payment_allocations", "payments"};
  EXPECT_EQ(hostSyncedNames(), original);
}

}  // namespace
}  // namespace corb::models
