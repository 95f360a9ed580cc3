// The engine's private state and the helpers its source files share. Not part of the host's
// interface: only the engine's sources and tests include this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corb/http_client.h"
#include "corb/sqlite.h"
#include "engine.h"

namespace corb::sync {

// Fired once to end the auto-sync worker; the worker sleeps on it between passes. A wake asks
// the worker for a pass at once without ending it.
class StopSignal {
 public:
  enum class Woke { Stopped, Asked, Deadline };
  void fire();
  bool fired();
  void wake();
  // Sleeps until the deadline, the stop or a wake (which it consumes).
  Woke waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  bool woken_ = false;
};

struct Engine::State {
  std::shared_ptr<sql::Db> db;
  std::string apiURL;
  TokenSource getToken;
  TokenRenewer renew;  // may be empty: a refused token then simply fails the request
  std::unique_ptr<http::Client> http;  // 30-second limit per request

  std::unordered_map<std::string, std::string> cursors;
  std::shared_mutex cursorsMu;  // guards cursors only; never held across store access

  std::mutex cmdMu;  // serialises queueing, discarding, retrying and the whole flush

  std::mutex autoMu;  // guards the members below; never held across a request
  std::shared_ptr<StopSignal> stopAuto;
  std::vector<std::string> syncModels;
  int64_t lastSync = 0;  // Unix seconds; 0 means never
  std::string lastErr;
  bool online = false;
  int64_t syncingN = 0;
  std::vector<std::thread> workers;  // every worker ever started; joined when the engine goes

  // The last finished run (worker pass, SyncNow or Sync).
  bool lastRunFailed = false;
  std::vector<std::string> lastErrors;
  // The access token whose renewal the server refused; while it is still the stored one the
  // engine stops trying and the status asks the user to sign in again.
  std::optional<std::string> refusedToken;
  // Back-off of the worker after failed passes; 0 failures means none.
  int64_t failedPasses = 0;
  int64_t nextAttempt = 0;  // Unix seconds, for the status
  std::chrono::steady_clock::time_point nextAttemptAt;
  // Models whose pull has reached the end of the server's changes at least once, and the
  // progress of the first download of the others.
  std::set<std::string> pulledModels;
  int64_t downloaded = 0;
  std::map<std::string, int64_t> downloadTotals;

  std::string deviceID;  // written by Open, then only read
};

using State = Engine::State;

constexpr int64_t kPushBatchSize = 500;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kProbeTimeout = std::chrono::seconds(5);
constexpr size_t kCommandErrorLimit = 580;
constexpr size_t kErrorBodyLimit = 300;
// Pages one pull of a model may fetch in a row before leaving the rest to the next run.
constexpr int kMaxPullPages = 1000;
// A pull that goes on page after page saves its answers together, once they reach this size or
// after this long (whichever comes first) and when the model's pages end.
constexpr size_t kPullGroupBytes = size_t(8) << 20;
constexpr auto kPullGroupTime = std::chrono::seconds(1);

// How long the worker waits after `failedPasses` failed passes in a row: 5 seconds, doubling,
// at most 5 minutes.
std::chrono::seconds backoffDelay(int64_t failedPasses);

// ---- store (engine.cpp, schema.cpp) ----
Error migrate(sql::Db& db);
std::string getSetting(State& s, const std::string& key);  // "" when absent or unreadable
Error setSetting(State& s, const std::string& key, const std::string& value);
void setSyncing(State& s, bool on);

// Counts a sync run in progress for as long as it lives.
class SyncingRun {
 public:
  explicit SyncingRun(State& s) : s_(s) { setSyncing(s_, true); }
  ~SyncingRun() { setSyncing(s_, false); }
  SyncingRun(const SyncingRun&) = delete;
  SyncingRun& operator=(const SyncingRun&) = delete;

 private:
  State& s_;
};

// Saves a sync_records row by its key. An overwritten row gets the current time as updated_at;
// a new row keeps updatedAt, or the current time when it is 0.
Error saveRecord(sql::Conn& c, const std::string& model, const std::string& id,
                 std::string_view data, int64_t version, int64_t updatedAt, bool deleted);

// ---- local records (local.cpp) ----
// Stored data that is one JSON object, without a byte order mark or surrounding white space;
// "" for anything else.
std::string_view jsonObjectText(std::string_view bytes);

// ---- text (text.cpp) ----
std::string clientSlug(std::string_view text);
std::string trimUnicodeSpace(std::string_view text);
std::string upperUnicode(std::string_view text);

// ---- transport (transport.cpp) ----
Result<std::string> doGET(State& s, const std::string& url);
// Posts a body that is JSON text already.
Result<std::string> doPOST(State& s, const std::string& url, std::string body);
Result<std::string> doRequest(State& s, http::Request request);
// Sets Authorization from the token source; `used` receives the token ("" for none).
Error attachAuth(State& s, http::Request& request, std::string* used = nullptr);
// Sends with the access token. A 401 renews the sign-in once (see session.h) and sends the same
// request again with the new token; a refused renewal marks the engine as needing a sign-in.
Result<http::Response> sendAuthorized(State& s, http::Request request);
// Whether an error made by doRequest is the server's 403: a refusal, not a failure.
bool isForbidden(const Error& err);
std::string errorMessage(std::string_view body);
// A JSON library failure as a short reason, without the library's tag.
std::string jsonErrorText(const std::string& what);
bool reachable(State& s);

// ---- outbox (outbox.cpp) ----
// The process-wide outbox lock: held by every local change (record write and outbox write),
// by the marking of rows as sent and by the settlement of push answers.
std::mutex& outboxLock();
// Runs one whole change of the outbox and the records under the outbox lock in one store
// transaction; an error from `change` rolls it all back.
Error outboxTransaction(State& s, const std::function<Error(sql::Conn&)>& change);

enum class CoalesceAction { Replace, Delete, MakeDelete, MakeDeleteFromScratch };
// What a new change does to the waiting row of the same entity.
CoalesceAction coalesce(std::string_view waitingOp, std::string_view newOp, bool sent);

// Records one change in the outbox; the caller holds the outbox lock.
Error enqueue(sql::Conn& c, const std::string& model, const std::string& entityId,
              const std::string& op, int64_t baseVersion, const std::optional<std::string>& data);

constexpr const char* kOutboxColumns =
    "id, model, entity_id, op, data, version, created_at, has_conflict, server_data, "
    "server_version, conflict_msg, sent, revision, refused_msg";
struct OutboxRow {
  OutboxEntry entry;
  int64_t revision = 0;
};
OutboxRow readOutboxRow(const sql::Row& r);

// ---- push (push.cpp) ----
Result<PushCounts> push(State& s);
Result<PushCounts> pushOne(State& s, const std::string& model, const std::string& id);
Result<PushCounts> pushEntries(State& s, const std::vector<OutboxRow>& rows);

// ---- pull (pull.cpp) ----
std::string getCursor(State& s, const std::string& model);
void setCursor(State& s, const std::string& model, const std::string& cursor);
void resetCursor(State& s, const std::string& model);
Result<int64_t> pull(State& s, const std::string& model);
// Pulls a model page after page until the server has nothing more (at most kMaxPullPages);
// the records stored in all.
Result<int64_t> pullToEnd(State& s, const std::string& model);
Error pullAll(State& s, const std::vector<std::string>& models);
// Loads which models have been pulled to the end (settings "pulled:<model>").
void loadPulledModels(State& s);

// ---- cycle (cycle.cpp) ----
// failedRun, when given, tells whether a step failed (a refusal is not a failure).
SyncResult runSync(State& s, const std::vector<std::string>& models, bool* failedRun = nullptr);
// Records the end of a run for the status; failures empty means it succeeded.
void finishRun(State& s, std::vector<std::string> failures);
Result<FlushResult> flushAndRefresh(State& s, const std::vector<std::string>& models);
void tick(State& s);

// ---- commands (commands.cpp, flush.cpp) ----
std::pair<int64_t, int64_t> commandCounts(State& s);
Result<FlushResult> flushCommands(State& s);

}  // namespace corb::sync
