// The journal lines that count in reports, kept typed and indexed beside the stored records, with
// their net totals per account and currency by day and by month. Reports read these instead of
// every stored line, so their cost follows the accounts and periods asked, not the ledger's size.
//
// A line counts while it and its entry are live, the entry has a date, and the entry was written
// by the server (locked) or its live lines balance in every currency. Whether a line counts
// therefore depends on its whole entry, so a change to an entry re-derives all of its lines.
// The store calls in here after every write of a journal record, inside the same transaction.
#pragma once

#include <string>

#include "corb/error.h"
#include "corb/sqlite.h"

namespace corb::server::journal_index {

// After the store wrote or removed a journal entry: carries the write into the index and
// settles it (see below).
void entryChanged(sql::Conn& c, const std::string& entryId);
// The same after a journal line; `previousEntryId` is the entry it belonged to before the write
// ("" for a new line).
void lineChanged(sql::Conn& c, const std::string& lineId, const std::string& previousEntryId);

// Derives the whole index again from the stored records and settles every write.
void rebuild(sql::Conn& c);

// Triggers count every write of a journal record; the store settles the ones it carried into the
// index. A count left above 0 means records were written some other way (or the index was never
// built), so the index is derived again before it is read.
//
// For readers, on a connection in or out of a transaction. A record that cannot be read fails the
// rebuild, and with it the read: no report answers from records it could not read.
void settle(sql::Conn& c);
// At open, in its own transaction; a crash before the commit leaves the count for the next open.
Error settle(sql::Db& db);

}  // namespace corb::server::journal_index
