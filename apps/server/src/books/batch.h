// A push of many changes, applied in order as one unit of the books: each change stands or falls
// on its own, except that no hand-keyed journal entry is left unbalanced by the batch.
#pragma once

#include <functional>
#include <vector>

#include "books/records.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

// Answers the refusal of a change the pusher may not send (not an object, no permission), or
// null to let it through.
using Gate = std::function<Json(size_t index, const PushChange& change)>;

// Applies `changes` in order inside the caller's transaction, each under a savepoint of its own,
// and answers one push result per change. When the batch would leave a hand-keyed journal entry
// whose debits and credits differ, the batch is applied again with every change to that entry
// refused: with its own refusal when it had one, else with the entry's imbalance.
std::vector<Json> applyBatch(sql::Conn& c, const std::vector<PushChange>& changes,
                             const Pusher& who, const Gate& gate);

}  // namespace corb::server::books
