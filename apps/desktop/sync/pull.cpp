// Pull: brings the server's records of one model into the store, from that model's cursor on.
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "pull_answer.h"
#include "state.h"

namespace corb::sync {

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

namespace {

constexpr const char* kSaveCursor =
    "INSERT INTO sync_cursors (model, value) VALUES (?, ?) "
    "ON CONFLICT (model) DO UPDATE SET value = excluded.value";

void cacheCursor(State& s, const std::string& model, const std::string& cursor) {
  std::unique_lock lock(s.cursorsMu);
  s.cursors[model] = cursor;
}

}  // namespace

void setCursor(State& s, const std::string& model, const std::string& cursor) {
  cacheCursor(s, model, cursor);
  (void)s.db->exec(kSaveCursor, {model, cursor});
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
  auto answer = readPullAnswer(body.value);
  if (!answer.ok()) return answer.err.wrap("decoding pull response: ");
  const PullAnswer& page = answer.value;

  // One transaction per answer, the new cursor included, so that a page costs one commit and
  // the cursor never runs ahead of the records it stands for. A failed save keeps what was
  // saved before it and leaves the cursor where it was. The commit need not wait for the
  // disk: a page a power cut takes back goes with its cursor, and is simply pulled again.
  Error saveErr;
  int64_t stored = 0;
  int64_t now = nowUnix();
  auto save = [&](sql::Conn& c) -> Error {
    for (const PulledRecord& record : page.records) {
      if (record.id.empty()) continue;
      int64_t updatedAt = now;
      if (record.updatedAt) {
        if (auto parsed = parseRfc3339(*record.updatedAt)) updatedAt = *parsed;
      }
      std::string data = storedRecordBytes(record.bytes);
      if (Error e =
              saveRecord(c, model, record.id, data, record.version, updatedAt, record.deleted)) {
        saveErr = e;
        return {};
      }
      ++stored;
    }
    if (!page.cursor.empty()) {
      if (Error e = c.exec(kSaveCursor, {model, page.cursor})) saveErr = e;
    }
    return {};
  };
  Error err = s.db->transaction(save);
  // A failed save comes first: on a full disk SQLite has already rolled the transaction back,
  // and the commit's own complaint ("no transaction is active") would hide the cause.
  if (saveErr) return saveErr;
  if (err) return err;
  Page result{.count = page.count, .stored = stored, .hasMore = page.hasMore};
  if (!page.cursor.empty()) {
    result.cursorMoved = page.cursor != cursor;
    cacheCursor(s, model, page.cursor);
  }
  notePage(s, model, page, stored);
  return result;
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
