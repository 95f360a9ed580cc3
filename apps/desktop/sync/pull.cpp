// Pull: brings the server's records of one model into the store, from that model's cursor on.
#include <cmath>

#include "corb/strings.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

struct PullAnswer {
  Json data = Json::array();
  std::string cursor;
  int64_t count = 0;
  bool hasMore = false;          // the server holds further changes past this page
  std::optional<int64_t> total;  // changes past the sent cursor, this page included
};

Error readCount(const Json& object, const char* key, std::optional<int64_t>& out) {
  const Json* m = member(object, key);
  if (!m || m->is_null()) return {};
  if (!m->is_number_integer() ||
      (m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX)) ||
      m->get<int64_t>() < 0)
    return Error(std::string(key) + " is not a count");
  out = m->get<int64_t>();
  return {};
}

Result<PullAnswer> decodeAnswer(std::string_view body) {
  std::string why;
  auto parsed = parseJson(body, &why);
  if (!parsed) return Error(jsonErrorText(why));
  PullAnswer answer;
  if (parsed->is_null()) return answer;
  if (!parsed->is_object()) return Error("answer is not a JSON object");
  if (Json* data = &(*parsed)["data"]; !data->is_null()) {
    if (!data->is_array()) return Error("data is not a list");
    for (const Json& item : *data) {
      if (!item.is_object() && !item.is_null())
        return Error("data holds a value that is not an object");
    }
    answer.data = std::move(*data);
  }
  if (const Json* cursor = member(*parsed, "cursor"); cursor && !cursor->is_null()) {
    if (!cursor->is_string()) return Error("cursor is not a text");
    answer.cursor = cursor->get<std::string>();
  }
  if (const Json* count = member(*parsed, "count"); count && !count->is_null()) {
    if (!count->is_number_integer() ||
        (count->is_number_unsigned() && count->get<uint64_t>() > uint64_t(INT64_MAX)))
      return Error("count is not an integer");
    answer.count = count->get<int64_t>();
  }
  if (const Json* more = member(*parsed, "has_more"); more && !more->is_null()) {
    if (!more->is_boolean()) return Error("has_more is not a boolean");
    answer.hasMore = more->get<bool>();
  }
  if (Error e = readCount(*parsed, "total", answer.total)) return e;
  return answer;
}

// A number's integer part; other values read as 0.
int64_t versionOf(const Json& object) {
  const Json* v = member(object, "version");
  if (!v || !v->is_number()) return 0;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  double d = std::trunc(v->get<double>());
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(d);
}

}  // namespace

std::string getCursor(State& s, const std::string& model) {
  {
    std::shared_lock lock(s.cursorsMu);
    auto it = s.cursors.find(model);
    if (it != s.cursors.end()) return it->second;
  }
  bool found = false;
  auto value = s.db->queryText("SELECT value FROM sync_cursors WHERE model = ?", {model}, &found);
  if (!value.ok() || !found) return "";
  std::unique_lock lock(s.cursorsMu);
  s.cursors[model] = value.value;
  return value.value;
}

void setCursor(State& s, const std::string& model, const std::string& cursor) {
  {
    std::unique_lock lock(s.cursorsMu);
    s.cursors[model] = cursor;
  }
  (void)s.db->exec(
      "INSERT INTO sync_cursors (model, value) VALUES (?, ?) "
      "ON CONFLICT (model) DO UPDATE SET value = excluded.value",
      {model, cursor});
}

void resetCursor(State& s, const std::string& model) {
  {
    std::unique_lock lock(s.cursorsMu);
    s.cursors.erase(model);
  }
  (void)s.db->exec("DELETE FROM sync_cursors WHERE model = ?", {model});
}

namespace {

std::string pulledKey(const std::string& model) {
  return "pulled:" + model;
}

struct Page {
  int64_t count = 0;   // the server's count for the answer
  int64_t stored = 0;  // records stored from it
  bool hasMore = false;
  bool cursorMoved = false;
};

// Counts a page towards the first download of its model, and marks the model pulled once the
// server has nothing more for it.
void notePage(State& s, const std::string& model, const PullAnswer& answer, int64_t stored) {
  bool finished = false;
  {
    std::lock_guard lock(s.autoMu);
    if (s.pulledModels.contains(model)) return;
    s.downloaded += stored;
    if (answer.total && !s.downloadTotals.contains(model)) s.downloadTotals[model] = *answer.total;
    if (!answer.hasMore) {
      s.pulledModels.insert(model);
      finished = true;
      bool anyLeft = false;
      for (const std::string& m : s.syncModels) anyLeft = anyLeft || !s.pulledModels.contains(m);
      if (!anyLeft) {  // the first download is over; a later one counts from zero
        s.downloaded = 0;
        s.downloadTotals.clear();
      }
    }
  }
  // Without the mark the model only looks new again after a restart; its next pull sets it.
  if (finished) (void)setSetting(s, pulledKey(model), "1");
}

Result<Page> pullPage(State& s, const std::string& model) {
  std::string cursor = getCursor(s, model);
  // Model names come from the interface: escaping keeps them from adding query parameters.
  std::string url = s.apiURL + "/sync/pull?model=" + queryEscape(model);
  if (!cursor.empty()) url += "&since=" + queryEscape(cursor);
  auto body = doGET(s, url);
  if (!body.ok()) return body.err;
  auto answer = decodeAnswer(body.value);
  if (!answer.ok()) return answer.err.wrap("decoding pull response: ");

  // One transaction per answer; a failed save keeps what was saved before it and stops.
  Error saveErr;
  int64_t stored = 0;
  Error err = s.db->transaction([&](sql::Conn& c) -> Error {
    for (const Json& object : answer.value.data) {
      std::string id = nonEmptyString(object, "id");
      if (id.empty()) continue;
      const Json* deletedMember = member(object, "_deleted");
      bool deleted = deletedMember && deletedMember->is_boolean() && deletedMember->get<bool>();
      std::string data;
      try {
        data = object.dump();
      } catch (const Json::exception&) {
        continue;
      }
      int64_t updatedAt = nowUnix();
      if (auto text = stringMember(object, "updated_at")) {
        if (auto parsed = parseRfc3339(*text)) updatedAt = *parsed;
      }
      if (Error e = saveRecord(c, model, id, data, versionOf(object), updatedAt, deleted)) {
        saveErr = e;
        return {};
      }
      ++stored;
    }
    return {};
  });
  // A failed save comes first: on a full disk SQLite has already rolled the transaction back,
  // and the commit's own complaint ("no transaction is active") would hide the cause.
  if (saveErr) return saveErr;
  if (err) return err;
  Page page{.count = answer.value.count, .stored = stored, .hasMore = answer.value.hasMore};
  if (!answer.value.cursor.empty()) {
    page.cursorMoved = answer.value.cursor != cursor;
    setCursor(s, model, answer.value.cursor);
  }
  notePage(s, model, answer.value, stored);
  return page;
}

}  // namespace

Result<int64_t> pull(State& s, const std::string& model) {
  auto page = pullPage(s, model);
  if (!page.ok()) return Result<int64_t>(0, page.err);
  return page.value.count;
}

Result<int64_t> pullToEnd(State& s, const std::string& model) {
  int64_t total = 0;
  for (int n = 0; n < kMaxPullPages; ++n) {
    auto page = pullPage(s, model);
    if (!page.ok()) return Result<int64_t>(total, page.err);
    total += page.value.count;
    // A page that moved nothing forward would be asked for again and again.
    if (!page.value.hasMore || !page.value.cursorMoved || page.value.stored == 0) break;
  }
  return total;
}

void loadPulledModels(State& s) {
  std::set<std::string> pulled;
  // A failed read leaves every model looking new until its next pull marks it again.
  (void)s.db->query("SELECT key FROM sync_settings WHERE key LIKE 'pulled:%'", {},
                    [&](const sql::Row& r) { pulled.insert(r.text(0).substr(7)); });
  std::lock_guard lock(s.autoMu);
  s.pulledModels = std::move(pulled);
}

Error pullAll(State& s, const std::vector<std::string>& models) {
  SyncingRun run(s);
  Error first;
  for (const std::string& model : models) {
    auto pulled = pullToEnd(s, model);
    if (pulled.err && !first) first = pulled.err;
  }
  return first;
}

Result<int64_t> Engine::Pull(const std::string& model) {
  return pull(*s_, model);
}

Error Engine::PullAll(const std::vector<std::string>& models) {
  return pullAll(*s_, models);
}

}  // namespace corb::sync
