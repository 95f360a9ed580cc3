// Errors keep the kind their maker gave them, so callers can tell a missing file from a full
// disk, a locked store from a broken one, and an unreachable server from a bad answer.
#include "corb/error.h"
#include "corb/testing/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "corb/base64.h"
#include "corb/fs.h"
#include "corb/http_client.h"
#include "corb/sqlite.h"

namespace corb {
namespace {

// Covers the error value alone: the kind defaults to Unknown, and wrapping changes the text but
// keeps the kind.
TEST(ErrorTest, CodeTravelsWithTheTextAndSurvivesWrapping) {
  Error none;
  EXPECT_EQ(none.code(), ErrorCode::Unknown);
  EXPECT_FALSE(none.is(ErrorCode::Unknown));  // no error is of no kind

  Error plain = fail("something broke");
  EXPECT_TRUE(plain.is(ErrorCode::Unknown));

  Error missing = fail(ErrorCode::NotFound, "open /x: no such file or directory");
  Error wrapped = missing.wrap("opening local db: ");
  EXPECT_EQ(wrapped.message(), "opening local db: open /x: no such file or directory");
  EXPECT_TRUE(wrapped.is(ErrorCode::NotFound));
  EXPECT_STREQ(errorCodeName(wrapped.code()), "not found");
}

// Gives each test its own temporary folder, so that files and databases made through `at` do not
// meet those of another test.
class ErrorSourcesTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_ / name; }
  corb::testing::TempDir dir_{"corb-error-"};
};

// Provokes one real failure per case in files, base64, SQLite and HTTP, and compares the kind that
// comes out. The file and the row "a" made first are what the "already there" and unique key cases
// collide with.
TEST_F(ErrorSourcesTest, EachFailureCarriesItsKind) {
  ASSERT_FALSE(files::writeFile(at("present"), "x", 0600));
  // With no busy timeout a locked database fails at once instead of after the default 15 seconds.
  auto db = sql::Db::open(at("t.db"), sql::Options{.busyTimeoutMs = 0});
  ASSERT_TRUE(db.ok()) << db.err.message();
  ASSERT_FALSE(db.value->script("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_FALSE(db.value->exec("INSERT INTO t VALUES ('a')"));

  struct Case {
    const char* what;
    std::function<Error()> make;
    ErrorCode want;
  };
  const Case cases[] = {
      {"a file written into a missing folder",
       [&] { return files::writeFile(at("none/f"), "x", 0600).error(); }, ErrorCode::NotFound},
      {"a new file where one is already",
       [&] { return files::writeFile(at("present"), "x", 0600, true).error(); }, ErrorCode::IO},
      {"base64 with a character outside the alphabet", [] { return base64Decode("ab$d").err; },
       ErrorCode::Invalid},
      {"a row that breaks a unique key",
       [&] { return db.value->exec("INSERT INTO t VALUES ('a')"); }, ErrorCode::Invalid},
      {"a statement that names no table", [&] { return db.value->exec("SELECT * FROM missing"); },
       ErrorCode::Unknown},
      {"a store locked by another connection",
       [&] {
         // Kept apart from the transaction's own result: the refused insert is the expected
         // outcome, so the callback still returns no error and the transaction commits.
         Error inner;
         Error outer = db.value->transaction([&](sql::Conn& c) {
           if (Error e = c.exec("INSERT INTO t VALUES ('b')")) return e;
           // A second pool is opened on the same file because the lock is held by the first one's
           // connection; its insert must run while the transaction is still open.
           auto other = sql::Db::open(at("t.db"), sql::Options{.busyTimeoutMs = 0});
           if (!other.ok()) return other.err;
           inner = other.value->exec("INSERT INTO t VALUES ('c')");
           return Error{};
         });
         // An error in the transaction itself comes first, so a failed preparation is not hidden
         // behind an empty `inner`.
         return outer ? outer : inner;
       },
       ErrorCode::Busy},
      {"a store file that cannot be opened",
       [&] { return sql::Db::open(at("none/t.db"), sql::Options{.readOnly = true}).err; },
       ErrorCode::IO},
      {"a server nobody listens for",
       [] {
         // A bound socket that never listens: connections to its port are refused, and no
         // other program can take the port while the test holds it.
         int fd = ::socket(AF_INET, SOCK_STREAM, 0);
         // The port stays zero, which lets the system pick a free one; getsockname then writes the
         // chosen port back into `addr`.
         sockaddr_in addr{};
         addr.sin_family = AF_INET;
         addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         socklen_t len = sizeof addr;
         // A failure here has the kind Unknown, so the case fails against Network and prints this
         // text.
         if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
           return fail("no loopback socket for the test");
         http::Client client;
         http::Request request;
         request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
         // The request has to finish before the socket is closed, since the open socket is what
         // reserves the port.
         Error err = client.send(request).err;
         ::close(fd);
         return err;
       },
       ErrorCode::Network},
  };
  for (const Case& c : cases) {
    Error err = c.make();
    // Presence is checked before the kind, because an empty Error also answers Unknown and would
    // pass the case that expects Unknown.
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(err.code(), c.want) << c.what << ": " << err.message() << " is "
                                  << errorCodeName(err.code());
  }
}

}  // namespace
}  // namespace corb
