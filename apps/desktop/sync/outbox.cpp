// The outbox: one waiting row per entity, later changes folded into it.
//
// Invariants. Every writer of sync_outbox keeps them; the code that keeps one names it by its
// number, and each has a test that fails when it is broken (named after each one below).
//
//  1. A whole change is one transaction under the outbox lock: the record write and the outbox
//     write of a local change, a conflict resolution, a revert, the claim of rows for a push and
//     the settlement of its answer. A change the store refuses half-way leaves nothing behind,
//     and a push never settles a row between the two halves of a change.
//     (OutboxInvariants.AReviewChangeTheStoreRefusesHalfWayLeavesNothingBehind,
//     LocalTest.AChangeTheStoreRefusesHalfWayLeavesNothingBehind)
//  2. At most one row per entity (model, entity id): a later change folds into the row that is
//     already waiting, by the coalescing table.
//     (OutboxInvariants.OneRowPerEntityWhateverTheChanges)
//  3. Every change folded into a row raises its revision, and so do a resolution and a revert
//     that rewrites the row. (OutboxInvariants.EveryFoldedChangeRaisesTheRevision)
//  4. Settlement goes by revision: an "ok" removes a row only while it holds the revision that
//     was sent; a row changed in flight stays and waits against the version the server gave.
//     (InFlightTest.AnUpdateDuringAnUpdatesFlightGoesOutAgainstTheNewVersion)
//  5. A row is marked sent by the statement that claims it for a push, before the request
//     leaves, so a later delete knows the server may hold the create.
//     (PushTest.ADeleteAfterTheProgramDiedDuringTheCreateReachesTheServer)
//  6. A delete after a sent create is still sent, against version 0; only a create that never
//     left this computer is forgotten. (PushTest.ADeleteAfterALostCreateAnswerReachesTheServer)
//  7. Reverting a sent create queues a delete against version 0 instead of forgetting it;
//     reverting any other change drops the row and forgets the model's cursor, so the next pull
//     brings the server's copy back. (RevertAfterALostAnswer.*)
//  8. A row in conflict is never sent until it is resolved or changed again.
//     (PushTest.VerdictsOtherThanOkAreKeptOnTheRow)
//  9. A row keeps the queue position and base version of its first change while later changes
//     fold in; only settlement (4) and resolution move the base version.
//     (LocalTest.CoalescingTable)
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {

std::mutex& outboxLock() {
  static std::mutex mu;
  return mu;
}

Error outboxTransaction(State& s, const std::function<Error(sql::Conn&)>& change) {
  std::lock_guard lock(outboxLock());  // invariant 1
  return s.db->transaction(change);
}

CoalesceAction coalesce(std::string_view waitingOp, std::string_view newOp, bool sent) {
  if (newOp != "delete") return CoalesceAction::Replace;
  if (waitingOp == "create") {
    // A create that never left this computer is simply forgotten; one that was sent may
    // already exist on the server (its answer can have been lost), so the delete must go out.
    return sent ? CoalesceAction::MakeDeleteFromScratch : CoalesceAction::Delete;
  }
  return CoalesceAction::MakeDelete;
}

// Invariants 2, 3, 6 and 9.
Error enqueue(sql::Conn& c, const std::string& model, const std::string& entityId,
              const std::string& op, int64_t baseVersion, const std::optional<std::string>& data) {
  int64_t rowId = 0;
  std::string waitingOp;
  bool sent = false;
  bool found = false;
  // A failed read counts as "no row": the insert below then reports the real failure.
  (void)c.query("SELECT id, op, sent FROM sync_outbox WHERE model = ? AND entity_id = ?",
                {model, entityId}, [&](const sql::Row& r) {
                  rowId = r.i64(0);
                  waitingOp = r.text(1);
                  sent = r.i64(2) != 0;
                  found = true;
                });
  if (!found) {
    return c.exec(
        "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at, has_conflict, "
        "server_data, server_version, conflict_msg, sent, revision) "
        "VALUES (?, ?, ?, ?, ?, ?, 0, NULL, 0, '', 0, 0)",
        {model, entityId, op, data, baseVersion, nowUnix()});
  }
  // A folded change clears the conflict and refusal marks: they judged the change it replaces.
  switch (coalesce(waitingOp, op, sent)) {
    case CoalesceAction::Replace:
      return c.exec(
          "UPDATE sync_outbox SET data = ?, has_conflict = 0, refused_msg = '', "
          "revision = revision + 1 WHERE id = ?",
          {data, rowId});
    case CoalesceAction::Delete:
      return c.exec("DELETE FROM sync_outbox WHERE id = ?", {rowId});
    case CoalesceAction::MakeDelete:
      return c.exec(
          "UPDATE sync_outbox SET op = 'delete', data = NULL, has_conflict = 0, "
          "refused_msg = '', revision = revision + 1 WHERE id = ?",
          {rowId});
    case CoalesceAction::MakeDeleteFromScratch:
      return c.exec(
          "UPDATE sync_outbox SET op = 'delete', data = NULL, version = 0, has_conflict = 0, "
          "refused_msg = '', revision = revision + 1 WHERE id = ?",
          {rowId});
  }
  return {};
}

OutboxRow readOutboxRow(const sql::Row& r) {
  OutboxRow row;
  OutboxEntry& e = row.entry;
  e.id = r.i64(0);
  e.model = r.text(1);
  e.entityId = r.text(2);
  e.op = r.text(3);
  e.data = r.blob(4);
  e.version = r.i64(5);
  e.createdAt = r.i64(6);
  e.hasConflict = r.i64(7) != 0;
  e.serverData = r.blob(8);
  e.serverVersion = r.i64(9);
  e.conflictMsg = r.text(10);
  e.sent = r.i64(11) != 0;
  row.revision = r.i64(12);
  e.refusedMsg = r.text(13);
  return row;
}

}  // namespace corb::sync
