// The journal lines that count in reports, kept typed and indexed beside the stored records, with
// their net totals per account and currency by day and by month. Reports read these instead of
// every stored line, so their cost follows the accounts and periods asked, not the ledger's size.
//
// A line counts while it and its entry are live, the entry has a date, and the entry was written
// by the server (locked) or its live lines balance in every currency. Whether a line counts
// therefore depends on its whole entry, so a change to an entry re-derives all of its lines.
// Every write of a journal record goes through the store, which calls in here inside the same
// transaction; the index is never ahead of or behind the records it is derived from.
#pragma once

#include <string>

#include "corb/error.h"
#include "corb/sqlite.h"

namespace corb::server::journal_index {

// After a journal entry was written or removed.
void entryChanged(sql::Conn& c, const std::string& entryId);
// After a journal line was written or removed; `previousEntryId` is the entry it belonged to
// before the write ("" for a new line).
void lineChanged(sql::Conn& c, const std::string& lineId, const std::string& previousEntryId);

// Derives the whole index again from the stored records.
void rebuild(sql::Conn& c);

// Builds the index once for a database whose records predate it (it is marked unbuilt by the
// schema step that creates it); a crash before the commit leaves it unbuilt for the next open.
Error ensureBuilt(sql::Db& db);

}  // namespace corb::server::journal_index
