// The command flush: sends pending commands strictly in seq order, one after another. A
// transient failure stops the flush so that nothing reaches the server out of order; a final
// refusal rejects the command and the flush goes on.
#include <chrono>
#include <vector>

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

// What the flush decided for one command.
struct Outcome {
  enum class Kind { Done, Rejected, Retry } kind;
  std::string id;
  std::string error;
  std::string resultId;
  int64_t attempts = 0;
  int64_t doneAt = 0;
};

// The outcomes of one flush, kept and written to the store together: a batch costs one commit,
// so a long flush takes the time of its requests rather than of a durable commit per command.
// Losing a batch (the program dies before it is written) is safe: those commands are sent again
// with the same X-Command-Id, which the server recognises as commands it already has, so neither
// a lost nor a second document can come of it. A batch is written once it is large or a moment
// old, so that the queue's screens follow a long flush, and always before the flush returns.
class Outcomes {
 public:
  explicit Outcomes(State& s) : s_(s) {}

  void done(const Command& cmd, std::string resultId) {
    add({Outcome::Kind::Done, cmd.id, "", std::move(resultId), cmd.attempts + 1, nowUnix()});
  }
  void rejected(const Command& cmd, const std::string& message) {
    add({Outcome::Kind::Rejected, cmd.id, cutBytes(message, kCommandErrorLimit), "",
         cmd.attempts + 1, 0});
  }
  void retry(const Command& cmd, const std::string& message) {
    add({Outcome::Kind::Retry, cmd.id, cutBytes(message, kCommandErrorLimit), "", cmd.attempts + 1,
         0});
  }

  // This flush's decision for a command not yet written, or nullptr.
  const Outcome* find(const std::string& id) const {
    for (const Outcome& o : batch_) {
      if (o.id == id) return &o;
    }
    return nullptr;
  }

  Error writeIfDue() {
    if (batch_.size() < kBatchSize && std::chrono::steady_clock::now() - oldest_ < kBatchAge)
      return {};
    return write();
  }

  Error write() {
    if (batch_.empty()) return {};
    Error err = s_.db->transaction([&](sql::Conn& c) -> Error {
      for (const Outcome& o : batch_) {
        Error e;
        switch (o.kind) {
          case Outcome::Kind::Done:
            e = c.exec(
                "UPDATE sync_commands SET status = 'done', error = '', result_id = ?, "
                "done_at = ?, attempts = ? WHERE id = ?",
                {o.resultId, o.doneAt, o.attempts, o.id});
            break;
          case Outcome::Kind::Rejected:
            e = c.exec(
                "UPDATE sync_commands SET status = 'rejected', error = ?, attempts = ? "
                "WHERE id = ?",
                {o.error, o.attempts, o.id});
            break;
          case Outcome::Kind::Retry:
            e = c.exec("UPDATE sync_commands SET error = ?, attempts = ? WHERE id = ?",
                       {o.error, o.attempts, o.id});
            break;
        }
        if (e) return e;
      }
      return {};
    });
    // A batch that could not be written is dropped: its commands are still pending in the store
    // and go again, with the same ids, at the next flush.
    batch_.clear();
    return err;
  }

 private:
  static constexpr size_t kBatchSize = 100;
  static constexpr std::chrono::milliseconds kBatchAge{250};

  void add(Outcome o) {
    if (batch_.empty()) oldest_ = std::chrono::steady_clock::now();
    batch_.push_back(std::move(o));
  }

  State& s_;
  std::vector<Outcome> batch_;
  std::chrono::steady_clock::time_point oldest_;
};

struct ParentState {
  bool stored = false;
  std::string status;
  std::string resultId;
};

// The parent as this flush left it, else as the store has it.
ParentState readParent(State& s, const Outcomes& outcomes, const std::string& id) {
  ParentState parent;
  if (const Outcome* o = outcomes.find(id)) {
    parent.stored = true;
    parent.status = o->kind == Outcome::Kind::Done       ? "done"
                    : o->kind == Outcome::Kind::Rejected ? "rejected"
                                                         : "pending";
    parent.resultId = o->resultId;
    return parent;
  }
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
  Outcomes outcomes(s);
  // Every way out writes what the flush decided; a failed write is the flush's error.
  auto finish = [&](Error failure) -> Result<FlushResult> {
    Error written = outcomes.write();
    return Result<FlushResult>(result, failure ? failure : written);
  };
  for (const Command& cmd : pending) {
    std::string path = cmd.path;
    if (!cmd.parentId.empty()) {
      ParentState parent = readParent(s, outcomes, cmd.parentId);
      if (!parent.stored) {
        outcomes.rejected(cmd, "the change this depends on is no longer in the queue");
        ++result.rejected;
        continue;
      }
      if (parent.status == "pending") return finish({});  // never before its parent
      if (parent.status == "rejected") {
        outcomes.rejected(cmd, "not sent: the change it depends on was rejected");
        ++result.rejected;
        continue;
      }
      if (parent.resultId.empty() && path.find("{parent}") != std::string::npos) {
        // The parent was applied but its answer named no record: the path would lose its
        // id ("/invoices//post") and reach some other route, so the child is not sent.
        outcomes.rejected(cmd, "not sent: the change it depends on gave no id");
        ++result.rejected;
        continue;
      }
      path = replaceAll(path, "{parent}", parent.resultId);
    }

    auto answer = sendCommand(s, cmd, path);
    if (!answer.ok()) {
      outcomes.retry(cmd, answer.err.message());
      return finish(answer.err);
    }
    long status = answer.value.status;
    if (status >= 200 && status <= 299) {
      outcomes.done(cmd, resultIdOf(answer.value.body));
      ++result.applied;
    } else if (isTransient(status)) {
      std::string text =
          "server answered " + std::to_string(status) + ": " + errorMessage(answer.value.body);
      outcomes.retry(cmd, text);
      return finish(Error(text));
    } else {
      outcomes.rejected(cmd, errorMessage(answer.value.body));
      ++result.rejected;
    }
    if (Error e = outcomes.writeIfDue()) return finish(e);
  }
  return finish({});
}

Result<FlushResult> Engine::FlushCommands() {
  return flushCommands(*s_);
}

}  // namespace corb::sync
