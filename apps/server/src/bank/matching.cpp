// Matching statement lines to ledger movements: the workspace with its proposals, and matches
// confirmed or removed by hand.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "bank/imports.h"
#include "bank/reconcile_parts.h"
#include "books/dates.h"
#include "books/money.h"
#include "corb/timefmt.h"
#include "db/check.h"

namespace corb::server::bank {
namespace {

using books::FieldErrors;

// How far apart the bank's date and the ledger's date of one movement may be for a proposal.
constexpr int64_t kProposalDays = 5;
// The most movements one statement line may be split over. The refusal text in confirmMatch spells
// out 50, so the two change together.
constexpr size_t kMaxSplit = 50;

// Lowercases the text and keeps runs of three or more letters or digits; anything else ends a
// word. "INV-0042 Acme Co" gives "inv", "0042" and "acme", while "co" is too short to say anything
// about likeness.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  // The added space ends the last word, which would otherwise stay in w and be lost. The unsigned
  // char casts matter because isalnum and tolower are undefined for negative values.
  for (char ch : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    } else {
      if (w.size() >= 3) out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// How alike a statement line and a movement read: the movement's number in the line's text
// counts most, then words they share.
int similarity(const Line& line, const Movement& m) {
  // The result is 0, 15, 50 or 65: 50 for the number, 15 for a shared word, and each counts once
  // at most.
  std::string lineText = line.description + " " + line.reference;
  std::string upper = lineText;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string ref = m.reference;
  for (char& ch : ref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  int score = 0;
  // The length test keeps a short number such as "7" from hitting unrelated text, and an empty one
  // from being found in every line.
  if (ref.size() >= 3 && upper.find(ref) != std::string::npos) score += 50;
  auto a = words(lineText);
  std::set<std::string> b;
  for (const auto& w : words(m.reference + " " + m.memo + " " + m.contact)) b.insert(w);
  for (const auto& w : a) {
    if (b.count(w)) {
      score += 15;
      // One shared word is enough, so a long memo cannot outweigh a matching number.
      break;
    }
  }
  return score;
}

}  // namespace

// Confirmed matches still standing, per statement line: every movement still in the ledger and
// their amounts still adding up to the line (a voided payment or an edited entry undoes a match).
std::map<std::string, std::vector<std::string>> validMatches(
    sql::Conn& c, const std::vector<Line>& lines,
    const std::map<std::string, const Movement*>& byId) {
  // A line without a standing match gets no key at all, so callers test for presence and never
  // meet an empty list.
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& line : lines) {
    std::vector<std::string> ids;
    int64_t sum = 0;
    bool stale = false;
    check(
        c.query("SELECT journal_line_id FROM bank_matches WHERE line_id = ? ORDER BY created_at, "
                "journal_line_id",
                {line.id}, [&](const sql::Row& r) {
                  std::string id = r.text(0);
                  auto it = byId.find(id);
                  if (it == byId.end()) {
                    // One lost movement spoils the whole match, even if the others still exist.
                    // The return only leaves this row's callback; the flag carries the result past
                    // the remaining rows.
                    stale = true;
                    return;
                  }
                  sum += it->second->amount;
                  ids.push_back(id);
                }));
    // The sum uses today's ledger amounts, not those stored with the match. A line of -12000
    // matched to -7000 and -5000 stands; if the second becomes -4500 the sum is -11500 and the
    // match drops out. Its rows stay in the table.
    if (!ids.empty() && !stale && sum == line.amount) out[line.id] = ids;
  }
  return out;
}

Json workspace(sql::Conn& c, const std::string& accountId) {
  Json account = requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  // The candidates below point into ms and lines, so neither vector may be changed or sorted while
  // they are in use.
  auto ms = movements(c, accountId, true);
  auto byId = indexOf(ms);
  auto lines = openLines(c, accountId);
  auto matches = validMatches(c, lines, byId);
  // Only movements of standing matches are taken. Those of a match that no longer holds can be
  // proposed again.
  std::set<std::string> taken;
  for (const auto& [lineId, ids] : matches) taken.insert(ids.begin(), ids.end());

  // Proposals: one movement per unmatched line, best candidates first, no movement twice.
  struct Candidate {
    int score;
    const Line* line;
    const Movement* movement;
  };
  std::vector<Candidate> candidates;
  for (const auto& line : lines) {
    if (matches.count(line.id)) continue;
    auto ld = dates::parse(line.date);
    for (const auto& m : ms) {
      // The amounts must be equal to the last unit, sign included, so a split is never proposed;
      // it has to be chosen by hand.
      if (taken.count(m.journalLineId) || m.amount != line.amount) continue;
      auto md = dates::parse(m.date);
      if (!ld || !md) continue;
      int64_t apart = std::llabs(*ld - *md);
      if (apart > kProposalDays) continue;
      // Each day nearer is worth 10: the same day gives 50 and five days apart gives 0. Two days
      // apart with the movement's number in the text gives 30 + 50 = 80.
      int score = static_cast<int>((kProposalDays - apart) * 10) + similarity(line, m);
      candidates.push_back({score, &line, &m});
    }
  }
  // A stable sort leaves equal scores in line order and then movement order, so the same data
  // gives the same proposals each time.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::set<std::string> proposedLines, proposedMovements;
  Json proposals = Json::array();
  for (const auto& cand : candidates) {
    // The choice is greedy. If line A scores 90 with M and 60 with N, and line B scores 80 with M
    // alone, A takes M, B gets nothing, and A with N is passed over.
    if (proposedLines.count(cand.line->id) || proposedMovements.count(cand.movement->journalLineId))
      continue;
    proposedLines.insert(cand.line->id);
    proposedMovements.insert(cand.movement->journalLineId);
    proposals.push_back({{"line_id", cand.line->id},
                         {"journal_line_ids", Json::array({cand.movement->journalLineId})},
                         {"score", cand.score}});
  }

  Json linesJson = Json::array();
  for (const auto& line : lines) {
    Json j = lineJson(line, currency);
    auto it = matches.find(line.id);
    j["matched_journal_line_ids"] = it == matches.end() ? Json::array() : Json(it->second);
    linesJson.push_back(std::move(j));
  }
  Json movementsJson = Json::array();
  for (const auto& m : ms) {
    Json j = movementJson(m, currency);
    j["matched"] = taken.count(m.journalLineId) > 0;
    movementsJson.push_back(std::move(j));
  }
  Latest latest = latestReconciliation(c, accountId);
  auto mapping = storedMapping(c, accountId);
  return {{"account",
           {{"id", accountId},
            {"name", account.value("name", std::string())},
            {"code", account.value("code", std::string())}}},
          {"currency", currency},
          {"lines", linesJson},
          {"movements", movementsJson},
          {"proposals", proposals},
          {"csv_mapping", mapping ? mappingToJson(*mapping) : Json()},
          {"last_reconciliation", latest.found ? reconciliationJson(c, latest.id) : Json()}};
}

// Replaces whatever the line was matched to before. All checks on the movements come before the
// first insert.
void confirmMatch(sql::Conn& c, const std::string& lineId,
                  const std::vector<std::string>& journalLineIds, const std::string& userId) {
  Line line = requireLine(c, lineId);
  if (!line.reconciliationId.empty()) {
    books::conflict("RECONCILED", "This statement line is already reconciled.");
  }
  FieldErrors errs;
  if (journalLineIds.empty()) errs.add("journal_line_ids", "Choose at least one movement.");
  if (journalLineIds.size() > kMaxSplit)
    errs.add("journal_line_ids", "Choose at most 50 movements.");
  // A repeated id would add its amount twice, so one movement of 5000 could pass for a line of
  // 10000.
  std::set<std::string> unique(journalLineIds.begin(), journalLineIds.end());
  if (unique.size() != journalLineIds.size())
    errs.add("journal_line_ids", "Choose each movement once.");
  errs.throwIfAny();
  std::string accountId = accountOfLine(c, lineId);
  std::string currency = accountCurrency(c);
  // Only open movements of the line's own account are loaded, so a reconciled one or one from
  // another account fails the lookup below.
  auto ms = movements(c, accountId, true);
  auto byId = indexOf(ms);
  // Matches of this line left over from movements since voided or changed go first.
  check(c.exec("DELETE FROM bank_matches WHERE line_id = ?", {lineId}));
  int64_t sum = 0;
  for (const auto& id : journalLineIds) {
    auto it = byId.find(id);
    if (it == byId.end()) {
      books::unprocessable("NOT_A_MOVEMENT",
                           "A chosen movement is not an unreconciled movement of this account.");
    }
    bool used = false;
    // This line's own rows were deleted above, so a row found here belongs to another line.
    // Checking before that delete would refuse a repeated confirmation of the same movement.
    check(c.query("SELECT 1 FROM bank_matches WHERE journal_line_id = ?", {id},
                  [&](const sql::Row&) { used = true; }));
    if (used) {
      books::conflict("ALREADY_MATCHED", "The movement " + it->second->reference + " of " +
                                             it->second->date +
                                             " is already matched to another statement line.");
    }
    sum += it->second->amount;
  }
  // The sum is signed, so a split may mix directions: -10000 and 1500 together match a line of
  // -8500.
  if (sum != line.amount) {
    books::unprocessable("AMOUNTS_DIFFER", "The movements add up to " +
                                               money::format(sum, currency) +
                                               " but the statement line is " +
                                               money::format(line.amount, currency) + ".");
  }
  // One time serves the whole split, so validMatches, which sorts by time and then id, returns its
  // movements in id order.
  std::string now = utcText(nowUnix());
  for (const auto& id : journalLineIds) {
    // The operator[] on byId would insert a null pointer for an unknown id; the first loop has
    // already refused those.
    check(c.exec(
        "INSERT INTO bank_matches(line_id, journal_line_id, entry_id, amount, user_id, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        {lineId, id, byId[id]->entryId, byId[id]->amount, userId, now}));
  }
}

void removeMatch(sql::Conn& c, const std::string& lineId) {
  Line line = requireLine(c, lineId);
  if (!line.reconciliationId.empty()) {
    books::conflict(
        "RECONCILED",
        "This statement line is reconciled. Undo the reconciliation before you unmatch it.");
  }
  // Removes every movement of a split at once. A line with no match is not an error; nothing is
  // deleted.
  check(c.exec("DELETE FROM bank_matches WHERE line_id = ?", {lineId}));
}

}  // namespace corb::server::bank
