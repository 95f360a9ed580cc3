// Bridge calls, sync runs and flushes overlapping on one store.
#include <atomic>
#include <future>
#include <random>

#include "testing/engine_fixture.h"
#include "testing/sync_model_server.h"

namespace corb::sync::testing {
namespace {

using namespace std::chrono_literals;
using ConcurrencyTest = EngineTest;

// Six threads make 240 updates to one record, and the outbox has to fold them into a single row.
TEST_F(ConcurrencyTest, ConcurrentChangesOfOneEntityLeaveOneRowHoldingTheLastWrite) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        // Each write has its own value, for example 2005 for thread 2 at step 5, so the comparison
        // at the end can tell one write from another.
        Error err = engine_->LocalUpdate("items", "x", Json{{"n", t * 1000 + i}});
        ASSERT_FALSE(err) << err.message();
      }
    });
  }
  for (auto& t : threads) t.join();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, "update");
  // The row keeps version 3, the one the record started with; local edits do not raise it.
  EXPECT_EQ(rows[0].version, 3);
  // Which thread writes last is left to chance, so the waiting change is compared with the local
  // copy and not with a fixed number.
  EXPECT_EQ(Json::parse(*rows[0].data), Json::parse(record("items", "x")->data));
}

TEST_F(ConcurrencyTest, QueueingWaitsForAFlushInProgress) {
  ASSERT_FALSE(engine_->QueueCommands({{.id = "a", .method = "POST", .path = "/a"}}).err);
  auto gate = std::make_shared<Gate>();
  // The handler stops at the gate, which holds the flush in the middle of its request. It captures
  // the shared pointer by value, so the gate lives as long as the handler does.
  server_->on("POST", "/api/v1/a", [gate](const Recorded&) {
    gate->wait();
    return Reply{.status = 201, .body = R"({"data":{"id":"1"}})"};
  });
  auto flushing = std::async(std::launch::async, [this] { return engine_->FlushCommands(); });
  // Without this wait the second call could take the lock first, and the test would prove nothing.
  gate->waitForWaiters(1);
  auto queueing = std::async(std::launch::async, [this] {
    return engine_->QueueCommands({{.id = "b", .method = "POST", .path = "/b"}});
  });
  // The gate is still shut here, so a listing that needed the lock would hang the test.
  auto listing = engine_->ListCommands();  // reading takes no lock
  ASSERT_FALSE(listing.err);
  // The timeout is the wanted outcome: the call is still blocked while the flush waits for its
  // answer.
  EXPECT_EQ(queueing.wait_for(200ms), std::future_status::timeout);
  gate->open();
  EXPECT_EQ(flushing.get().value.applied, 1);
  auto queued = queueing.get();
  ASSERT_FALSE(queued.err);
  // The applied command keeps its row, so the next number is 2 and not 1 again.
  EXPECT_EQ(queued.value[0].seq, 2);
}

TEST_F(ConcurrencyTest, OverlappingFlushesSendEachCommandOnce) {
  std::vector<CommandInput> inputs;
  for (int i = 0; i < 30; ++i)
    inputs.push_back({.id = "c" + std::to_string(i), .method = "POST", .path = "/docs"});
  ASSERT_FALSE(engine_->QueueCommands(inputs).err);
  server_->on("POST", "/api/v1/docs", Reply{.status = 201, .body = R"({"data":{"id":"d"}})"});
  std::vector<std::future<Result<FlushResult>>> flushes;
  for (int i = 0; i < 4; ++i)
    flushes.push_back(std::async(std::launch::async, [this] { return engine_->FlushCommands(); }));
  int64_t applied = 0;
  // How the 30 commands are shared out among the four flushes depends on timing, so only the sum
  // is checked.
  for (auto& f : flushes) applied += f.get().value.applied;
  EXPECT_EQ(applied, 30);
  std::set<std::string> sent;
  // The insert reports false for an id already in the set, which would mean that a command went
  // out twice.
  for (const auto& r : server_->requests())
    EXPECT_TRUE(sent.insert(r.header("X-Command-Id")).second);
  EXPECT_EQ(sent.size(), 30u);
}

// Writers change their own entities while sync runs, single pushes and status polls overlap;
// once everything settles the server holds every entity's last local state.
TEST_F(ConcurrencyTest, NoLocalChangeIsLostWhileSyncRunsOverlap) {
  corb::testing::SyncModelServer model(*server_);
  constexpr int kWriters = 3, kEntities = 8, kRounds = 25;
  std::atomic<bool> writing{true};
  std::map<std::string, Json> finalState;  // entity -> last "n", or null when deleted
  std::mutex finalMu;

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // A fixed seed per writer repeats the same choices in each run, though the interleaving of
      // the threads still varies.
      std::mt19937 rng(w);
      std::map<std::string, Json> mine;
      for (int e = 0; e < kEntities; ++e) {
        // The writer's number is part of the id, so no two writers touch the same entity and each
        // one's own map is the truth about its entities.
        std::string id = "w" + std::to_string(w) + "-e" + std::to_string(e);
        ASSERT_FALSE(engine_->LocalCreate("items", id, Json{{"name", id}, {"n", 0}}));
        mine[id] = 0;
      }
      for (int round = 1; round <= kRounds; ++round) {
        for (auto& [id, n] : mine) {
          if (n.is_null()) continue;
          // Deletes happen in the last round only, for about one entity in three, so nothing is
          // edited after it is gone. Otherwise roughly every second entity is updated per round.
          if (round == kRounds && rng() % 3 == 0) {
            ASSERT_FALSE(engine_->LocalDelete("items", id));
            n = nullptr;
          } else if (rng() % 2) {
            Error err = engine_->LocalUpdate("items", id, Json{{"n", round}});
            ASSERT_FALSE(err) << err.message();
            n = round;
          }
        }
      }
      std::lock_guard lock(finalMu);
      finalState.insert(mine.begin(), mine.end());
    });
  }
  std::thread syncer([&] {
    while (writing) engine_->Sync({"items"});
  });
  std::thread confirmer([&] {
    std::mt19937 rng(99);
    while (writing) {
      // This list may be out of date by the time of the push, since the syncer can settle the same
      // row first; the result of PushOne is therefore ignored.
      auto pending = engine_->GetPendingChanges().value;
      if (!pending.empty())
        (void)engine_->PushOne("items", pending[rng() % pending.size()].entityId);
      (void)engine_->Status();
      std::this_thread::sleep_for(1ms);
    }
  });
  // The flag drops only after the writers end, so syncing overlaps the whole writing phase.
  // Joining the other two threads next leaves the settling below without rivals.
  for (auto& t : writers) t.join();
  writing = false;
  syncer.join();
  confirmer.join();

  // Settle what is left, resolving conflicts with the local copy as the user would.
  for (int pass = 0; pass < 10 && !outbox().empty(); ++pass) {
    for (const auto& e : outbox()) {
      if (!e.hasConflict) continue;
      // A waiting delete has no data, and ResolveConflict refuses what is not an object, so an
      // empty one stands in. The row remains a delete.
      Json mine = e.data ? Json::parse(*e.data) : Json::object();
      // Passing the server's version makes it the new base, so the next push is not refused over
      // the same difference.
      ASSERT_FALSE(engine_->ResolveConflict(e.model, e.entityId, mine, e.serverVersion));
    }
    auto pushed = engine_->Push();
    ASSERT_FALSE(pushed.err) << pushed.err.message();
  }
  ASSERT_TRUE(outbox().empty());

  // Three writers with eight entities each give 24 entries; deleted ones are kept in the map as
  // null.
  ASSERT_EQ(finalState.size(), size_t(kWriters * kEntities));
  for (const auto& [id, n] : finalState) {
    auto onServer = model.get("items", id);
    if (n.is_null()) {
      EXPECT_FALSE(onServer) << id;
    } else {
      ASSERT_TRUE(onServer) << id;
      EXPECT_EQ((*onServer)["n"], n) << id;
    }
  }
}

}  // namespace
}  // namespace corb::sync::testing
