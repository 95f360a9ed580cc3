// A small accounting server model on top of FakeServer: it keeps versioned records per model
// and answers health, pull (with sequence cursors and pages) and push the way the real server
// does, including version conflicts. For tests that need a server with memory.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "corb/json.h"
#include "corb/testing/fake_server.h"

namespace corb::testing {

// Holds the records in memory and answers HTTP requests from them, while tests change and inspect
// the same records through the public methods. The handlers it installs keep a pointer to this
// object, so it must outlive the requests they serve. Each change raises the record's version and
// gives it the next number of one sequence. Push compares versions to find conflicts, and pull
// uses the sequence as its cursor. One mutex is held for the whole of each handler and each public
// method.
class SyncModelServer {
 public:
  // The base must match the path of the API address the client uses. A small pageSize makes a
  // client follow cursors over several pulls.
  explicit SyncModelServer(FakeServer& http, const std::string& base = "/api",
                           size_t pageSize = 1000)
      : pageSize_(pageSize) {
    http.on("GET", base + "/health", Reply{.body = R"({"status":"ok"})"});
    http.on("GET", base + "/sync/pull", [this](const Recorded& r) { return pull(r); });
    http.on("POST", base + "/sync/push", [this](const Recorded& r) { return push(r); });
  }

  // A change made on the server by someone else.
  void put(const std::string& model, const std::string& id, corb::Json data) {
    std::lock_guard lock(mu_);
    // A new entry starts at version 0, so its first put makes it 1. A deleted one comes back with
    // its version counting on.
    Entry& e = models_[model][id];
    e.version += 1;
    data["id"] = id;
    data["version"] = e.version;
    e.data = std::move(data);
    e.deleted = false;
    // The new number lies beyond every cursor handed out so far, so the next pull of this model
    // includes the record again.
    e.seq = ++seq_;
  }

  std::optional<corb::Json> get(const std::string& model, const std::string& id) {
    std::lock_guard lock(mu_);
    auto m = models_.find(model);
    if (m == models_.end()) return std::nullopt;
    auto it = m->second.find(id);
    if (it == m->second.end() || it->second.deleted) return std::nullopt;
    return it->second.data;
  }

  int64_t version(const std::string& model, const std::string& id) {
    std::lock_guard lock(mu_);
    return models_[model][id].version;
  }

  // How pushes end from now on: answered, applied with the answer lost on the way back, or
  // lost on the way in (not applied).
  enum class PushFate { Answered, AppliedAnswerLost, LostUnapplied };
  void setPushFate(PushFate fate) {
    std::lock_guard lock(mu_);
    fate_ = fate;
  }

  // Live (not deleted) ids of a model.
  std::vector<std::string> ids(const std::string& model) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, e] : models_[model])
      if (!e.deleted) out.push_back(id);
    return out;
  }

 private:
  // A deleted record stays as an entry, so that pull can report the deletion and a later create
  // continues its version. seq is the number of its latest change only.
  struct Entry {
    corb::Json data;
    int64_t version = 0;
    bool deleted = false;
    int64_t seq = 0;
  };

  // Sends the records changed after "since", oldest change first. With a page size of 2 and
  // records at 9, 3 and 5, the first pull sends 3 and 5 with cursor "5", the next sends 9, and the
  // one after that is empty with an empty cursor.
  Reply pull(const Recorded& r) {
    std::lock_guard lock(mu_);
    int64_t since = r.param("since").empty() ? 0 : std::stoll(r.param("since"));
    std::vector<std::pair<int64_t, corb::Json>> changed;
    for (const auto& [id, e] : models_[r.param("model")]) {
      if (e.seq <= since) continue;
      corb::Json copy =
          e.deleted ? corb::Json{{"id", id}, {"version", e.version}, {"_deleted", true}} : e.data;
      changed.emplace_back(e.seq, std::move(copy));
    }
    // The map runs in order of id. Cutting the page before sorting by sequence could put the
    // cursor past records that were never sent.
    std::sort(changed.begin(), changed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (changed.size() > pageSize_) changed.resize(pageSize_);
    corb::Json data = corb::Json::array();
    for (auto& [s, copy] : changed) data.push_back(std::move(copy));
    std::string cursor = changed.empty() ? "" : std::to_string(changed.back().first);
    return Reply{.body =
                     corb::Json{{"data", data}, {"cursor", cursor}, {"count", data.size()}}.dump()};
  }

  corb::Json conflict(const Entry& e) {
    return {{"ok", false},
            {"code", "VERSION_CONFLICT"},
            {"message", "record was changed on the server"},
            {"server_version", e.version},
            {"server_data", e.data}};
  }

  // Judges the changes one by one and adds one result for each in the same order; a refused change
  // does not stop those after it. Each must carry a version, even a create, which does not use it.
  Reply push(const Recorded& r) {
    std::lock_guard lock(mu_);
    if (fate_ == PushFate::LostUnapplied) return Reply{.drop = true};
    corb::Json results = corb::Json::array();
    corb::Json body = corb::Json::parse(r.body);
    for (const auto& change : body["changes"]) {
      std::string op = change["op"], model = change["model"], id = change["id"];
      int64_t base = change["version"];
      auto& table = models_[model];
      auto it = table.find(id);
      bool exists = it != table.end() && !it->second.deleted;
      if (op == "create") {
        if (exists) {
          // A create sent again with the same data succeeds without a new version. The stored data
          // carries its version, so the sent copy gets the same one before they are compared:
          // {"id":"a"} then equals a stored {"id":"a","version":1}.
          corb::Json sent = change["data"];
          sent["version"] = it->second.version;
          results.push_back(sent == it->second.data
                                ? corb::Json{{"ok", true}, {"new_version", it->second.version}}
                                : conflict(it->second));
          continue;
        }
        Entry& e = table[id];
        e.version += 1;
        e.data = change["data"];
        e.data["version"] = e.version;
        e.deleted = false;
        e.seq = ++seq_;
        results.push_back({{"ok", true}, {"new_version", e.version}});
      } else if (op == "update") {
        if (!exists) {
          results.push_back({{"ok", false}, {"code", "NOT_FOUND"}, {"message", "not found"}});
        } else if (base != it->second.version) {
          // A base of 2 against a stored 3 means the client has not seen the latest change, so
          // nothing is written.
          results.push_back(conflict(it->second));
        } else {
          Entry& e = it->second;
          e.version += 1;
          e.data = change["data"];
          e.data["version"] = e.version;
          e.seq = ++seq_;
          results.push_back({{"ok", true}, {"new_version", e.version}});
        }
      } else {
        if (!exists) {
          // Deleting what is already gone succeeds, so a repeated delete does no harm.
          results.push_back({{"ok", true}, {"new_version", 0}});
        } else if (base != it->second.version) {
          results.push_back(conflict(it->second));
        } else {
          Entry& e = it->second;
          e.version += 1;
          e.deleted = true;
          e.seq = ++seq_;
          results.push_back({{"ok", true}, {"new_version", e.version}});
        }
      }
    }
    // Checked after the loop, so the changes stay applied. An update sent again then finds its
    // base version outdated and gets a conflict.
    if (fate_ == PushFate::AppliedAnswerLost) return Reply{.drop = true};
    return Reply{.body = corb::Json{{"results", results}}.dump()};
  }

  std::mutex mu_;
  PushFate fate_ = PushFate::Answered;
  std::map<std::string, std::map<std::string, Entry>> models_;
  // Shared by all models. The first change gets 1, so a "since" of 0 covers everything.
  int64_t seq_ = 0;
  size_t pageSize_;
};

}  // namespace corb::testing
