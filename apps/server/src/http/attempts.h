// Exactly-once answers: a changing request that carries an attempt key (X-Command-Id, else
// Idempotency-Key) runs once per caller and key; a repeat waits for the first to end and gets
// its answer again, marked Idempotent-Replayed.
#pragma once

#include "http/context.h"

namespace corb::server {

// Whether an answer is final, so that a repeated attempt may be given it again.
bool rememberable(int status);

// Stores ctx's answer under its attempt key (inside the caller's transaction).
void storeAttempt(sql::Conn& c, Ctx& ctx);

// Runs handler for ctx, or replays the answer already given to the same attempt. Requests
// without a key, or on routes that are not replayable, simply run.
void runOnce(App& app, Ctx& ctx, bool replayable, const std::function<void(Ctx&)>& handler);

}  // namespace corb::server
