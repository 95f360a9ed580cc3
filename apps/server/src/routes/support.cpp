// Support tickets with their conversations. Everyone with `tickets.view` sees the tickets they
// opened; holders of `tickets.edit` (the support desk) see and answer all of them.
#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "ops/notify.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Decides between seeing all tickets and only one's own. The listing, the single-ticket lookup and
// replies all rely on it.
bool isDesk(const Ctx& ctx) {
  return ctx.can("tickets.edit");
}

// The trim removes the joining space when one name is missing. With both missing the result is
// empty and the email stands in.
std::string displayName(const std::string& first, const std::string& last,
                        const std::string& email) {
  std::string name = trimSpace(first + " " + last);
  return name.empty() ? email : name;
}

// Shared by the list and the single lookup, and read by position in ticketFromRow, so the order
// here and the indexes there must change together. Queries using it must name the tables t and u.
const char* kTicketColumns =
    "t.id, t.subject, t.description, t.priority, t.status, t.created_at, t.updated_at, "
    "t.closed_at, t.user_id, u.first_name, u.last_name, u.email, "
    "(SELECT count(*) FROM ticket_replies p WHERE p.ticket_id = t.id)";

Json ticketFromRow(const sql::Row& r) {
  Json t = Json::object();
  t["id"] = r.text(0);
  t["subject"] = r.text(1);
  t["description"] = r.text(2);
  t["priority"] = r.text(3);
  t["status"] = r.text(4);
  // Column 11 is the email from the left join, which is null when no user row matched. The
  // ticket's own user_id in column 8 says nothing about whether that user still exists.
  if (r.isNull(11)) {
    t["user"] = nullptr;  // the opener's account was deleted
  } else {
    t["user"] = {{"id", r.text(8)},
                 {"first_name", r.text(9)},
                 {"last_name", r.text(10)},
                 {"email", r.text(11)}};
  }
  t["reply_count"] = r.i64(12);
  t["created_at"] = r.text(5);
  t["updated_at"] = r.text(6);
  t["closed_at"] = r.isNull(7) ? Json() : Json(r.text(7));
  return t;
}

// The opener's id is kept beside the JSON because the JSON has a null user once the account is
// gone, while the access checks still need to compare the id.
struct Found {
  Json ticket;
  std::string openerId;
};

// The ticket when the caller may see it; 404 otherwise (others' tickets are not revealed).
Found visibleTicket(Ctx& ctx, sql::Conn& c, const std::string& id) {
  std::optional<Found> out;
  check(c.query(std::string("SELECT ") + kTicketColumns +
                    " FROM tickets t LEFT JOIN users u ON u.id = t.user_id WHERE t.id = ?",
                {id}, [&](const sql::Row& r) {
                  out = Found{ticketFromRow(r), r.text(8)};
                }));
  // A missing ticket and one belonging to somebody else give the same answer, so a caller cannot
  // find out which ids exist.
  if (!out || (!isDesk(ctx) && out->openerId != ctx.me().userId)) {
    notFound("There is no such ticket.");
  }
  return *out;
}

// Takes the ticket by value and returns it with its replies added. Access is not checked here, so
// callers pass a ticket that came from visibleTicket. Replies with equal times are ordered by
// rowid, which keeps their order stable.
Json withReplies(sql::Conn& c, Json ticket) {
  Json replies = Json::array();
  check(c.query(
      "SELECT p.id, p.body, p.created_at, p.user_id, u.first_name, u.last_name, u.email FROM "
      "ticket_replies p LEFT JOIN users u ON u.id = p.user_id WHERE p.ticket_id = ? ORDER BY "
      "p.created_at, p.rowid",
      {ticket["id"].get<std::string>()}, [&](const sql::Row& r) {
        // A reply outlives its author's account: the name becomes empty and the text stays.
        replies.push_back(
            {{"id", r.text(0)},
             {"body", r.text(1)},
             {"author", r.isNull(6) ? "" : displayName(r.text(4), r.text(5), r.text(6))},
             {"author_id", r.text(3)},
             {"created_at", r.text(2)}});
      }));
  ticket["replies"] = replies;
  return ticket;
}

void listTickets(Ctx& ctx) {
  ctx.require("tickets.view");
  std::string status = ctx.query("status");
  if (!status.empty() && status != "open" && status != "closed") {
    badRequest("status must be open or closed.");
  }
  Paging paging = ctx.paging(100);
  // The desk gets an empty string, which switches the owner filter off. Other callers get their
  // own id.
  std::string mine = isDesk(ctx) ? "" : ctx.me().userId;
  // Each filter takes its value twice, once to test for empty and once to compare. A desk call for
  // open tickets binds 'open', 'open', '', '', so only the status filter applies.
  std::string where = "(? = '' OR t.status = ?) AND (? = '' OR t.user_id = ?)";
  Json data = Json::array();
  int64_t total = 0;
  check(ctx.db.withConn([&](sql::Conn& c) {
    // The id breaks ties between tickets created at the same time, so rows do not move between
    // pages.
    check(c.query(std::string("SELECT ") + kTicketColumns +
                      " FROM tickets t LEFT JOIN users u ON u.id = t.user_id WHERE " + where +
                      " ORDER BY t.created_at DESC, t.id DESC LIMIT ? OFFSET ?",
                  {status, status, mine, mine, paging.pageSize, paging.offset()},
                  [&](const sql::Row& r) { data.push_back(ticketFromRow(r)); }));
    // Uses the same filter and values as the page query, so the total matches the list. The filter
    // refers only to t, so no join is needed.
    check(c.query("SELECT count(*) FROM tickets t WHERE " + where, {status, status, mine, mine},
                  [&](const sql::Row& r) { total = r.i64(0); }));
    return Error{};
  }));
  ctx.okList(std::move(data), total, paging);
}

void readTicket(Ctx& ctx) {
  ctx.require("tickets.view");
  Json t;
  check(ctx.db.withConn([&](sql::Conn& c) {
    t = withReplies(c, visibleTicket(ctx, c, ctx.param("id")).ticket);
    return Error{};
  }));
  ctx.ok(t);
}

// Ticket priorities are notification severities of the same names.
std::string severityOf(const std::string& priority) {
  return priority;
}

// Validates first, then stores the ticket and its notification in one write. The description may
// be empty, but the subject may not.
void openTicket(Ctx& ctx) {
  ctx.require("tickets.create");
  const Json& body = ctx.body();
  FieldErrors errs;
  std::string subject = trimSpace(text(body, "subject"));
  std::string description = trimSpace(text(body, "description"));
  std::string priority = text(body, "priority");
  if (priority.empty()) priority = "medium";
  if (subject.empty()) errs.add("subject", "Enter a subject.");
  if (subject.size() > 200) errs.add("subject", "Use at most 200 characters.");
  if (description.size() > 10000) errs.add("description", "Use at most 10000 characters.");
  if (priority != "low" && priority != "medium" && priority != "high" && priority != "critical") {
    errs.add("priority", "Choose low, medium, high or critical.");
  }
  errs.throwIfAny();
  Json t;
  ctx.write([&](sql::Conn& c) {
    std::string id = ids::New(), now = utcText(ctx.clock.now());
    check(c.exec(
        "INSERT INTO tickets(id, user_id, subject, description, priority, status, created_at, "
        "updated_at) VALUES(?,?,?,?,?,'open',?,?)",
        {id, ctx.me().userId, subject, description, priority, now, now}));
    notify::toHolders(
        c, "tickets.edit",
        {"support:ticket:" + id, "New support ticket", subject, severityOf(priority), "support"},
        ctx.clock.now(), ctx.me().userId);
    // Read back through the same path as readTicket, so a new ticket has the same shape, with an
    // empty list of replies. The caller is the opener, so the visibility check passes.
    t = withReplies(c, visibleTicket(ctx, c, id).ticket);
    ctx.ok(t, 201);
  });
  ctx.audit("tickets.create", "Support ticket opened: " + subject, "info", "tickets", t["id"]);
}

// Anyone who can see the ticket gets past the first check; who may write on it is settled inside
// the write, once the opener is known.
void reply(Ctx& ctx) {
  ctx.require("tickets.view");
  std::string id = ctx.param("id");
  std::string body = trimSpace(text(ctx.body(), "body"));
  FieldErrors errs;
  if (body.empty()) errs.add("body", "Write a reply.");
  if (body.size() > 10000) errs.add("body", "Use at most 10000 characters.");
  errs.throwIfAny();
  Json t;
  ctx.write([&](sql::Conn& c) {
    Found f = visibleTicket(ctx, c, id);
    // An opener needs tickets.create or the desk permission, and others need the desk permission.
    // An opener with only tickets.view is asked for tickets.edit and refused, while an opener who
    // is on the desk passes.
    if (f.openerId == ctx.me().userId ? !ctx.can("tickets.create") : !isDesk(ctx)) {
      ctx.require("tickets.edit");
    }
    if (f.ticket["status"] == "closed") {
      conflict("TICKET_CLOSED", "This ticket is closed. Reopen it to reply.");
    }
    // One clock reading serves the reply, the ticket's updated_at and the notification, so the
    // three agree.
    int64_t nowUnixTime = ctx.clock.now();
    std::string now = utcText(nowUnixTime);
    check(c.exec(
        "INSERT INTO ticket_replies(id, ticket_id, user_id, body, created_at) VALUES(?,?,?,?,?)",
        {ids::New(), id, ctx.me().userId, body, now}));
    check(c.exec("UPDATE tickets SET updated_at = ? WHERE id = ?", {now, id}));
    // The key is built from the ticket id, not the reply id, so all replies on one ticket share
    // it.
    notify::Notice n{"support:reply:" + id, "New reply on a support ticket",
                     f.ticket["subject"].get<std::string>(), "info", "support"};
    // The notice goes to the other side of the conversation: the desk when the opener writes, the
    // opener when somebody else does. A desk member replying on their own ticket counts as the
    // opener.
    if (f.openerId == ctx.me().userId) {
      notify::toHolders(c, "tickets.edit", n, nowUnixTime, ctx.me().userId);
    } else {
      n.title = "New reply on your support ticket";
      notify::toUser(c, f.openerId, n, nowUnixTime);
    }
    t = withReplies(c, visibleTicket(ctx, c, id).ticket);
    ctx.ok(t, 201);
  });
  ctx.audit("tickets.reply", "Reply on support ticket " + t["subject"].get<std::string>(), "info",
            "tickets", id);
}

// Serves both close and reopen. The opener needs only tickets.view, and anyone else also needs
// tickets.edit. The present status is not checked, so closing a closed ticket succeeds and sets a
// later closed_at.
void setStatus(Ctx& ctx, const std::string& status) {
  ctx.require("tickets.view");
  std::string id = ctx.param("id");
  Json t;
  ctx.write([&](sql::Conn& c) {
    Found f = visibleTicket(ctx, c, id);
    if (f.openerId != ctx.me().userId) ctx.require("tickets.edit");
    std::string now = utcText(ctx.clock.now());
    if (status == "closed") {
      check(
          c.exec("UPDATE tickets SET status = 'closed', closed_at = ?, updated_at = ? WHERE id = ?",
                 {now, now, id}));
    } else {
      // Clearing closed_at keeps the rule that an open ticket has no closing time.
      check(c.exec(
          "UPDATE tickets SET status = 'open', closed_at = NULL, updated_at = ? WHERE id = ?",
          {now, id}));
    }
    t = withReplies(c, visibleTicket(ctx, c, id).ticket);
    ctx.ok(t);
  });
  // Logged after the write, using the ticket read back there for its subject.
  ctx.audit(
      status == "closed" ? "tickets.close" : "tickets.reopen",
      std::string(status == "closed" ? "Support ticket closed: " : "Support ticket reopened: ") +
          t["subject"].get<std::string>(),
      "info", "tickets", id);
}

}  // namespace

void registerSupportRoutes(Router& r) {
  r.add("GET", "/api/v1/tickets", listTickets);
  r.add("POST", "/api/v1/tickets", openTicket);
  r.add("GET", "/api/v1/tickets/:id", readTicket);
  r.add("POST", "/api/v1/tickets/:id/reply", reply);
  // The status is fixed by the route and never taken from the request, so setStatus can treat
  // whatever is not "closed" as a reopen.
  r.add("PATCH", "/api/v1/tickets/:id/close", [](Ctx& ctx) { setStatus(ctx, "closed"); });
  r.add("PATCH", "/api/v1/tickets/:id/reopen", [](Ctx& ctx) { setStatus(ctx, "open"); });
}

}  // namespace corb::server
