/*
 * Holds the database schema as an ordered list of SQL scripts and brings a database up to date
 * with it. A script's place in the list is its step number, and a one-row schema_version table
 * stores how many steps a database has run. On each call migrate creates that table if needed,
 * reads the number, runs the scripts from there on, each in a transaction that also stores the new
 * number, and finally settles the journal index. Step 4 builds on the meta and records tables of
 * step 1, so the order matters.
 */
#include "db/schema.h"

#include "db/journal_index.h"

namespace corb::server::schema {

// Steps are known only by their position, so new ones go at the end. A database at version 6
// starts at index 6: a script inserted at index 2 would not run there, and the old step 6, moved
// to index 6, would run a second time and fail on its CREATE TABLE. Editing the text of a step
// likewise reaches only databases that have not yet passed it.
std::vector<std::string>& steps() {
  // Built once, on the first call. Some rules live in the keys: UNIQUE(model, id) in records lets
  // two models use the same id, and journal_line_id in bank_matches is UNIQUE on its own, so a
  // statement line may take several journal lines but a journal line belongs to at most one
  // statement line. The journal triggers add 1 for each row written. A deletion through the store
  // is an UPDATE, so journal_updated counts it, and journal_deleted sees only rows really removed
  // from records.
  static std::vector<std::string> s = {
      // 1: synchronised records, change sequence, numbering, people and sign-in.
      R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO meta(key, value) VALUES('change_seq', 0);

-- Every synchronised record, as the JSON the clients receive. seq orders changes for pulls.
CREATE TABLE records(
  rid INTEGER PRIMARY KEY,
  model TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  version INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  locked INTEGER NOT NULL DEFAULT 0,
  parent_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(model, id));
CREATE INDEX records_by_seq ON records(model, seq);
CREATE INDEX records_by_parent ON records(model, parent_id, deleted);
CREATE INDEX records_by_created ON records(model, deleted, created_at);

CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);

CREATE TABLE roles(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  is_system INTEGER NOT NULL DEFAULT 0,
  grants TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);

CREATE TABLE users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  last_name TEXT NOT NULL DEFAULT '',
  role_id TEXT NOT NULL REFERENCES roles(id),
  active INTEGER NOT NULL DEFAULT 1,
  job_title TEXT NOT NULL DEFAULT '',
  bio TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  totp_enabled INTEGER NOT NULL DEFAULT 0,
  totp_secret BLOB,
  totp_pending BLOB,
  totp_last_step INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);

CREATE TABLE sessions(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  ip TEXT NOT NULL DEFAULT '',
  user_agent TEXT NOT NULL DEFAULT '',
  revoked_at INTEGER);
CREATE INDEX sessions_by_user ON sessions(user_id);

-- Tokens are kept only as SHA-256 hashes.
CREATE TABLE access_tokens(
  hash BLOB PRIMARY KEY,
  session_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX access_by_session ON access_tokens(session_id);
CREATE TABLE refresh_tokens(
  hash BLOB PRIMARY KEY,
  session_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE INDEX refresh_by_session ON refresh_tokens(session_id);
CREATE TABLE pending_logins(
  hash BLOB PRIMARY KEY,
  user_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE backup_codes(
  user_id TEXT NOT NULL,
  hash BLOB NOT NULL,
  used_at INTEGER,
  PRIMARY KEY(user_id, hash));
CREATE TABLE trusted_devices(
  user_id TEXT NOT NULL,
  fingerprint BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, fingerprint));

-- First answers to attempt keys (X-Command-Id, Idempotency-Key), per caller.
CREATE TABLE idempotency(
  user_id TEXT NOT NULL,
  key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  status INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  body BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, key));

CREATE TABLE uploads(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL,
  original_name TEXT NOT NULL DEFAULT '',
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at TEXT NOT NULL);

CREATE TABLE audit_log(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL,
  summary TEXT NOT NULL,
  severity TEXT NOT NULL,
  ip_address TEXT NOT NULL DEFAULT '',
  entity_type TEXT NOT NULL DEFAULT '',
  entity_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL);
CREATE INDEX audit_by_time ON audit_log(created_at);
)sql",
      // 2: administration: notifications, abuse protection, support tickets, dashboard layouts.
      R"sql(
CREATE INDEX audit_by_user ON audit_log(user_id, id);

-- One row per recipient; an unread alert with the same fingerprint folds repeats into count.
CREATE TABLE notifications(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  severity TEXT NOT NULL,
  source TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 1,
  read_at TEXT,
  first_at TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX notifications_by_user ON notifications(user_id, created_at);
CREATE INDEX notifications_unread ON notifications(user_id, fingerprint, read_at);

-- Times in Unix seconds of the server's clock.
CREATE TABLE ip_bans(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ip TEXT NOT NULL,
  reason TEXT NOT NULL,
  level INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  lifted_at INTEGER);
CREATE INDEX ip_bans_by_ip ON ip_bans(ip, created_at);
CREATE INDEX ip_bans_by_expiry ON ip_bans(expires_at);
CREATE TABLE security_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  ip TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at INTEGER NOT NULL);

CREATE TABLE tickets(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  closed_at TEXT);
CREATE INDEX tickets_by_status ON tickets(status, created_at);
CREATE TABLE ticket_replies(
  id TEXT PRIMARY KEY,
  ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX replies_by_ticket ON ticket_replies(ticket_id, created_at);

CREATE TABLE dashboard_layouts(
  user_id TEXT PRIMARY KEY,
  widgets TEXT NOT NULL,
  updated_at TEXT NOT NULL);
)sql",
      // 3: refusals of pushed changes already in the activity log, so that a change a device
      // sends again and again is logged once with a count.
      R"sql(
CREATE TABLE sync_refusals(
  user_id TEXT NOT NULL,
  fingerprint BLOB NOT NULL,
  audit_id INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(user_id, fingerprint));
)sql",
      // 4: the journal lines that count in reports, typed, with net totals per account by day
      // and by month (see db/journal_index.h), and the count of journal writes not yet in them.
      R"sql(
-- The columns without a type keep the stored JSON values as they are, so that the journal sorts
-- and reads exactly as it does from the records.
-- Kept in account order, so that one account's lines over a range are read side by side.
CREATE TABLE journal_index(
  account_id TEXT NOT NULL,
  currency TEXT NOT NULL,
  day TEXT NOT NULL,
  line_id TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  debit INTEGER NOT NULL,
  credit INTEGER NOT NULL,
  entry_date,
  entry_created_at TEXT NOT NULL,
  position,
  reference,
  memo,
  contact_id,
  PRIMARY KEY(account_id, currency, day, line_id)) WITHOUT ROWID;
CREATE UNIQUE INDEX journal_index_by_line ON journal_index(line_id);
CREATE INDEX journal_index_by_entry ON journal_index(entry_id);
CREATE TABLE journal_days(
  currency TEXT NOT NULL,
  month TEXT NOT NULL,
  account_id TEXT NOT NULL,
  day TEXT NOT NULL,
  net INTEGER NOT NULL,
  lines INTEGER NOT NULL,
  PRIMARY KEY(currency, month, account_id, day)) WITHOUT ROWID;
CREATE TABLE journal_months(
  currency TEXT NOT NULL,
  month TEXT NOT NULL,
  account_id TEXT NOT NULL,
  net INTEGER NOT NULL,
  lines INTEGER NOT NULL,
  PRIMARY KEY(currency, month, account_id)) WITHOUT ROWID;
-- Writes of journal records not yet carried into the index. The store settles each of its own
-- writes; any other write (a hand edit of the file) leaves the count above 0 and the index is
-- derived again before it is read. 1: not built yet.
INSERT INTO meta(key, value) VALUES('journal_index_unsettled', 1);
CREATE TRIGGER journal_inserted AFTER INSERT ON records
WHEN new.model IN ('journal_entries', 'journal_lines') BEGIN
  UPDATE meta SET value = value + 1 WHERE key = 'journal_index_unsettled';
END;
CREATE TRIGGER journal_updated AFTER UPDATE ON records
WHEN old.model IN ('journal_entries', 'journal_lines')
  OR new.model IN ('journal_entries', 'journal_lines') BEGIN
  UPDATE meta SET value = value + 1 WHERE key = 'journal_index_unsettled';
END;
CREATE TRIGGER journal_deleted AFTER DELETE ON records
WHEN old.model IN ('journal_entries', 'journal_lines') BEGIN
  UPDATE meta SET value = value + 1 WHERE key = 'journal_index_unsettled';
END;
)sql",
      // 5: runs of recurring invoice templates: one row per template and date, written with the
      // invoice it made, so that no date of a template ever makes a second invoice.
      R"sql(
CREATE TABLE recurring_runs(
  template_id TEXT NOT NULL,
  run_date TEXT NOT NULL,
  invoice_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY(template_id, run_date));
)sql",
      // 6: bank statements and their reconciliation with the ledger. Amounts are minor units of
      // the account's currency; money into the account is positive, as a debit to it is.
      R"sql(
CREATE TABLE bank_csv_mappings(
  account_id TEXT PRIMARY KEY,
  mapping TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE bank_imports(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  format TEXT NOT NULL,
  added INTEGER NOT NULL,
  skipped INTEGER NOT NULL,
  user_id TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE bank_lines(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  txn_date TEXT NOT NULL,
  description TEXT NOT NULL,
  reference TEXT NOT NULL,
  amount INTEGER NOT NULL,
  bank_txn_id TEXT NOT NULL,
  import_id TEXT NOT NULL REFERENCES bank_imports(id),
  reconciliation_id TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL);
CREATE INDEX bank_lines_by_account ON bank_lines(account_id, txn_date);
CREATE INDEX bank_lines_by_txn ON bank_lines(account_id, bank_txn_id);
-- A statement line confirmed against one or more journal lines of the same account.
CREATE TABLE bank_matches(
  line_id TEXT NOT NULL REFERENCES bank_lines(id),
  journal_line_id TEXT NOT NULL UNIQUE,
  entry_id TEXT NOT NULL,
  amount INTEGER NOT NULL,
  user_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY(line_id, journal_line_id));
CREATE TABLE bank_reconciliations(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  statement_date TEXT NOT NULL,
  opening_balance INTEGER NOT NULL,
  closing_balance INTEGER NOT NULL,
  currency TEXT NOT NULL,
  finished_at TEXT NOT NULL,
  finished_by TEXT NOT NULL,
  undone_at TEXT,
  undone_by TEXT);
CREATE INDEX bank_reconciliations_by_account ON bank_reconciliations(account_id, finished_at);
-- The reconciled mark on ledger movements: a journal line here cannot change until the
-- reconciliation is undone.
CREATE TABLE bank_reconciled(
  journal_line_id TEXT PRIMARY KEY,
  entry_id TEXT NOT NULL,
  reconciliation_id TEXT NOT NULL REFERENCES bank_reconciliations(id));
CREATE INDEX bank_reconciled_by_entry ON bank_reconciled(entry_id);
CREATE INDEX bank_reconciled_by_reconciliation ON bank_reconciled(reconciliation_id);
)sql",
  };
  // Hands out the list itself, not a copy, so a step pushed by a caller stays in it for later
  // calls. A step has to be added before migrate starts to take part in that run.
  return s;
}

// A database already at the last step runs no script and goes straight to settling the index. The
// first error ends the run and is returned; steps finished before it stay, as each has its own
// transaction, so the next call resumes at the one that failed.
Error migrate(sql::Db& db) {
  // The read below would fail on a new file without this table. meta could not hold the version at
  // this point, as step 1 is what creates it.
  if (Error e = db.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)")) {
    return e;
  }
  bool found = false;
  auto current = db.queryInt("SELECT version FROM schema_version", {}, &found);
  // A failed read stops here, so that it is not taken for version 0, which would run step 1 again
  // over existing tables.
  if (!current.ok()) return current.err;
  // The steps record progress with an UPDATE, which changes nothing in an empty table, so the row
  // has to exist first. The value is not read again after the insert; the loop counts on it being
  // 0 when no row was found.
  if (!found) {
    if (Error e = db.exec("INSERT INTO schema_version(version) VALUES(0)")) return e;
  }
  const auto& all = steps();
  // The stored version is the number of steps done and so also the index of the next one. At
  // version 4 the loop starts at all[4], which is step 5; at version 6 of 6 it does not start.
  for (size_t i = static_cast<size_t>(current.value); i < all.size(); ++i) {
    // Script and version number commit together. Apart, a stop between them would leave the tables
    // made but the number old, and the next run would fail creating tables that exist.
    Error e = db.transaction([&](sql::Conn& c) -> Error {
      // A step holds one or more statements, and the triggers of step 4 have semicolons inside
      // their bodies, so the text is passed on whole rather than split here.
      if (Error se = c.script(all[i])) return se;
      // Needs no WHERE, as the table has one row. The index counts from 0 and steps from 1, so
      // after all[3] the stored version is 4.
      return c.exec("UPDATE schema_version SET version = ?", {static_cast<int64_t>(i + 1)});
    });
    if (e) return e.wrap("schema step " + std::to_string(i + 1) + ": ");
  }
  // Runs after the loop because the index tables and the unsettled count come with step 4. That
  // step starts the count at 1, so journal records older than the index are marked as not yet in
  // it. The call is made even when no step ran. If it fails, the schema version stays at the last
  // step and the next call tries only this part again.
  if (Error e = journal_index::settle(db)) return e.wrap("indexing the journal: ");
  return {};
}

}  // namespace corb::server::schema
