// Test fixture for the engine: a store file in a fresh temporary folder, a fake accounting
// server on 127.0.0.1 and an engine opened on both, plus direct reads of the store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "corb/sqlite.h"
#include "corb/testing/fake_server.h"
#include "corb/testing/temp_dir.h"
#include "engine.h"

namespace corb::sync::testing {

using corb::testing::FakeServer;
using corb::testing::Gate;
using corb::testing::Recorded;
using corb::testing::Reply;

struct StoredRecord {
  std::string data;
  int64_t version = 0;
  int64_t updatedAt = 0;
  bool deleted = false;
};

class EngineTest : public ::testing::Test {
 public:  // helpers outside the fixture arrange rows through it
  void SetUp() override {
    server_ = std::make_unique<FakeServer>();
    openEngine();
  }

  void TearDown() override {
    engine_.reset();
    raw_.reset();
    server_.reset();
  }

  std::string dbPath() const { return (dir_ / "data" / "sync.db").string(); }
  std::string api() const { return server_->url() + "/api"; }

  void openEngine() {
    auto opened = Engine::Open(dbPath(), api(), [this]() -> Result<std::string> {
      std::lock_guard lock(tokenMu_);
      if (tokenFails_) return Error("keychain locked");
      return token_;
    });
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    engine_ = opened.value;
  }
  // Like a restart of the program: the engine goes, a new one opens the same file.
  void reopen() {
    engine_.reset();
    openEngine();
  }

  void setToken(const std::string& token, bool fails = false) {
    std::lock_guard lock(tokenMu_);
    token_ = token;
    tokenFails_ = fails;
  }

  // A second handle on the store file, for checks and for arranging rows directly.
  sql::Db& raw() {
    if (!raw_) raw_ = sql::Db::open(dbPath()).value;
    return *raw_;
  }
  void exec(const std::string& sql) {
    Error err = raw().script(sql);
    ASSERT_FALSE(err) << err.message();
  }
  int64_t countOf(const std::string& sql) { return raw().queryInt(sql).value; }

  std::optional<StoredRecord> record(const std::string& model, const std::string& id) {
    std::optional<StoredRecord> out;
    (void)raw().query(
        "SELECT data, version, updated_at, deleted FROM sync_records WHERE model = ? AND id = ?",
        {model, id}, [&](const sql::Row& r) {
          out = StoredRecord{r.text(0), r.i64(1), r.i64(2), r.i64(3) != 0};
        });
    return out;
  }

  std::vector<OutboxEntry> outbox() {
    auto entries = engine_->GetPendingChanges();
    EXPECT_TRUE(entries.ok()) << entries.err.message();
    return entries.value;
  }
  std::optional<OutboxEntry> outboxOf(const std::string& model, const std::string& id) {
    for (auto& e : outbox()) {
      if (e.model == model && e.entityId == id) return e;
    }
    return std::nullopt;
  }

  // Answers every push with "ok" and the given version for each change, and remembers the
  // changes it was sent.
  void acceptPushes(int64_t newVersion = 1) {
    server_->on("POST", "/api/sync/push", [newVersion](const Recorded& r) {
      auto body = Json::parse(r.body);
      Json results = Json::array();
      for (size_t i = 0; i < body["changes"].size(); ++i)
        results.push_back({{"ok", true}, {"new_version", newVersion}});
      return Reply{.body = Json{{"results", results}}.dump()};
    });
  }
  // The changes of every push the server received, in order.
  std::vector<Json> pushedChanges() {
    std::vector<Json> out;
    for (const auto& r : server_->requests("POST", "/api/sync/push")) {
      Json body = Json::parse(r.body);
      for (const auto& c : body["changes"]) out.push_back(c);
    }
    return out;
  }
  void answerPulls(const std::string& model, Json body) {
    server_->on("GET", "/api/sync/pull", [model, body](const Recorded& r) {
      if (r.param("model") != model) return Reply{.body = R"({"data":[],"cursor":"","count":0})"};
      return Reply{.body = body.dump()};
    });
  }

  corb::testing::TempDir tmp_{"corb-engine-"};  // removed, with the store, after the engine
  std::filesystem::path dir_{tmp_.path()};
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<sql::Db> raw_;
  std::mutex tokenMu_;
  std::string token_ = "tok";
  bool tokenFails_ = false;
};

}  // namespace corb::sync::testing
