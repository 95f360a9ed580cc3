// The command flush: sends pending commands strictly in seq order, one after another. A
// transient failure stops the flush so that nothing reaches the server out of order; a final
// refusal rejects the command and the flush goes on.
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

struct Answer {
  long status = 0;
  std::string body;
};

Result<Answer> sendCommand(State& s, const Command& cmd, const std::string& path) {
  http::Request request{.method = cmd.method,
                        .url = s.apiURL + "/v1" + path,
                        .headers = {{"Content-Type", "application/json"}, {"X-Command-Id", cmd.id}},
                        .body = cmd.body};
  // An expired sign-in is renewed once and the command sent again with the same X-Command-Id,
  // so that the server can tell it is the same command.
  auto answer = sendAuthorized(s, std::move(request));
  if (!answer.ok()) return answer.err;
  return Answer{answer.value.status, std::move(answer.value.body)};
}

bool isTransient(long status) {
  return status == 401 || status == 408 || status == 429 || status >= 500;
}

// The id the server gave the created or changed record: "data"."id" of the answer.
std::string resultIdOf(std::string_view body) {
  auto parsed = parseJson(body);
  if (!parsed) return "";
  const Json* data = member(*parsed, "data");
  return data ? nonEmptyString(*data, "id") : "";
}

// Each outcome is its own commit: a command whose outcome was lost is sent again with the same
// X-Command-Id, which the server recognises as a command it already has.
Error recordOutcome(State& s, std::string_view sql, sql::Params params) {
  return s.db->transaction([&](sql::Conn& c) { return c.exec(sql, params); });
}

void reject(State& s, const Command& cmd, const std::string& message) {
  (void)recordOutcome(s,
                      "UPDATE sync_commands SET status = 'rejected', error = ?, attempts = ? "
                      "WHERE id = ?",
                      {cutBytes(message, kCommandErrorLimit), cmd.attempts + 1, cmd.id});
}

void retryLater(State& s, const Command& cmd, const std::string& message) {
  (void)recordOutcome(s, "UPDATE sync_commands SET error = ?, attempts = ? WHERE id = ?",
                      {cutBytes(message, kCommandErrorLimit), cmd.attempts + 1, cmd.id});
}

void markDone(State& s, const Command& cmd, const std::string& resultId) {
  (void)recordOutcome(
      s,
      "UPDATE sync_commands SET status = 'done', error = '', result_id = ?, done_at = ?, "
      "attempts = ? WHERE id = ?",
      {resultId, nowUnix(), cmd.attempts + 1, cmd.id});
}

struct ParentState {
  bool stored = false;
  std::string status;
  std::string resultId;
};

ParentState readParent(State& s, const std::string& id) {
  ParentState parent;
  // A failed read counts as a parent that is no longer stored.
  (void)s.db->query("SELECT status, result_id FROM sync_commands WHERE id = ?", {id},
                    [&](const sql::Row& r) {
                      parent.stored = true;
                      parent.status = r.text(0);
                      parent.resultId = r.text(1);
                    });
  return parent;
}

}  // namespace

Result<FlushResult> flushCommands(State& s) {
  std::lock_guard lock(s.cmdMu);
  std::vector<Command> pending;
  Error err = s.db->query(
      "SELECT id, seq, method, path, body, parent_id, attempts FROM sync_commands "
      "WHERE status = ? ORDER BY seq",
      {"pending"}, [&](const sql::Row& r) {
        Command c;
        c.id = r.text(0);
        c.seq = r.i64(1);
        c.method = r.text(2);
        c.path = r.text(3);
        c.body = r.blob(4);
        c.parentId = r.text(5);
        c.attempts = r.i64(6);
        pending.push_back(std::move(c));
      });
  if (err) return Result<FlushResult>(FlushResult{}, err);

  FlushResult result;
  for (const Command& cmd : pending) {
    std::string path = cmd.path;
    if (!cmd.parentId.empty()) {
      ParentState parent = readParent(s, cmd.parentId);
      if (!parent.stored) {
        reject(s, cmd, "the change this depends on is no longer in the queue");
        ++result.rejected;
        continue;
      }
      if (parent.status == "pending") return result;  // never before its parent
      if (parent.status == "rejected") {
        reject(s, cmd, "not sent: the change it depends on was rejected");
        ++result.rejected;
        continue;
      }
      if (parent.resultId.empty() && path.find("{parent}") != std::string::npos) {
        // The parent was applied but its answer named no record: the path would lose its
        // id ("/invoices//post") and reach some other route, so the child is not sent.
        reject(s, cmd, "not sent: the change it depends on gave no id");
        ++result.rejected;
        continue;
      }
      path = replaceAll(path, "{parent}", parent.resultId);
    }

    auto answer = sendCommand(s, cmd, path);
    if (!answer.ok()) {
      retryLater(s, cmd, answer.err.message());
      return Result<FlushResult>(result, answer.err);
    }
    long status = answer.value.status;
    if (status >= 200 && status <= 299) {
      markDone(s, cmd, resultIdOf(answer.value.body));
      ++result.applied;
    } else if (isTransient(status)) {
      std::string text =
          "server answered " + std::to_string(status) + ": " + errorMessage(answer.value.body);
      retryLater(s, cmd, text);
      return Result<FlushResult>(result, Error(text));
    } else {
      reject(s, cmd, errorMessage(answer.value.body));
      ++result.rejected;
    }
  }
  return result;
}

Result<FlushResult> Engine::FlushCommands() {
  return flushCommands(*s_);
}

}  // namespace corb::sync
