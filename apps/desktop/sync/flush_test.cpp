// The command flush: order, placeholders, final and transient outcomes.
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using FlushTest = EngineTest;

// Builds an input for QueueCommands. parentIndex is the position of the parent within the same
// batch, so 0 names the first command of the list, and -1 means no parent. A null body means the
// command carries none. The label repeats the id.
CommandInput command(const std::string& id, const std::string& method, const std::string& path,
                     Json body = nullptr, int64_t parentIndex = -1) {
  return CommandInput{.id = id,
                      .method = method,
                      .path = path,
                      .body = std::move(body),
                      .parentIndex = parentIndex,
                      .kind = "invoices",
                      .label = id};
}

// Reads the row straight from the table, because ListCommands leaves out commands that are done.
// With no such row, or when the query fails, the defaults come back: an empty status and zero
// attempts, so a check on the status fails rather than passing by accident.
Command stored(EngineTest& t, const std::string& id) {
  Command out;
  (void)t.raw().query(
      "SELECT status, error, attempts, result_id, done_at FROM sync_commands WHERE id = ?", {id},
      [&](const sql::Row& r) {
        out.status = r.text(0);
        out.error = r.text(1);
        out.attempts = r.i64(2);
        out.resultId = r.text(3);
        out.doneAt = r.i64(4);
      });
  return out;
}

// Traces one id through the flush: the answer to "d" holds data.id "9f1c", which becomes the
// result of "d" and replaces {parent} in the path of "p", giving /invoices/9f1c/post. Both
// commands go out in a single flush, so the child must see its parent's outcome even while that
// outcome still waits in the batch.
TEST_F(FlushTest, ADraftsIdGoesIntoItsPostsPath) {
  ASSERT_FALSE(engine_
                   ->QueueCommands({command("d", "POST", "/invoices", Json{{"n", 1}}),
                                    command("p", "POST", "/invoices/{parent}/post", nullptr, 0)})
                   .err);
  server_->on("POST", "/api/v1/invoices",
              Reply{.status = 201, .body = R"({"data":{"id":"9f1c"}})"});
  server_->on("POST", "/api/v1/invoices/9f1c/post", Reply{.body = R"({"data":{"id":"9f1c"}})"});
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err) << flushed.err.message();
  EXPECT_EQ(flushed.value.applied, 2);
  EXPECT_EQ(flushed.value.rejected, 0);

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/invoices");
  EXPECT_EQ(seen[0].body, R"({"n":1})");
  EXPECT_EQ(seen[0].header("X-Command-Id"), "d");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[1].path, "/api/v1/invoices/9f1c/post");
  // A command without a body still carries the JSON content type, since the flush sets that header
  // on every command.
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].header("X-Command-Id"), "p");

  Command d = stored(*this, "d");
  EXPECT_EQ(d.status, "done");
  EXPECT_EQ(d.resultId, "9f1c");
  EXPECT_EQ(d.attempts, 1);
  EXPECT_GT(d.doneAt, 0);
  // The rows are still in the table, as the reads above show, but finished commands are not
  // listed.
  EXPECT_TRUE(engine_->ListCommands().value.empty());
}

// A parent applied without naming its record is done with an empty result; its child is never
// sent to a path missing the id ("/invoices//lines"), and the rest of the queue goes on.
TEST_F(FlushTest, AChildOfAParentThatGaveNoIdIsRejectedWithoutARequest) {
  // Each answer is a success from which no usable id can be read: an empty body, text that does
  // not parse, a missing id, an empty one, a number instead of a string, and an id outside "data".
  // All of them must end as an empty result id.
  const std::vector<Reply> answersWithoutId = {
      Reply{.status = 204},
      Reply{.status = 201, .body = "not json"},
      Reply{.status = 201, .body = R"({"data":{}})"},
      Reply{.status = 201, .body = R"({"data":{"id":""}})"},
      Reply{.status = 201, .body = R"({"data":{"id":12}})"},
      Reply{.status = 200, .body = R"({"id":"top-level, not data.id"})"},
  };
  for (const Reply& answer : answersWithoutId) {
    SCOPED_TRACE(std::to_string(answer.status) + " " + answer.body);
    // The passes reuse the same command ids, so the rows and recorded requests of the previous
    // answer have to go first.
    exec("DELETE FROM sync_commands");
    server_->clearRequests();
    ASSERT_FALSE(
        engine_
            ->QueueCommands({command("d", "PUT", "/invoices/1"),
                             command("p", "DELETE", "/invoices/{parent}/lines", nullptr, 0),
                             command("g", "POST", "/invoices/{parent}/post", nullptr, 1),
                             command("n", "POST", "/contacts")})
            .err);
    server_->on("PUT", "/api/v1/invoices/1", answer);
    server_->on("POST", "/api/v1/contacts", Reply{.status = 201, .body = R"({"data":{"id":"c"}})"});
    auto flushed = engine_->FlushCommands();
    ASSERT_FALSE(flushed.err) << flushed.err.message();
    // "d" and "n" are applied; "p" and "g" are rejected. "g" hangs on "p", not on "d", so it shows
    // a rejection passing down a chain within one flush, with a different message from the one "p"
    // gets.
    EXPECT_EQ(flushed.value.applied, 2);
    EXPECT_EQ(flushed.value.rejected, 2);
    EXPECT_EQ(stored(*this, "d").status, "done");
    EXPECT_EQ(stored(*this, "d").resultId, "");
    EXPECT_EQ(stored(*this, "p").status, "rejected");
    EXPECT_EQ(stored(*this, "p").error, "not sent: the change it depends on gave no id");
    // A rejection decided without a request counts as an attempt too.
    EXPECT_EQ(stored(*this, "p").attempts, 1);
    EXPECT_EQ(stored(*this, "g").error, "not sent: the change it depends on was rejected");
    std::vector<std::string> sent;
    for (const auto& r : server_->requests()) sent.push_back(r.method + " " + r.target);
    EXPECT_EQ(sent, (std::vector<std::string>{"PUT /api/v1/invoices/1", "POST /api/v1/contacts"}));
  }
}

// A child whose path needs no id is sent after such a parent.
TEST_F(FlushTest, AChildThatNeedsNoIdIsSentAfterAParentThatGaveNone) {
  ASSERT_FALSE(
      engine_->QueueCommands({command("d", "PUT", "/invoices/1"), command("p", "POST", "/notes")})
          .err);
  // The link is written directly into the table, giving a parent to a command whose path has no
  // {parent}. An empty result id rejects a child only when the path contains the placeholder.
  exec("UPDATE sync_commands SET parent_id = 'd' WHERE id = 'p'");
  server_->on("PUT", "/api/v1/invoices/1", Reply{.status = 204});
  server_->on("POST", "/api/v1/notes", Reply{.status = 201});
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err) << flushed.err.message();
  EXPECT_EQ(flushed.value.applied, 2);
  EXPECT_EQ(stored(*this, "p").status, "done");
}

TEST_F(FlushTest, FinalRefusalsRejectAndTheFlushGoesOn) {
  // These are neither 2xx nor among the statuses the flush treats as transient (401, 408, 429 and
  // 500 upwards), so sending again is not expected to help.
  for (int status : {400, 403, 404, 409, 422}) {
    SCOPED_TRACE(status);
    exec("DELETE FROM sync_commands");
    server_->clearRequests();
    ASSERT_FALSE(
        engine_->QueueCommands({command("a", "POST", "/a"), command("b", "POST", "/b")}).err);
    server_->on("POST", "/api/v1/a",
                Reply{.status = status, .body = R"({"error":{"message":"Period is closed"}})"});
    server_->on("POST", "/api/v1/b", Reply{.status = 200});
    auto flushed = engine_->FlushCommands();
    ASSERT_FALSE(flushed.err);
    EXPECT_EQ(flushed.value.applied, 1);
    EXPECT_EQ(flushed.value.rejected, 1);
    Command a = stored(*this, "a");
    EXPECT_EQ(a.status, "rejected");
    EXPECT_EQ(a.error, "Period is closed");
    EXPECT_EQ(a.attempts, 1);
    EXPECT_EQ(stored(*this, "b").status, "done");
  }
}

TEST_F(FlushTest, TransientAnswersStopTheFlushAndKeepTheCommandWaiting) {
  for (int status : {401, 408, 429, 500, 503}) {
    SCOPED_TRACE(status);
    exec("DELETE FROM sync_commands");
    server_->clearRequests();
    ASSERT_FALSE(
        engine_->QueueCommands({command("a", "POST", "/a"), command("b", "POST", "/b")}).err);
    server_->on("POST", "/api/v1/a", Reply{.status = status, .body = "maintenance"});
    auto flushed = engine_->FlushCommands();
    std::string text = "server answered " + std::to_string(status) + ": maintenance";
    EXPECT_EQ(flushed.err.message(), text);
    EXPECT_EQ(flushed.value.applied, 0);
    Command a = stored(*this, "a");
    EXPECT_EQ(a.status, "pending");
    EXPECT_EQ(a.error, text);
    EXPECT_EQ(a.attempts, 1);
    // "b" does not depend on "a", yet it is held back too: nothing may overtake a command that is
    // still waiting.
    EXPECT_EQ(server_->count("POST", "/api/v1/b"), 0u);

    // Every attempt carries the same command id.
    ASSERT_TRUE(engine_->FlushCommands().err);
    auto attempts = server_->requests("POST", "/api/v1/a");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].header("X-Command-Id"), "a");
    // The count goes on from the stored value: the first flush wrote 1, and the second read it
    // back and wrote 2.
    EXPECT_EQ(stored(*this, "a").attempts, 2);
  }
}

TEST_F(FlushTest, NoAnswerKeepsTheCommandWaitingWithTheFailure) {
  ASSERT_FALSE(engine_->QueueCommands({command("a", "POST", "/a")}).err);
  server_->stop();
  auto flushed = engine_->FlushCommands();
  ASSERT_TRUE(flushed.err);
  Command a = stored(*this, "a");
  EXPECT_EQ(a.status, "pending");
  // The same failure is both stored on the command and returned by the flush.
  EXPECT_EQ(a.error, flushed.err.message());
  EXPECT_EQ(a.attempts, 1);
}

TEST_F(FlushTest, AFailingTokenSourceKeepsTheCommandWaiting) {
  ASSERT_FALSE(engine_->QueueCommands({command("a", "POST", "/a")}).err);
  // The token source now fails, so the flush stops before any request is made, and the command is
  // kept as after a network failure.
  setToken("", true);
  EXPECT_EQ(engine_->FlushCommands().err.message(), "keychain locked");
  EXPECT_EQ(stored(*this, "a").error, "keychain locked");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(FlushTest, ChildrenOfRejectedOrMissingParentsAreRejectedWithoutARequest) {
  ASSERT_FALSE(engine_
                   ->QueueCommands({command("d", "POST", "/invoices"),
                                    command("p", "POST", "/invoices/{parent}/post", nullptr, 0),
                                    command("o", "POST", "/orphan/{parent}", nullptr, 0)})
                   .err);
  // No row has the id "ghost", so this parent counts as no longer stored, which is a different
  // case from the rejected parent of "p".
  exec("UPDATE sync_commands SET parent_id = 'ghost' WHERE id = 'o'");
  server_->on("POST", "/api/v1/invoices",
              Reply{.status = 422, .body = R"({"message":"Customer is required"})"});
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err);
  EXPECT_EQ(flushed.value.applied, 0);
  // The server refused only "d"; the other two were rejected locally, hence the single request
  // below. Rejections are outcomes, not errors, so the flush itself succeeds.
  EXPECT_EQ(flushed.value.rejected, 3);
  EXPECT_EQ(stored(*this, "p").error, "not sent: the change it depends on was rejected");
  EXPECT_EQ(stored(*this, "p").attempts, 1);
  EXPECT_EQ(stored(*this, "o").error, "the change this depends on is no longer in the queue");
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(FlushTest, ACommandWaitsForAParentStillPending) {
  ASSERT_FALSE(engine_
                   ->QueueCommands({command("d", "POST", "/invoices"),
                                    command("p", "POST", "/invoices/{parent}/post", nullptr, 0)})
                   .err);
  exec("UPDATE sync_commands SET seq = 10 WHERE id = 'd'");  // the child now comes first
  // "p" is read first and finds "d" pending in the store, so the flush ends there without an
  // error. "d" is not sent in this run either, and "p" keeps zero attempts because no outcome was
  // recorded for it.
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err);
  EXPECT_EQ(flushed.value.applied, 0);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(stored(*this, "p").attempts, 0);
}

TEST_F(FlushTest, StoredErrorsAreCut) {
  ASSERT_FALSE(
      engine_->QueueCommands({command("a", "POST", "/a"), command("b", "POST", "/b")}).err);
  std::string longMessage(1000, 'm');
  server_->on("POST", "/api/v1/a",
              Reply{.status = 400, .body = Json{{"error", {{"message", longMessage}}}}.dump()});
  server_->on("POST", "/api/v1/b",
              Reply{.status = 400, .body = std::string(1000, 'p'), .contentType = "text/plain"});
  ASSERT_FALSE(engine_->FlushCommands().err);
  // The two limits are separate. A message taken from JSON is cut to 580 bytes when its outcome is
  // recorded. The plain text body ends at 300, below that limit, so it was already shortened
  // before it got there.
  EXPECT_EQ(stored(*this, "a").error, std::string(580, 'm'));
  EXPECT_EQ(stored(*this, "b").error, std::string(300, 'p'));
}

TEST_F(FlushTest, AnEmptyQueueSendsNothing) {
  // With no pending commands the loop never runs and there is no batch to write, so the result
  // keeps its zero counts.
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err);
  EXPECT_EQ(flushed.value.applied, 0);
  EXPECT_EQ(flushed.value.rejected, 0);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace corb::sync::testing
