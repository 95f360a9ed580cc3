// The sync engine: the local store (sync.db), local records and their outbox, the transport to
// the accounting server, push, pull with cursors, the sync cycle with its status and auto-sync
// worker, conflicts and reverts, and the document command queue with its flush.
//
// Every operation returns a result together with an error value; the host forwards bridge
// calls to these operations unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corb/error.h"
#include "corb/json.h"

namespace corb::sync {

using Json = corb::Json;

// Gives the current access token, or "" when none is stored.
using TokenSource = std::function<Result<std::string>()>;

enum class RenewalOutcome {
  Renewed,     // new tokens are stored; accessToken holds the new access token
  Refused,     // no refresh token, or the server will not renew: the user must sign in again
  Unavailable  // no answer, or an answer that may differ later: try again another time
};
struct Renewal {
  RenewalOutcome outcome = RenewalOutcome::Unavailable;
  std::string accessToken;
  Error err;  // why, when not renewed
};
// Renews the sign-in after the server refused staleToken as expired (see session.h).
using TokenRenewer = std::function<Renewal(const std::string& staleToken)>;

struct PushCounts {
  int64_t pushed = 0;
  int64_t conflicts = 0;
};

struct SyncResult {
  int64_t pushed = 0;
  int64_t pulled = 0;
  int64_t conflicts = 0;
  std::vector<std::string> errors;
  std::string startedAt;   // RFC 3339, local zone
  std::string finishedAt;  // RFC 3339, local zone
};
// {"pushed","pulled","conflicts","errors" (only when non-empty),"started_at","finished_at"}
Json toJson(const SyncResult& result);

struct SyncStatus {
  bool reachable = false;
  bool forceOffline = false;
  bool autoSync = false;
  bool syncing = false;
  int64_t pending = 0;
  int64_t queuedDocs = 0;
  int64_t rejectedDocs = 0;
  std::string lastSync;                  // omitted from JSON when empty
  std::string lastError;                 // omitted when empty
  std::string deviceId;                  // omitted when empty
  std::vector<std::string> tables;       // omitted when empty
  int64_t refused = 0;                   // outbox rows whose last push the server refused
  bool lastRunFailed = false;            // the last finished run was unreachable or a step failed
  std::vector<std::string> lastErrors;   // that run's failures; omitted when empty
  bool needsSignIn = false;              // renewing the sign-in failed; the engine waits for one
  std::vector<std::string> neverPulled;  // models never pulled to the end; omitted when empty
  int64_t downloaded = 0;  // records stored by the first download so far; with neverPulled only
  std::optional<int64_t> downloadTotal;  // what the server said that download holds
  std::string nextAttempt;               // back-off deadline, RFC 3339 local; omitted when none
};
Json toJson(const SyncStatus& status);

// One sync_outbox row.
struct OutboxEntry {
  int64_t id = 0;
  std::string model;
  std::string entityId;
  std::string op;
  std::optional<std::string> data;  // JSON bytes; nullopt for NULL
  int64_t version = 0;
  int64_t createdAt = 0;
  bool hasConflict = false;
  std::optional<std::string> serverData;
  int64_t serverVersion = 0;
  std::string conflictMsg;
  std::string refusedMsg;  // the server's reason when it refused the last push of this row
  bool sent = false;       // this row's current state has reached the server at least once
};
// {"ID","Model","EntityID","Op","Data" (base64 or null),"Version","CreatedAt","HasConflict",
//  "ServerData" (base64 or null),"ServerVersion","ConflictMsg","Refused","RefusedMsg"}
Json toJson(const OutboxEntry& entry);

// A document command as the interface builds it.
struct CommandInput {
  std::string id;
  std::string method;
  std::string path;
  Json body;  // null: no body
  int64_t parentIndex = -1;
  std::string kind;
  std::string label;
};

// One sync_commands row.
struct Command {
  std::string id;
  int64_t seq = 0;
  std::string method;
  std::string path;
  std::optional<std::string> body;  // never sent to the interface
  std::string parentId;
  std::string kind;
  std::string label;
  std::string status;
  std::string error;
  int64_t attempts = 0;
  std::string resultId;
  int64_t createdAt = 0;
  int64_t doneAt = 0;
};
// {"id","seq","method","path","parent_id","kind","label","status","error","attempts",
//  "result_id","created_at","done_at"}
Json toJson(const Command& command);

struct FlushResult {
  int64_t applied = 0;
  int64_t rejected = 0;
};

class Engine {
 public:
  // Opens (or creates) the store at path and brings its schema up to date.
  // renew, when given, is asked once when the server refuses a request's access token.
  static Result<std::shared_ptr<Engine>> Open(const std::string& path, const std::string& apiURL,
                                              TokenSource getToken, TokenRenewer renew = {});
  ~Engine();

  // Local records and the outbox.
  Error LocalCreate(const std::string& model, const std::string& id, Json data);
  Error LocalUpdate(const std::string& model, const std::string& id, const Json& patch);
  Error LocalDelete(const std::string& model, const std::string& id);
  Result<Json> LocalGet(const std::string& model, const std::string& id);  // null when absent
  Result<Json> LocalList(const std::string& model);                        // always an array
  // The same list as JSON text, joined from the stored texts without reading them into trees.
  Result<std::string> LocalListText(const std::string& model);

  // Push and pull.
  Result<PushCounts> Push();
  Result<PushCounts> PushOne(const std::string& model, const std::string& id);
  Result<int64_t> Pull(const std::string& model);
  Error PullAll(const std::vector<std::string>& models);

  // Sync cycle, status and auto-sync.
  SyncResult Sync(const std::vector<std::string>& models);
  Result<SyncResult> SyncNow();
  void StartAutoSync(const std::vector<std::string>& models, std::chrono::milliseconds interval);
  void StopAutoSync();
  SyncStatus Status();
  Error SetForceOffline(bool on);
  bool IsForceOffline();
  Error SetAutoSync(bool on);
  bool IsAutoSyncEnabled();
  bool Reachable();
  // The user has just signed in: forget a failed renewal and the back-off, and run the worker's
  // next pass at once.
  void SignedIn();

  // Conflicts and reverts.
  Result<std::vector<OutboxEntry>> GetPendingChanges();
  Result<int64_t> PendingCount();
  Error ResolveConflict(const std::string& model, const std::string& id, const Json& data,
                        int64_t version);
  Error RevertChange(const std::string& model, const std::string& id);
  Error RevertAll();

  // Document command queue and flush.
  Result<std::vector<Command>> QueueCommands(const std::vector<CommandInput>& inputs);
  Result<std::vector<Command>> ListCommands();
  std::pair<int64_t, int64_t> CommandCounts();  // pending, rejected
  Error DiscardCommand(const std::string& id);
  Error RetryCommand(const std::string& id);
  Result<FlushResult> FlushCommands();

  std::string DeviceID() const;

  struct State;  // private to the engine's source files

 private:
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace corb::sync
