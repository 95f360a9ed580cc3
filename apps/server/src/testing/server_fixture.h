// A server started in-process on a free loopback port over a temporary data folder, and a small
// HTTP client for the tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "corb/json.h"

namespace corb::server::testing {

struct Resp {
  int status = 0;
  std::string body;
  Json json;  // null when the body is not JSON
  httplib::Headers headers;
  std::string header(const std::string& name) const;
  const Json& data() const { return json["data"]; }
  std::string message() const;  // error.message
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Hook for tests that need other settings before the server starts.
  virtual void adjust(Settings&) {}
  // Stops the server and starts it again on the same data folder (as a restart of the program
  // does), with its clock moved `clockOffset` seconds ahead of the wall clock.
  void restart(int64_t clockOffset = 0);
  // A client whose connections come from another loopback address (127.0.0.2, ...), as a
  // second machine would.
  std::unique_ptr<httplib::Client> clientFrom(const std::string& ip);
  // A multipart POST with the parts given (name, content, file name).
  Resp postForm(const std::string& path,
                const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
                const std::string& token);

  Resp call(const std::string& method, const std::string& path, const Json& body = nullptr,
            const httplib::Headers& headers = {}, const std::string& token = "");
  Resp get(const std::string& path, const std::string& token = "");
  Resp post(const std::string& path, const Json& body, const std::string& token = "",
            const httplib::Headers& headers = {});
  Resp put(const std::string& path, const Json& body, const std::string& token = "");
  Resp del(const std::string& path, const std::string& token = "");

  // The first-run setup with a company in UGX and VAT at 18%; returns the owner's token.
  std::string setupCompany(const std::string& email = "owner@example.com",
                           const std::string& password = "correct horse battery");
  std::string login(const std::string& email, const std::string& password);
  // A user with a built-in role, created straight in the database; returns a token.
  std::string userWithRole(const std::string& role);
  // Pushes changes and answers the results list.
  Json push(const std::string& token, const Json& changes);
  // Creates a record through push and answers its id.
  std::string create(const std::string& token, const std::string& model, Json data);
  // The id of the account with this subtype.
  std::string accountId(const std::string& subtype);
  std::string taxRateId();

  std::string dataDir;
  Settings settings;
  std::unique_ptr<App> app;
  std::thread serving;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

Resp toResp(const httplib::Result& res);

// Journal lines of one entry as (account subtype, debit - credit).
std::vector<std::pair<std::string, int64_t>> entryLines(App& app, const std::string& entryId);

}  // namespace corb::server::testing
