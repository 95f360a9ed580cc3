// The document command queue: queueing, listing, counting, discarding, retrying.
#include <cmath>

#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using CommandsTest = EngineTest;

// A valid input that the tests bend one field at a time. The empty default id makes the engine
// generate one.
CommandInput draft(const std::string& id = "") {
  return CommandInput{.id = id,
                      .method = "POST",
                      .path = "/invoices",
                      .body = Json{{"number", "D-1"}},
                      .parentIndex = -1,
                      .kind = "invoices",
                      .label = "Invoice D-1"};
}
// Its path holds {parent}, so parentIndex must name an earlier input of the same call; the null
// body covers commands that send none.
CommandInput postOf(int64_t parentIndex, const std::string& id = "") {
  return CommandInput{.id = id,
                      .method = "POST",
                      .path = "/invoices/{parent}/post",
                      .body = nullptr,
                      .parentIndex = parentIndex,
                      .kind = "invoices",
                      .label = "Post D-1"};
}

TEST_F(CommandsTest, QueuesADraftAndItsPostLinkedAndNumbered) {
  auto queued = engine_->QueueCommands({draft(), postOf(0)});
  ASSERT_FALSE(queued.err) << queued.err.message();
  ASSERT_EQ(queued.value.size(), 2u);
  const Command& d = queued.value[0];
  const Command& p = queued.value[1];
  EXPECT_EQ(d.seq, 1);
  EXPECT_EQ(p.seq, 2);
  // No id was given, so this is the length of a generated one, the same as the limit on ids passed
  // in.
  EXPECT_EQ(d.id.size(), 36u);
  EXPECT_EQ(d.parentId, "");
  EXPECT_EQ(p.parentId, d.id);
  EXPECT_EQ(d.status, "pending");
  EXPECT_EQ(d.attempts, 0);
  // Queueing records the link but does not fill in the placeholder.
  EXPECT_EQ(p.path, "/invoices/{parent}/post");
  EXPECT_EQ(raw().queryText("SELECT body FROM sync_commands WHERE seq = 1").value,
            R"({"number":"D-1"})");
  // A missing body must be SQL NULL, not the four-letter JSON text.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands WHERE seq = 2 AND body IS NULL"), 1);

  // Comparing a vector checks the order of the keys as well as their names, and shows that the
  // body is not among them.
  Json shape = toJson(d);
  std::vector<std::string> keys;
  for (const auto& [k, v] : shape.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "seq", "method", "path", "parent_id", "kind",
                                            "label", "status", "error", "attempts", "result_id",
                                            "created_at", "done_at"}));
  EXPECT_EQ(shape["kind"], "invoices");
  EXPECT_EQ(shape["label"], "Invoice D-1");

  // A later call goes on from the highest stored seq, here 2.
  auto more = engine_->QueueCommands({draft()}).value;
  EXPECT_EQ(more[0].seq, 3);
}

TEST_F(CommandsTest, InputsAreCheckedAndOneBadInputStoresNothing) {
  auto withMethod = [](const std::string& m) {
    CommandInput in = draft();
    in.method = m;
    return in;
  };
  auto withPath = [](const std::string& p) {
    CommandInput in = draft();
    in.path = p;
    return in;
  };
  // The two bodies fail in different places: the NaN is caught by the walk over numbers, the stray
  // byte by dump(). Both errors get the same prefix.
  CommandInput nanBody = draft();
  nanBody.body = Json{{"amount", std::nan("")}};
  CommandInput badText = draft();
  badText.body = Json{{"name", "\xff"}};
  // Cases that start with a good draft matter most: command 1 is already inserted when command 2
  // fails, so its row has to be rolled back. In the second {parent} case the index 1 points at the
  // command itself, which is not earlier.
  struct Case {
    std::vector<CommandInput> inputs;
    std::string error;
  } cases[] = {
      {{}, "nothing to queue"},
      {{withMethod("PATCH")}, R"(command 1: method "PATCH" is not queueable)"},
      {{draft(), withMethod("ge\"t\n")}, R"(command 2: method "ge\"t\n" is not queueable)"},
      {{withPath("invoices")}, "command 1: path must start with /"},
      {{withPath("")}, "command 1: path must start with /"},
      {{withPath(" /invoices")}, "command 1: path must start with /"},
      {{draft(std::string(37, 'a'))}, "command 1: id is too long"},
      {{postOf(-1)}, "command 1 uses {parent} but has no earlier parent"},
      {{draft(), postOf(1)}, "command 2 uses {parent} but has no earlier parent"},
      {{draft(), draft(), postOf(5)}, "command 3 uses {parent} but has no earlier parent"},
      {{nanBody}, "command 1: body is not valid JSON: "},
      {{draft(), badText}, "command 2: body is not valid JSON: "},
  };
  for (const Case& c : cases) {
    auto queued = engine_->QueueCommands(c.inputs);
    // Only the start is compared, because the body errors carry further detail after the prefix.
    EXPECT_TRUE(queued.err.message().starts_with(c.error)) << queued.err.message();
    EXPECT_TRUE(queued.value.empty());
  }
  // Checked once after the loop, so a row left behind by whichever case would show up here.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands"), 0);
}

TEST_F(CommandsTest, MethodsAreTrimmedAndUpperCasedIdsTrimmed) {
  // With its spaces this id is 39 characters long, over the limit of 36, so it passes only if
  // trimming comes before the length check.
  CommandInput in = draft("  " + std::string(36, 'b') + " ");
  in.method = " post ";
  CommandInput del = draft();
  del.method = "delete";
  CommandInput longS = draft();
  // The leading non-breaking space is not ASCII, so it also shows that trimming follows Unicode.
  longS.method = "\u00a0po\u017ft";  // a long s upper-cases to S by Unicode rules
  auto queued = engine_->QueueCommands({in, del, longS});
  ASSERT_FALSE(queued.err) << queued.err.message();
  EXPECT_EQ(queued.value[0].method, "POST");
  EXPECT_EQ(queued.value[0].id, std::string(36, 'b'));
  EXPECT_EQ(queued.value[1].method, "DELETE");
  EXPECT_EQ(queued.value[2].method, "POST");
}

TEST_F(CommandsTest, AnIdAlreadyStoredGivesBackTheStoredCommand) {
  auto first = engine_->QueueCommands({draft("cmd-1"), postOf(0, "cmd-2")}).value;
  // The status is set by hand to show that queueing the same id again neither resets a rejected
  // command nor clears its error.
  exec("UPDATE sync_commands SET status = 'rejected', error = 'no' WHERE id = 'cmd-1'");

  // The second input names index 0, which is now a stored command; stored ones still hold their
  // place in the result.
  auto again = engine_->QueueCommands({draft("cmd-1"), postOf(0, "cmd-2"), draft()});
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_EQ(again.value[0].status, "rejected");
  EXPECT_EQ(again.value[0].seq, 1);
  EXPECT_EQ(again.value[1].seq, 2);
  EXPECT_EQ(again.value[2].seq, 5);  // positions taken by stored commands leave gaps
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands"), 3);

  // A call that meets nothing but stored ids succeeds without inserting a row.
  auto only = engine_->QueueCommands({draft("cmd-1")});
  ASSERT_FALSE(only.err);
  EXPECT_EQ(only.value[0].id, "cmd-1");
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands"), 3);
}

TEST_F(CommandsTest, ListAndCountsLeaveOutDoneCommands) {
  EXPECT_EQ(engine_->CommandCounts(), std::make_pair(int64_t(0), int64_t(0)));
  EXPECT_TRUE(engine_->ListCommands().value.empty());
  auto q = engine_->QueueCommands({draft("a"), draft("b"), draft("c"), draft("d")}).value;
  // Status changes are written straight to the table, so no server or flush is needed.
  exec(
      "UPDATE sync_commands SET status = 'done' WHERE id = 'a';"
      "UPDATE sync_commands SET status = 'rejected' WHERE id = 'c';");
  auto list = engine_->ListCommands().value;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "b");
  EXPECT_EQ(list[1].id, "c");
  EXPECT_EQ(list[2].id, "d");
  // The pair is pending first, then rejected: b and d wait, c was refused, and a is in neither
  // count.
  EXPECT_EQ(engine_->CommandCounts(), std::make_pair(int64_t(2), int64_t(1)));
}

TEST_F(CommandsTest, DiscardTakesTheWholeFamilyButNothingDone) {
  ASSERT_FALSE(engine_->QueueCommands({draft("d"), postOf(0, "p")}).err);
  ASSERT_FALSE(engine_->QueueCommands({draft("other")}).err);
  exec("UPDATE sync_commands SET status = 'rejected' WHERE id IN ('d', 'p')");
  // The command p goes with d through its parent link, while the unrelated one stays, which leaves
  // one row.
  ASSERT_FALSE(engine_->DiscardCommand("d"));
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands"), 1);

  // Indexes count within the call, so this builds a chain: p2 hangs on d2 and p3 on p2. The done
  // command is put in the middle to show that the search goes past it to p3.
  ASSERT_FALSE(engine_->QueueCommands({draft("d2"), postOf(0, "p2"), postOf(1, "p3")}).err);
  exec("UPDATE sync_commands SET status = 'done' WHERE id = 'p2'");
  ASSERT_FALSE(engine_->DiscardCommand("d2"));
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands WHERE id IN ('d2', 'p3')"), 0);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands WHERE id = 'p2'"), 1);

  EXPECT_EQ(engine_->DiscardCommand("p2").message(),
            "that change was already applied on the server and cannot be discarded");
  EXPECT_EQ(engine_->DiscardCommand("ghost").message(), "record not found");
}

TEST_F(CommandsTest, RetryPutsARejectedCommandAndItsRejectedChildrenBack) {
  // Both p and q hang directly on d, so one retry meets a rejected child and a done one.
  ASSERT_FALSE(engine_->QueueCommands({draft("d"), postOf(0, "p"), postOf(0, "q")}).err);
  exec(
      "UPDATE sync_commands SET status = 'rejected', error = 'bad', attempts = 2 "
      "WHERE id IN ('d', 'p');"
      "UPDATE sync_commands SET status = 'done', attempts = 1 WHERE id = 'q';");
  ASSERT_FALSE(engine_->RetryCommand("d"));
  auto list = engine_->ListCommands().value;
  ASSERT_EQ(list.size(), 2u);
  for (const auto& c : list) {
    EXPECT_EQ(c.status, "pending");
    EXPECT_EQ(c.error, "");
    // Retrying clears the error but keeps the number of tries made so far.
    EXPECT_EQ(c.attempts, 2);
  }
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_commands WHERE id = 'q' AND status = 'done'"), 1);

  ASSERT_FALSE(engine_->RetryCommand("d"));  // pending: nothing to do
  ASSERT_FALSE(engine_->RetryCommand("q"));  // done: nothing to do
  EXPECT_EQ(engine_->RetryCommand("ghost").message(), "record not found");
}

}  // namespace
}  // namespace corb::sync::testing
