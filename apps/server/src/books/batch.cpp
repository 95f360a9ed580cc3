/*
 * Applies a batch of pushed changes in rounds until no touched hand-keyed entry is left
 * unbalanced. Each change passes the gate, is matched to the journal entries it can affect and
 * runs under its own savepoint. When a round leaves entries unbalanced, they are put on hold, the
 * whole batch is rolled back and the next round skips their changes. The answers of the first
 * round are kept so that a change refused for its own reason still reports that reason.
 */
#include "books/batch.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "books/ledger.h"
#include "db/check.h"
#include "db/store.h"

namespace corb::server::books {
namespace {

std::string textOf(const Json& d, const char* key) {
  const Json* m = member(d, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

// The journal entries whose balance a change can move: the entry itself, or the entries a line
// belongs to before and after the change.
std::set<std::string> entriesOf(sql::Conn& c, const PushChange& ch) {
  std::set<std::string> out;
  if (ch.model == "journal_entries") {
    out.insert(ch.id);
  } else if (ch.model == "journal_lines") {
    // A delete names no new entry, so its entry comes from the stored line alone. An update that
    // moves a line yields two entries, as both balances shift.
    if (ch.op != "delete") out.insert(textOf(ch.data, "journal_entry_id"));
    if (auto before = store::find(c, "journal_lines", ch.id)) {
      out.insert(textOf(before->data, "journal_entry_id"));
    }
  }
  out.erase("");
  return out;
}

bool accepted(const Json& result) {
  return result.is_object() && result.value("ok", false);
}

Json applyOne(sql::Conn& c, const PushChange& ch, const Pusher& who) {
  check(c.exec("SAVEPOINT change"));
  Json result = applyChange(c, ch, who);
  // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE after it is needed
  // in both cases.
  if (!accepted(result)) check(c.exec("ROLLBACK TO change"));
  check(c.exec("RELEASE change"));
  return result;
}

}  // namespace

std::vector<Json> applyBatch(sql::Conn& c, const std::vector<PushChange>& changes,
                             const Pusher& who, const Gate& gate) {
  check(c.exec("SAVEPOINT batch"));
  std::map<std::string, std::string> held;  // entry id -> why its changes are refused
  std::vector<Json> firstPass;
  std::vector<Json> results;
  for (;;) {
    results.clear();
    std::set<std::string> touched;
    for (size_t i = 0; i < changes.size(); ++i) {
      const PushChange& ch = changes[i];
      Json refusal = gate(i, ch);
      if (!refusal.is_null()) {
        results.push_back(std::move(refusal));
        continue;
      }
      // Must run before applyOne, which may move or delete the stored line that names the old
      // entry.
      std::set<std::string> entries = entriesOf(c, ch);
      auto heldEntry = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& id) { return held.count(id) > 0; });
      if (heldEntry != entries.end()) {
        bool ownRefusal = i < firstPass.size() && !accepted(firstPass[i]);
        results.push_back(
            ownRefusal
                ? firstPass[i]
                : Json{{"ok", false}, {"code", "UNBALANCED_ENTRY"}, {"message", held[*heldEntry]}});
        continue;
      }
      Json result = applyOne(c, ch, who);
      // Refused changes left nothing behind, so their entries need no balance check.
      if (accepted(result)) touched.insert(entries.begin(), entries.end());
      results.push_back(std::move(result));
    }
    if (firstPass.empty()) firstPass = results;
    // Each round holds back at least one more entry, so the rounds end.
    auto unbalanced = unbalancedEntries(c, touched);
    if (unbalanced.empty()) break;
    for (auto& u : unbalanced) held.emplace(u.entryId, std::move(u.message));
    // Everything is undone, including changes to balanced entries, because later changes may have
    // built on the ones now refused. The savepoint stays open for the next round.
    check(c.exec("ROLLBACK TO batch"));
  }
  check(c.exec("RELEASE batch"));
  return results;
}

}  // namespace corb::server::books
