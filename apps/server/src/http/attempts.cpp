#include "http/attempts.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "corb/timefmt.h"
#include "db/check.h"

namespace corb::server {
namespace {

bool isMutating(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

}  // namespace

AttemptSlots::Hold::Hold(AttemptSlots& slots, std::string slot)
    : slots_(slots), slot_(std::move(slot)) {
  std::unique_lock lock(slots_.mu_);
  slots_.cv_.wait(lock, [&] { return slots_.inFlight_.count(slot_) == 0; });
  slots_.inFlight_.insert(slot_);
}

AttemptSlots::Hold::~Hold() {
  {
    std::lock_guard lock(slots_.mu_);
    slots_.inFlight_.erase(slot_);
  }
  slots_.cv_.notify_all();
}

// Answers worth remembering for a repeated attempt: final ones. Sign-in trouble, time-outs,
// rate limits and server faults are transient, so a later attempt must run again.
bool rememberable(int status) {
  return status > 0 && status < 500 && status != 401 && status != 408 && status != 429;
}

void storeAttempt(sql::Conn& c, Ctx& ctx) {
  check(c.exec(
      "INSERT OR REPLACE INTO idempotency(user_id, key, fingerprint, status, content_type, body, "
      "created_at) VALUES(?,?,?,?,?,?,?)",
      {ctx.user ? ctx.user->userId : std::string(), ctx.attemptKey, ctx.attemptFingerprint,
       ctx.reply.status, ctx.reply.contentType, sql::Blob{ctx.reply.body}, nowUnix()}));
  ctx.attemptStored = true;
}

void runOnce(AttemptSlots& slots, Ctx& ctx, bool replayable,
             const std::function<void(Ctx&)>& handler) {
  // Exactly-once: an attempt key seen before for this caller gets the first answer again.
  const httplib::Request& req = ctx.req;
  std::string key;
  if (isMutating(req.method) && replayable) {
    if (std::string cmd = ctx.header("X-Command-Id"); !cmd.empty()) {
      key = "cmd:" + cmd;
    } else if (std::string idem = ctx.header("Idempotency-Key"); !idem.empty()) {
      key = "idem:" + idem;
    }
    if (key.size() > 200) badRequest("The attempt key is too long.");
  }
  if (key.empty()) {
    handler(ctx);
    return;
  }
  ctx.attemptKey = key;
  ctx.attemptFingerprint = req.method + " " + req.path;
  AttemptSlots::Hold hold(slots, (ctx.user ? ctx.user->userId : std::string()) + "\n" + key);

  bool found = false;
  std::string fingerprint;
  check(ctx.db.query(
      "SELECT fingerprint, status, content_type, body FROM idempotency WHERE user_id = ? AND "
      "key = ?",
      {ctx.user ? ctx.user->userId : std::string(), key}, [&](const sql::Row& r) {
        found = true;
        fingerprint = r.text(0);
        ctx.reply.status = static_cast<int>(r.i64(1));
        ctx.reply.contentType = r.text(2);
        ctx.reply.body = r.text(3);
      }));
  if (found) {
    if (fingerprint != ctx.attemptFingerprint) {
      ctx.reply = Reply{};
      conflict("ATTEMPT_KEY_REUSED", "This attempt key was already used for a different request.");
    }
    ctx.reply.headers.emplace_back("Idempotent-Replayed", "true");
    return;
  }
  try {
    handler(ctx);
  } catch (const ApiError& e) {
    setError(ctx.reply, e.status, e.code, e.message, e.details);
  } catch (const books::DomainError& e) {
    setError(ctx.reply, statusOf(e.kind), e.code, e.message, e.details);
  }
  if (!ctx.attemptStored && rememberable(ctx.reply.status)) {
    // The work is done; failing to remember its answer must not turn it into a failure for the
    // caller, but a repeated attempt will then run again, which the log has to tell.
    try {
      std::lock_guard lock(ctx.writeMu);
      Error err = ctx.db.withConn([&](sql::Conn& c) {
        storeAttempt(c, ctx);
        return Error{};
      });
      check(err);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s answer to attempt not remembered: %s\n",
                   localLogStamp(nowUnix()).c_str(), e.what());
    }
  }
}

}  // namespace corb::server
