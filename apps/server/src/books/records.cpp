/*
 * Settles one pushed change at a time. applyChange checks the request's shape, loads the stored
 * record and compares versions, then answers with a conflict, with a success that writes nothing,
 * or by applying the change. Creates and updates share applyWrite, which makes its checks before
 * it writes; a delete is checked, then removes the record. Both finish by refreshing the totals of
 * drafts whose lines were touched. Refusals thrown at any depth become result objects in
 * applyChange.
 */
#include "books/records.h"

#include <set>

#include "bank/reconcile.h"
#include "books/chart.h"
#include "books/documents.h"
#include "books/errors.h"
#include "books/money.h"
#include "books/record_rules.h"
#include "books/recurring.h"
#include "corb/models.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {
namespace {

using rules::checkDelete;
using rules::draftOwner;
using rules::invalid;
using rules::kindOfLineModel;
using rules::periodDateOf;
using rules::Refusal;
using rules::refuse;
using rules::validate;

// After a change, drafts whose lines moved get fresh totals.
void afterChange(sql::Conn& c, const std::string& model, const Json& before, const Json& after) {
  const DocKind* k = kindOfLineModel(model);
  if (!k) return;
  std::set<std::string> owners;
  // Both versions are read because an update can move a line between documents: from draft A to
  // draft B, both need new totals. An unmoved line names the same owner twice, and the set keeps
  // it to one recompute.
  for (const Json* d : {&before, &after}) {
    std::string id = text(*d, k->lineKey.c_str());
    if (!id.empty()) owners.insert(id);
  }
  for (const auto& id : owners) recomputeDraft(c, *k, id);
}

Json conflictResult(const store::Stored& s, const std::string& message) {
  return {{"ok", false},
          {"code", "VERSION_CONFLICT"},
          {"message", message},
          {"server_version", s.version},
          {"server_data", s.data}};
}

Json okResult(int64_t version) {
  return {{"ok", true}, {"new_version", version}};
}

// Writes the client's fields over the stored record (server-owned fields are the server's).
int64_t write(sql::Conn& c, const PushChange& ch, const Json& data,
              const std::optional<store::Stored>& before) {
  // The record is built from the pushed fields and the change's own id; of the stored copy, only a
  // template's run state is carried over here.
  Json rec = Json::object();
  rec["id"] = ch.id;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!store::serverOwnedField(it.key())) rec[it.key()] = it.value();
  }
  // A template deleted and made again under its id goes on from the runs it already made.
  if (ch.model == recurring::kModel) recurring::keepRunState(rec, before ? &before->data : nullptr);
  return store::put(c, ch.model, rec);
}

Json applyWrite(sql::Conn& c, const PushChange& ch, const std::optional<store::Stored>& before,
                const Pusher& who) {
  if (before && before->locked) {
    refuse("LOCKED", "This entry was posted from a document; void the document instead");
  }
  validate(c, ch, ch.data, before, who);
  // The stored date is checked as well as the pushed data. Otherwise an entry in a closed period
  // could be moved out of it by pushing an open date.
  if (before && !before->deleted && ch.model == "journal_entries") {
    checkPeriodOpen(c, text(before->data, "entry_date"));
  }
  // The line's present owner must be a draft too, or a line could be taken from a posted document
  // by naming a draft as its new owner.
  if (before && !before->deleted && kindOfLineModel(ch.model)) {
    const DocKind& k = *kindOfLineModel(ch.model);
    draftOwner(c, k, text(before->data, k.lineKey.c_str()));
  }
  // Moving a line changes the entry it leaves, so that entry's period must be open as well.
  if (before && !before->deleted && ch.model == "journal_lines") {
    std::string oldEntry = text(before->data, "journal_entry_id");
    if (oldEntry != text(ch.data, "journal_entry_id"))
      checkPeriodOpen(c, periodDateOf(c, oldEntry));
  }
  int64_t version = write(c, ch, ch.data, before);
  afterChange(c, ch.model, before ? before->data : Json::object(), ch.data);
  return okResult(version);
}

}  // namespace

Json applyChange(sql::Conn& c, const PushChange& ch, const Pusher& who) {
  try {
    if (ch.op != "create" && ch.op != "update" && ch.op != "delete") {
      invalid("op must be create, update or delete");
    }
    if (!store::isModel(ch.model)) invalid("unknown model " + ch.model);
    if (ch.id.empty() || ch.id.size() > 64) invalid("id must be a text of 1 to 64 characters");
    if (docKind(ch.model)) {
      refuse("READ_ONLY_MODEL", ch.model +
                                    " are changed through their own requests (save, post, "
                                    "void, delete), not through sync");
    }
    if (ch.op != "delete" && !ch.data.is_object()) invalid("data must be an object");
    bank::refuseChangeToReconciled(c, ch.model, ch.id, ch.data);

    auto before = store::find(c, ch.model, ch.id);
    if (ch.op == "create") {
      if (before && !before->deleted) {
        // A create whose answer was lost comes again: the same content settles it.
        if (store::sameContent(before->data, ch.data)) return okResult(before->version);
        // Sending the stored version shows that the client knew the server's copy when it chose
        // its own content. With any other version it gets that copy back to compare.
        if (ch.version != before->version) {
          return conflictResult(*before, "A record with this id already exists on the server");
        }
        return applyWrite(c, ch, before, who);  // the copy was settled against this version
      }
      // Making a deleted record again under its id needs the version of the deletion, so a client
      // unaware of it cannot bring the record back by accident.
      if (before && before->deleted && ch.version != before->version) {
        return conflictResult(*before, "This record was deleted on the server");
      }
      return applyWrite(c, ch, before, who);
    }
    if (ch.op == "update") {
      if (!before) refuse("NOT_FOUND", "This record is not on the server");
      if (before->deleted) return conflictResult(*before, "This record was deleted on the server");
      if (ch.version != before->version) {
        return conflictResult(*before, "The record changed on the server since it was read");
      }
      return applyWrite(c, ch, before, who);
    }
    // delete
    if (!before || before->deleted) return okResult(before ? before->version : 0);
    // The record is live here, since a missing or deleted one was already answered with success,
    // which settles a repeated delete. Version 0 names no version the client has read, so it is
    // asked to confirm.
    if (ch.version == 0) {
      return conflictResult(*before, "The record exists on the server; confirm the delete");
    }
    if (ch.version != before->version) {
      return conflictResult(*before, "The record changed on the server since it was read");
    }
    checkDelete(c, ch, *before);
    // An entry's lines go with it, so none is left pointing at a deleted entry.
    if (ch.model == "journal_entries") {
      for (const auto& line : store::children(c, "journal_lines", ch.id)) {
        store::remove(c, "journal_lines", line.value("id", std::string()));
      }
    }
    int64_t version = store::remove(c, ch.model, ch.id);
    afterChange(c, ch.model, before->data, Json::object());
    return okResult(version);
  } catch (const Refusal& r) {
    // Only these two exception types become answers; anything else, such as a database failure,
    // passes on to the caller.
    return {{"ok", false}, {"code", r.code}, {"message", r.message}};
  } catch (const DomainError& e) {
    return {{"ok", false}, {"code", e.code}, {"message", e.message}};
  }
}

}  // namespace corb::server::books
