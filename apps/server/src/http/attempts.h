// Exactly-once answers: a changing request that carries an attempt key (X-Command-Id, else
// Idempotency-Key) runs once per caller and key; a repeat waits for the first to end and gets
// its answer again, marked Idempotent-Replayed.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "http/context.h"

namespace corb::server {

// Attempt keys being served right now, so a second attempt with the same key waits for the
// first to end.
class AttemptSlots {
 public:
  // Holds a slot until destroyed; waits while another holds it.
  class Hold {
   public:
    Hold(AttemptSlots& slots, std::string slot);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    AttemptSlots& slots_;
    std::string slot_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> inFlight_;
};

// Whether an answer is final, so that a repeated attempt may be given it again.
bool rememberable(int status);

// Stores ctx's answer under its attempt key (inside the caller's transaction).
void storeAttempt(sql::Conn& c, Ctx& ctx);

// Runs handler for ctx, or replays the answer already given to the same attempt. Requests
// without a key, or on routes that are not replayable, simply run.
void runOnce(AttemptSlots& slots, Ctx& ctx, bool replayable,
             const std::function<void(Ctx&)>& handler);

}  // namespace corb::server
