// The store's five tables. A missing table is created whole; an existing one gets its missing
// columns and indexes, and keeps its rows.
#include "state.h"

namespace corb::sync {
namespace {

struct Column {
  const char* name;
  const char* definition;  // as created with the table
  const char* added;       // as added to an older table (no key constraints there)
};

struct Table {
  const char* name;
  std::vector<Column> columns;
  const char* constraints;  // table constraints after the columns, or ""
  std::vector<const char*> indexes;
};

const std::vector<Table>& tables() {
  static const std::vector<Table> all = {
      {"sync_records",
       {
           {"model", "model text NOT NULL", "model text"},
           {"id", "id text NOT NULL", "id text"},
           {"data", "data blob", "data blob"},
           {"version", "version integer DEFAULT 0", "version integer DEFAULT 0"},
           {"updated_at", "updated_at integer DEFAULT 0", "updated_at integer DEFAULT 0"},
           {"deleted", "deleted numeric DEFAULT 0", "deleted numeric DEFAULT 0"},
       },
       "PRIMARY KEY (model, id)",
       {}},
      {"sync_outbox",
       {
           {"id", "id integer PRIMARY KEY AUTOINCREMENT", "id integer"},
           {"model", "model text", "model text"},
           {"entity_id", "entity_id text", "entity_id text"},
           {"op", "op text", "op text"},
           {"data", "data blob", "data blob"},
           {"version", "version integer DEFAULT 0", "version integer DEFAULT 0"},
           {"created_at", "created_at integer DEFAULT 0", "created_at integer DEFAULT 0"},
           {"has_conflict", "has_conflict numeric DEFAULT 0", "has_conflict numeric DEFAULT 0"},
           {"server_data", "server_data blob", "server_data blob"},
           {"server_version", "server_version integer DEFAULT 0",
            "server_version integer DEFAULT 0"},
           {"conflict_msg", "conflict_msg text DEFAULT ''", "conflict_msg text DEFAULT ''"},
           // Whether a state of this row has reached the server at least once: a delete that
           // follows a create the server may already hold must still be sent.
           {"sent", "sent numeric DEFAULT 0", "sent numeric DEFAULT 0"},
           // Bumped by every change folded into the row, so that the answer to an earlier
           // state never removes a newer one.
           {"revision", "revision integer DEFAULT 0", "revision integer DEFAULT 0"},
           // The server's reason when it refused the last push of this row (other than for a
           // version conflict); empty otherwise. The row keeps waiting and is sent again.
           {"refused_msg", "refused_msg text DEFAULT ''", "refused_msg text DEFAULT ''"},
       },
       "",
       {"CREATE UNIQUE INDEX IF NOT EXISTS idx_outbox_entity ON sync_outbox (model, entity_id)"}},
      {"sync_cursors",
       {
           {"model", "model text PRIMARY KEY", "model text"},
           {"value", "value text", "value text"},
       },
       "",
       {}},
      {"sync_settings",
       {
           {"key", "key text PRIMARY KEY", "key text"},
           {"value", "value text", "value text"},
       },
       "",
       {}},
      {"sync_commands",
       {
           {"id", "id text PRIMARY KEY", "id text"},
           {"seq", "seq integer", "seq integer"},
           {"method", "method text", "method text"},
           {"path", "path text", "path text"},
           {"body", "body blob", "body blob"},
           {"parent_id", "parent_id text DEFAULT ''", "parent_id text DEFAULT ''"},
           {"kind", "kind text DEFAULT ''", "kind text DEFAULT ''"},
           {"label", "label text DEFAULT ''", "label text DEFAULT ''"},
           {"status", "status text", "status text"},
           {"error", "error text DEFAULT ''", "error text DEFAULT ''"},
           {"attempts", "attempts integer DEFAULT 0", "attempts integer DEFAULT 0"},
           {"result_id", "result_id text DEFAULT ''", "result_id text DEFAULT ''"},
           {"created_at", "created_at integer DEFAULT 0", "created_at integer DEFAULT 0"},
           {"done_at", "done_at integer DEFAULT 0", "done_at integer DEFAULT 0"},
       },
       "",
       {"CREATE UNIQUE INDEX IF NOT EXISTS idx_sync_commands_seq ON sync_commands (seq)",
        "CREATE INDEX IF NOT EXISTS idx_sync_commands_parent_id ON sync_commands (parent_id)",
        "CREATE INDEX IF NOT EXISTS idx_sync_commands_status ON sync_commands (status)"}},
  };
  return all;
}

std::string createStatement(const Table& t) {
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + t.name + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += t.columns[i].definition;
  }
  if (*t.constraints) sql += std::string(", ") + t.constraints;
  return sql + ")";
}

Error migrateTable(sql::Conn& c, const Table& t) {
  if (Error err = c.exec(createStatement(t))) return err;
  for (const Column& col : t.columns) {
    // A column is present when a query can name it.
    Error probe = c.exec(std::string("SELECT ") + col.name + " FROM " + t.name + " LIMIT 0");
    if (!probe) continue;
    if (!probe.message().starts_with("no such column")) return probe;
    if (Error e = c.exec(std::string("ALTER TABLE ") + t.name + " ADD COLUMN " + col.added))
      return e;
  }
  for (const char* index : t.indexes) {
    if (Error e = c.exec(index)) return e;
  }
  return {};
}

}  // namespace

Error migrate(sql::Db& db) {
  return db.transaction([](sql::Conn& c) -> Error {
    for (const Table& t : tables()) {
      if (Error err = migrateTable(c, t)) return err;
    }
    return {};
  });
}

}  // namespace corb::sync
