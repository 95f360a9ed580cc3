// The rules each synchronised model's records keep, checked on a pushed change before it is
// written. A rule that does not hold throws a Refusal, which the push answers for that change
// alone as {"ok":false,"code","message"}.
#pragma once

#include <optional>
#include <string>

#include "books/documents.h"
#include "books/records.h"
#include "corb/json.h"
#include "corb/sqlite.h"
#include "db/store.h"

namespace corb::server::books::rules {

struct Refusal {
  std::string code;
  std::string message;
};

[[noreturn]] void refuse(std::string code, std::string message);
[[noreturn]] void invalid(std::string message);  // refused as "VALIDATION_ERROR"

// Rules for keeping a record valid after a create or update.
void validate(sql::Conn& c, const PushChange& ch, const Json& d,
              const std::optional<store::Stored>& before, const Pusher& who);

// Rules for deleting a live record.
void checkDelete(sql::Conn& c, const PushChange& ch, const store::Stored& before);

// The posted document kind whose lines the model holds; journal lines belong to no such kind.
const DocKind* kindOfLineModel(const std::string& model);

// The owning document of a line, which must be a draft for its lines to change.
Json draftOwner(sql::Conn& c, const DocKind& k, const std::string& docId);

// The date of the journal entry, which says the period its lines belong to.
std::string periodDateOf(sql::Conn& c, const std::string& entryId);

}  // namespace corb::server::books::rules
