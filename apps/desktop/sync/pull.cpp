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

// What a page-walk needs to know of one answer to go on.
struct Page {
  int64_t stored = 0;  // records with an id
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

// One answer as fetched: the records point into the body.
struct Fetched {
  std::string body;
  PullAnswer answer;
  std::string sentCursor;  // the cursor the request carried
  int64_t storable = 0;    // records with an id
};

Result<std::unique_ptr<Fetched>> fetchPage(State& s, const std::string& model,
                                           const std::string& cursor) {
  // Model names come from the interface: escaping keeps them from adding query parameters.
  std::string url = s.apiURL + "/sync/pull?model=" + queryEscape(model);
  if (!cursor.empty()) url += "&since=" + queryEscape(cursor);
  auto body = doGET(s, url);
  if (!body.ok()) return body.err;
  auto page = std::make_unique<Fetched>();
  page->body = std::move(body.value);
  auto answer = readPullAnswer(page->body);
  if (!answer.ok()) return answer.err.wrap("decoding pull response: ");
  page->answer = std::move(answer.value);
  page->sentCursor = cursor;
  for (const PulledRecord& record : page->answer.records) page->storable += !record.id.empty();
  return page;
}

Page pageOf(const Fetched& f) {
  const PullAnswer& a = f.answer;
  return Page{.stored = f.storable,
              .hasMore = a.hasMore,
              .cursorMoved = !a.cursor.empty() && a.cursor != f.sentCursor};
}

// Saves fetched answers in one transaction, each answer's records followed by its cursor, so
// that the cursor never runs ahead of the records it stands for and the answers cost one
// commit between them. A failed save keeps what was saved before it, the cursor of the last
// whole answer included, and ends the saving. Returns how many answers were saved whole.
Result<size_t> savePages(State& s, const std::string& model,
                         const std::vector<std::unique_ptr<Fetched>>& pages) {
  if (pages.empty()) return size_t(0);
  Error saveErr;
  size_t whole = 0;
  int64_t now = nowUnix();
  auto save = [&](sql::Conn& c) -> Error {
    std::string compacted;
    for (const auto& page : pages) {
      for (const PulledRecord& record : page->answer.records) {
        if (record.id.empty()) continue;
        int64_t updatedAt = now;
        if (record.updatedAt) {
          if (auto parsed = parseRfc3339(*record.updatedAt)) updatedAt = *parsed;
        }
        std::string_view data = storedRecordBytes(record.bytes, compacted);
        if (Error e =
                saveRecord(c, model, record.id, data, record.version, updatedAt, record.deleted)) {
          saveErr = e;
          return {};
        }
      }
      if (!page->answer.cursor.empty()) {
        if (Error e = c.exec(kSaveCursor, {model, page->answer.cursor})) {
          saveErr = e;
          return {};
        }
      }
      ++whole;
    }
    return {};
  };
  Error err = s.db->transaction(save);
  // A failed save comes first: on a full disk SQLite has already rolled the transaction back,
  // and the commit's own complaint ("no transaction is active") would hide the cause.
  if (err) return Result<size_t>(0, saveErr ? saveErr : err);
  for (size_t i = 0; i < whole; ++i) {
    const PullAnswer& answer = pages[i]->answer;
    if (!answer.cursor.empty()) cacheCursor(s, model, answer.cursor);
    notePage(s, model, answer, pages[i]->storable);
  }
  return Result<size_t>(whole, saveErr);
}

}  // namespace

Result<int64_t> pull(State& s, const std::string& model) {
  auto fetched = fetchPage(s, model, getCursor(s, model));
  if (!fetched.ok()) return Result<int64_t>(0, fetched.err);
  std::vector<std::unique_ptr<Fetched>> pages;
  pages.push_back(std::move(fetched.value));
  auto saved = savePages(s, model, pages);
  if (saved.err) return Result<int64_t>(0, saved.err);
  return pages[0]->answer.count;
}

namespace {

// Whether a page-walk ends with this answer. A page that moved nothing forward would be asked
// for again and again.
bool endsWalk(const Page& page) {
  return !page.hasMore || !page.cursorMoved || page.stored == 0;
}

// Fetches the rest of a model's pages on a thread of its own, so that the next answers travel
// and are read while the ones before are saved. Answers are handed over in groups: one commit,
// which waits for the disk, costs more than storing a whole answer. Owned by one page-walk,
// which stops and joins it before it returns; at most about two groups are held at a time.
class PageFetcher {
 public:
  struct Group {
    std::vector<std::unique_ptr<Fetched>> pages;
    Error err;  // why the walk ended early, after these pages
    bool ended = false;
  };

  // Goes on from the walk's first answer, which is handed over first.
  PageFetcher(State& s, const std::string& model, std::unique_ptr<Fetched> first) {
    std::string cursor = first->answer.cursor;
    add(std::move(first));
    thread_ = std::thread([this, &s, model, cursor] { run(s, model, cursor); });
  }
  ~PageFetcher() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();  // after the request in flight, if any
  }
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // Waits for a group: the answers queued once they reach kPullGroupBytes, kPullGroupTime after
  // the first of them came, or when the walk has ended.
  Group take() {
    std::unique_lock lock(mu_);
    while (!ended_ && bytes_ < kPullGroupBytes) {
      if (queued_.empty()) {
        cv_.wait(lock);
      } else if (cv_.wait_until(lock, firstAt_ + kPullGroupTime) == std::cv_status::timeout) {
        break;
      }
    }
    Group group{std::move(queued_), std::move(err_), ended_};
    queued_.clear();
    err_ = {};
    bytes_ = 0;
    cv_.notify_all();
    return group;
  }

 private:
  // Queues one answer; the caller holds mu_ or is the constructor.
  void add(std::unique_ptr<Fetched> page) {
    if (queued_.empty()) firstAt_ = std::chrono::steady_clock::now();
    bytes_ += page->body.size();
    ++fetched_;
    if (endsWalk(pageOf(*page))) ended_ = true;
    queued_.push_back(std::move(page));
  }

  void run(State& s, const std::string& model, std::string cursor) {
    while (true) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || ended_ || bytes_ < kPullGroupBytes; });
        if (stopped_ || ended_) return;
        if (fetched_ >= kMaxPullPages) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
      }
      Result<std::unique_ptr<Fetched>> page;
      try {
        page = fetchPage(s, model, cursor);
      } catch (const std::exception& e) {  // out of memory: the walk ends here
        page = Error(e.what());
      }
      std::lock_guard lock(mu_);
      if (!page.ok()) {
        err_ = page.err;
        ended_ = true;
      } else {
        if (!page.value->answer.cursor.empty()) cursor = page.value->answer.cursor;
        add(std::move(page.value));
      }
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Fetched>> queued_;
  size_t bytes_ = 0;
  std::chrono::steady_clock::time_point firstAt_;
  int fetched_ = 0;
  bool ended_ = false;
  Error err_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

Result<int64_t> pullToEnd(State& s, const std::string& model) {
  auto first = fetchPage(s, model, getCursor(s, model));
  if (!first.ok()) return Result<int64_t>(0, first.err);
  std::vector<std::unique_ptr<Fetched>> pages;
  if (endsWalk(pageOf(*first.value))) {  // the usual sync: one answer, saved at once
    pages.push_back(std::move(first.value));
    auto saved = savePages(s, model, pages);
    return Result<int64_t>(saved.value ? pages[0]->answer.count : 0, saved.err);
  }
  // Answers lost with the program are simply asked for again; nothing is locked meanwhile.
  int64_t total = 0;
  PageFetcher fetcher(s, model, std::move(first.value));
  while (true) {
    PageFetcher::Group group = fetcher.take();
    auto saved = savePages(s, model, group.pages);
    for (size_t i = 0; i < saved.value; ++i) total += group.pages[i]->answer.count;
    if (saved.err) return Result<int64_t>(total, saved.err);
    if (group.err) return Result<int64_t>(total, group.err);
    if (group.ended) return total;
  }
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
