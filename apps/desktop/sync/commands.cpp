// The document command queue: queueing (all or nothing), listing, counting, discarding and
// retrying. Every change to the queue holds cmdMu, so it never interleaves with a flush.
#include <cmath>
#include <unordered_set>

#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

// readCommand reads these columns by position, from id at 0 to done_at at 13, so a column added or
// moved here has to be added or moved there as well.
constexpr const char* kCommandColumns =
    "id, seq, method, path, body, parent_id, kind, label, status, error, attempts, result_id, "
    "created_at, done_at";

Command readCommand(const sql::Row& r) {
  Command c;
  c.id = r.text(0);
  c.seq = r.i64(1);
  c.method = r.text(2);
  c.path = r.text(3);
  c.body = r.blob(4);
  c.parentId = r.text(5);
  c.kind = r.text(6);
  c.label = r.text(7);
  c.status = r.text(8);
  c.error = r.text(9);
  c.attempts = r.i64(10);
  c.resultId = r.text(11);
  c.createdAt = r.i64(12);
  c.doneAt = r.i64(13);
  return c;
}

// A missing id is a success with an empty optional, so callers check the error first and the
// optional second. The connection comes from the caller, which keeps the lookup inside the
// caller's transaction.
Result<std::optional<Command>> findCommand(sql::Conn& c, const std::string& id) {
  std::optional<Command> found;
  Error err = c.query(std::string("SELECT ") + kCommandColumns + " FROM sync_commands WHERE id = ?",
                      {id}, [&](const sql::Row& r) { found = readCommand(r); });
  if (err) return err;
  return found;
}

// Numbers that JSON cannot carry are refused rather than silently sent as null.
bool hasNonFiniteNumber(const Json& value) {
  // Of the JSON number kinds, floats alone can hold NaN or infinity; integers fall through to
  // false. Arrays and objects are searched to the bottom, since one bad number deep inside spoils
  // the whole body.
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& item : value) {
      if (hasNonFiniteNumber(item)) return true;
    }
  }
  return false;
}

// dump() throws when a string is not valid UTF-8. Turning that into an Error lets QueueCommands
// return it from its transaction like the other refusals.
Result<std::string> serialiseBody(const Json& body) {
  if (hasNonFiniteNumber(body)) return Error("unsupported value: a number is not finite");
  try {
    return body.dump();
  } catch (const Json::exception& e) {
    return Error(jsonErrorText(e.what()));
  }
}

// The ids of `id` and of the commands below it, following parent_id links.
Result<std::vector<std::string>> collectFamily(sql::Conn& c, const std::string& id,
                                               const char* childQuery, const std::string& status) {
  // family is both the result and the work queue. With children p and q under d, it grows from [d]
  // to [d, p, q], and then p and q are searched in turn.
  std::vector<std::string> family{id};
  std::unordered_set<std::string> seen{id};
  // The size is read again on each turn because the loop body appends. An index is used since
  // push_back may move the elements, which would break an iterator.
  for (size_t i = 0; i < family.size(); ++i) {
    std::vector<std::string> children;
    auto onRow = [&](const sql::Row& r) { children.push_back(r.text(0)); };
    // The query text and the status must agree: an empty status binds one placeholder, a set one
    // binds two. With a status, a child that does not match is not followed, so commands below it
    // are not reached through it.
    Error err = status.empty() ? c.query(childQuery, {family[i]}, onRow)
                               : c.query(childQuery, {family[i], status}, onRow);
    if (err) return err;
    for (auto& child : children) {
      // seen lets an id in once, so links that form a circle still end.
      if (seen.insert(child).second) family.push_back(std::move(child));
    }
  }
  return family;
}

}  // namespace

Result<std::vector<Command>> Engine::QueueCommands(const std::vector<CommandInput>& inputs) {
  if (inputs.empty()) return Error("nothing to queue");
  std::lock_guard lock(s_->cmdMu);
  std::vector<Command> result;
  Error err = s_->db->transaction([&](sql::Conn& c) -> Error {
    // COALESCE turns the NULL of an empty table into 0, which makes the first seq 1. Reading under
    // cmdMu, in the transaction that inserts, keeps two calls from taking the same numbers.
    int64_t base = 0;
    Error readErr = c.query("SELECT COALESCE(MAX(seq), 0) FROM sync_commands", {},
                            [&](const sql::Row& r) { base = r.i64(0); });
    if (readErr) return readErr;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const CommandInput& in = inputs[i];
      // Messages count inputs from 1, while parentIndex counts them from 0.
      const std::string position = std::to_string(i + 1);
      std::string method = upperUnicode(trimUnicodeSpace(in.method));
      if (method != "POST" && method != "PUT" && method != "DELETE")
        return Error("command " + position + ": method " + quote(in.method) + " is not queueable");
      if (in.path.empty() || in.path[0] != '/')
        return Error("command " + position + ": path must start with /");

      std::string id = trimUnicodeSpace(in.id);
      if (!id.empty()) {
        if (id.size() > 36) return Error("command " + position + ": id is too long");
        // The lookup also sees rows inserted earlier in this call, so an id given twice in one
        // batch yields the first command twice.
        auto stored = findCommand(c, id);
        if (!stored.ok()) return stored.err;
        if (stored.value) {
          // Already queued (an earlier attempt of the same action): keep it as it is.
          result.push_back(std::move(*stored.value));
          // The stored command has been added to result before skipping ahead, so result[k] still
          // answers inputs[k], which parentIndex relies on. Body and parent are not looked at for
          // it, but method and path have been checked by now.
          continue;
        }
      } else {
        id = ids::New();
      }

      Command cmd;
      // A null body leaves cmd.body unset, which is stored as SQL NULL and stays distinct from an
      // empty object.
      if (!in.body.is_null()) {
        auto body = serialiseBody(in.body);
        if (!body.ok()) return body.err.wrap("command " + position + ": body is not valid JSON: ");
        cmd.body = std::move(body.value);
      }
      cmd.id = id;
      // The number comes from the input's position, not from a running count. If seq 1 and 2 are
      // stored and inputs 0 and 1 repeat them, input 2 gets 2 + 2 + 1 = 5. Order is kept even with
      // gaps.
      cmd.seq = base + int64_t(i) + 1;
      cmd.method = method;
      cmd.path = in.path;
      cmd.kind = in.kind;
      cmd.label = in.label;
      cmd.status = "pending";
      cmd.createdAt = nowUnix();
      // The placeholder stays in the stored path; only the parent's id is recorded beside it. At
      // this point result holds i entries, so input 2 may name parent 0 or 1. Without {parent} in
      // the path, parentIndex is ignored.
      if (in.path.find("{parent}") != std::string::npos) {
        if (in.parentIndex < 0 || in.parentIndex >= int64_t(i))
          return Error("command " + position + " uses {parent} but has no earlier parent");
        cmd.parentId = result[size_t(in.parentIndex)].id;
      }
      Error insertErr = c.exec(
          "INSERT INTO sync_commands (id, seq, method, path, body, parent_id, kind, label, "
          "status, error, attempts, result_id, created_at, done_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', 0, '', ?, 0)",
          {cmd.id, cmd.seq, cmd.method, cmd.path, cmd.body, cmd.parentId, cmd.kind, cmd.label,
           cmd.status, cmd.createdAt});
      if (insertErr) return insertErr;
      result.push_back(std::move(cmd));
    }
    return {};
  });
  if (err) return err;
  return result;
}

Result<std::vector<Command>> Engine::ListCommands() {
  std::vector<Command> list;
  Error err = s_->db->query(std::string("SELECT ") + kCommandColumns +
                                " FROM sync_commands WHERE status <> ? ORDER BY seq asc",
                            {"done"}, [&](const sql::Row& r) { list.push_back(readCommand(r)); });
  if (err) return err;
  return list;
}

std::pair<int64_t, int64_t> commandCounts(State& s) {
  auto count = [&](const char* status) {
    auto n = s.db->queryInt("SELECT COUNT(*) FROM sync_commands WHERE status = ?", {status});
    // A count that fails is reported as 0, so callers cannot tell it from an empty queue.
    return n.ok() ? n.value : 0;
  };
  return {count("pending"), count("rejected")};
}

std::pair<int64_t, int64_t> Engine::CommandCounts() {
  return commandCounts(*s_);
}

Error Engine::DiscardCommand(const std::string& id) {
  std::lock_guard lock(s_->cmdMu);
  return s_->db->transaction([&](sql::Conn& c) -> Error {
    auto stored = findCommand(c, id);
    if (!stored.ok()) return stored.err;
    if (!stored.value) return Error("record not found");
    if (stored.value->status == "done")
      return Error("that change was already applied on the server and cannot be discarded");
    // The empty status follows children of every status, so a pending command below a done one is
    // still found. For d2, its done child p2 and p2's child p3, the delete removes d2 and p3 and
    // leaves p2.
    auto family =
        collectFamily(c, id, "SELECT id FROM sync_commands WHERE parent_id = ?", std::string());
    if (!family.ok()) return family.err;
    // The ids go in as one JSON array that json_each unfolds into rows, so a single bound
    // parameter serves a family of whatever size.
    std::string idList = Json(family.value).dump();
    // Descendants the server already applied stay.
    return c.exec(
        "DELETE FROM sync_commands WHERE id IN (SELECT value FROM json_each(?)) AND status <> ?",
        {idList, "done"});
  });
}

Error Engine::RetryCommand(const std::string& id) {
  std::lock_guard lock(s_->cmdMu);
  return s_->db->transaction([&](sql::Conn& c) -> Error {
    auto stored = findCommand(c, id);
    if (!stored.ok()) return stored.err;
    if (!stored.value) return Error("record not found");
    // A pending or done command is left as it is and reported as success, so repeating a retry
    // does no harm.
    if (stored.value->status != "rejected") return {};
    auto family = collectFamily(
        c, id, "SELECT id FROM sync_commands WHERE parent_id = ? AND status = ?", "rejected");
    if (!family.ok()) return family.err;
    std::string idList = Json(family.value).dump();
    // seq and attempts are not touched: the command keeps its old place in the order and its count
    // of tries.
    return c.exec(
        "UPDATE sync_commands SET status = 'pending', error = '' "
        "WHERE id IN (SELECT value FROM json_each(?))",
        {idList});
  });
}

// The body is left out of this shape, although readCommand loads it.
Json toJson(const Command& c) {
  return Json{{"id", c.id},
              {"seq", c.seq},
              {"method", c.method},
              {"path", c.path},
              {"parent_id", c.parentId},
              {"kind", c.kind},
              {"label", c.label},
              {"status", c.status},
              {"error", c.error},
              {"attempts", c.attempts},
              {"result_id", c.resultId},
              {"created_at", c.createdAt},
              {"done_at", c.doneAt}};
}

}  // namespace corb::sync
