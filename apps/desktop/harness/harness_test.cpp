// The bridge harness as the interface's end-to-end tests use it: a child process driven over
// its standard input and output. Covers the protocol, the strict argument decoding, the tokens,
// the dialogs and SaveFile, and start-up without an engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/dispatcher.h"
#include "corb/testing/temp_dir.h"
#include "testing/bridge_process.h"

namespace corb::desktop::testing {
namespace {

using corb::testing::readFile;
using corb::testing::TempDir;
using corb::testing::writeFile;

// Compared whole with the "error" member of an answer, so a change to this wording in the program
// must be made here too.
constexpr const char* kNotInitialized = "sync engine not initialized";

// EXPECT_TRUE does not stop the test: an answer without a "result" is recorded as a failure,
// printed in full, and the caller goes on with a null value.
Json result(const Json& answer) {
  EXPECT_TRUE(answer.contains("result")) << dumpJson(answer);
  return answer.value("result", Json());
}

// The counterpart of result(): when the member is absent, the failure is recorded and an empty
// string comes back, so the comparison in the caller usually fails as well.
std::string error(const Json& answer) {
  EXPECT_TRUE(answer.contains("error")) << dumpJson(answer);
  return answer.value("error", std::string());
}

// A bridge whose store folder cannot be created (its parent is a regular file), so it runs
// without an engine.
struct EnginelessBridge {
  // Members are destroyed in reverse order, so the bridge goes before the folder it was started
  // in. Keep this declaration first.
  TempDir dir;
  std::unique_ptr<BridgeProcess> bridge;
  std::string openFailedLine;

  using Vars = std::map<std::string, std::string>;
  // The harness runs start-up on a thread beside its input loop. Waiting here for the failure line
  // means a test's first call cannot arrive while start-up is still trying to open the store.
  explicit EnginelessBridge(Vars extra = {}) {
    writeFile(dir / "not-a-folder", "x");
    // Assigned after the caller's values were taken in, so a test cannot override this setting or
    // the next one through extra.
    extra["XDG_CONFIG_HOME"] = dir / "not-a-folder";
    extra["VITE_API_URL"] = "http://127.0.0.1:9/api";
    bridge = std::make_unique<BridgeProcess>(isolatedEnvironment(dir.path(), extra));
    openFailedLine = bridge->waitForOtherLine("[sync] open failed:");
  }
};

TEST(BridgeStartup, UncreatableStoreFolderLeavesTheProgramWithoutEngine) {
  EnginelessBridge b;
  EXPECT_TRUE(b.openFailedLine.starts_with("[sync] open failed: ")) << b.openFailedLine;
  // The prefix alone would satisfy the check above; the length shows that a reason follows it.
  EXPECT_GT(b.openFailedLine.size(), std::string("[sync] open failed: ").size());
  BridgeProcess& p = *b.bridge;

  // Comparing the serialized text pins the order of the tables as well as their names. Line tables
  // stand ahead of their parents, as journal_lines does before journal_entries.
  EXPECT_EQ(dumpJson(result(p.call("GetSyncTables"))),
            R"(["companies","accounts","tax_rates","contacts","items","journal_lines",)"
            R"("journal_entries","invoice_lines","invoices","bill_lines","bills","expenses",)"
            R"("payment_allocations","payments"])");
  EXPECT_EQ(dumpJson(result(p.call("GetSyncStatus"))),
            R"({"reachable":false,"force_offline":false,"auto_sync":false,"syncing":false,)"
            R"("pending":0,"queued_docs":0,"rejected_docs":0})");
  // Signing in needs no engine: nothing to start, and no refresh token to renew with.
  EXPECT_TRUE(result(p.call("SyncAfterSignIn")).is_null());
  EXPECT_EQ(error(p.call("RefreshSession")), "No refresh token");
  // These two reads have an answer even without an engine: a count of 0, and null rather than an
  // empty list. GetPendingChanges, in the list below, fails instead.
  EXPECT_EQ(result(p.call("PendingCount")), Json(0));
  EXPECT_TRUE(result(p.call("GetQueuedCommands")).is_null());
  EXPECT_EQ(result(p.call("GetAppVersion")), Json("1.0.0"));
  EXPECT_EQ(result(p.call("GetPlatform")), Json("windows"));
  EXPECT_EQ(result(p.call("UpdatesConfigured")), Json(false));
  EXPECT_EQ(error(p.call("CheckForUpdate")), "updates are not set up for this installation");
  EXPECT_EQ(error(p.call("InstallUpdate")), "updates are not set up for this installation");

  const Json record = {{"name", "Cash"}};
  const Json command = Json::array({{{"method", "POST"}, {"path", "/invoices"}}});
  // The arguments here have the right count and types, so the error that comes back is the missing
  // engine and not a decoding failure. Sync and QueueCommands take a list as their single
  // argument, hence the list within a list: [["accounts"]] is one argument holding one table.
  const std::vector<std::pair<std::string, Json>> guarded = {
      {"LocalCreate", {"accounts", "a1", record}},
      {"LocalUpdate", {"accounts", "a1", record}},
      {"LocalDelete", {"accounts", "a1"}},
      {"LocalGet", {"accounts", "a1"}},
      {"LocalList", {"accounts"}},
      {"Sync", Json::array({Json::array({"accounts"})})},
      {"SyncNow", Json::array()},
      {"SetOfflineMode", {true}},
      {"SetOfflineMode", {false}},
      {"SetAutoSync", {false}},
      {"GetPendingChanges", Json::array()},
      {"ConfirmChange", {"accounts", "a1"}},
      {"RevertChange", {"accounts", "a1"}},
      {"RevertAll", Json::array()},
      {"ResolveConflict", {"accounts", "a1", record, 3}},
      {"QueueCommands", Json::array({command})},
      {"DiscardCommand", {"c1"}},
      {"RetryCommand", {"c1"}},
      {"FlushCommands", Json::array()},
  };
  for (const auto& [method, args] : guarded)
    EXPECT_EQ(error(p.call(method, args)), kNotInitialized) << method;
}

// The method names of the interface's contract (frontend/src/lib/bridgeMethods.ts), in order.
std::vector<std::string> interfaceMethodNames() {
  std::ifstream in(CORB_BRIDGE_METHODS_TS);
  EXPECT_TRUE(in) << "cannot read " << CORB_BRIDGE_METHODS_TS;
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  // The names are taken from the source text between these two markers, so both must stay in the
  // TypeScript file exactly as spelled here.
  auto from = source.find("BRIDGE_METHODS = [");
  auto to = source.find("] as const", from);
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  // The expectations above do not end the function, and substr would throw on a start of npos. The
  // empty list returned instead makes the comparison with the dispatcher fail.
  if (from == std::string::npos || to == std::string::npos) return {};
  std::vector<std::string> names;
  std::string list = source.substr(from, to - from);
  // Matches only letters between single quotes. A name with a digit or an underscore, or one in
  // double quotes, would be skipped and show up as a difference between the lists.
  static const std::regex quoted("'([A-Za-z]+)'");
  // The iterators point into list, which therefore has to be a named string that outlives the
  // loop. Group 1 drops the quotes: 'GetToken' gives GetToken.
  for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// Vectors are compared element by element, so a method added on one side only, listed twice or put
// in another place fails the test.
TEST(BridgeContract, TheInterfaceKnowsExactlyTheMethodsTheDispatcherBinds) {
  EXPECT_EQ(interfaceMethodNames(), boundMethodNames());
}

TEST(BridgeProtocol, EveryBoundMethodIsKnown) {
  EnginelessBridge b;
  const std::vector<std::string>& methods = boundMethodNames();
  // Adding or removing a bound method means changing this count as well.
  ASSERT_EQ(methods.size(), 42u);
  for (const auto& m : methods) {
    // Far too many arguments for any method: the call fails on the count, not as unknown.
    auto answer = b.bridge->call(m, Json::array({1, 2, 3, 4, 5, 6}));
    // Six numbers are also of the wrong type for methods that take strings, so this shows that the
    // count is checked before the types.
    EXPECT_TRUE(error(answer).starts_with(m + " expects ")) << dumpJson(answer);
  }
  // App has a startup method, which the harness calls itself, but it is not reachable over the
  // bridge. The line after shows that names are case-sensitive.
  EXPECT_EQ(error(b.bridge->call("startup")), "unknown method \"startup\"");
  EXPECT_EQ(error(b.bridge->call("getAppVersion")), "unknown method \"getAppVersion\"");
}

// The passphrase gives this bridge a working token store. Without one GetToken would answer "" in
// any case, and the check that the refused SetToken stored nothing would prove nothing.
TEST(BridgeProtocol, ArgumentsThatDoNotDecodeFailBeforeTheMethodRuns) {
  TempDir dir;
  BridgeProcess p(isolatedEnvironment(dir.path(), {{"CORBELLANE_KEYRING_PASSPHRASE", "pass"},
                                                   {"VITE_API_URL", "http://127.0.0.1:9/api"}}));
  struct Case {
    std::string method;
    Json args;
    std::string message;
  };
  // Messages count arguments and list items from 1: in ["accounts", 7] the number is item 2.
  // Values are not converted, so "true" is no boolean, "3" no integer, and 1.5 is refused where an
  // integer is due.
  const std::vector<Case> cases = {
      {"GetAppVersion", {1}, "GetAppVersion expects no arguments, got 1"},
      {"LocalList", Json::array(), "LocalList expects 1 argument, got 0"},
      {"LocalGet", {"accounts"}, "LocalGet expects 2 arguments, got 1"},
      {"LocalList", {42}, "LocalList: argument 1 (table): must be a string, got number"},
      {"LocalList", {nullptr}, "LocalList: argument 1 (table): must be a string, got null"},
      {"SetToken",
       {"access_token", 5},
       "SetToken: argument 2 (value): must be a string, got number"},
      {"SetOfflineMode",
       {"true"},
       "SetOfflineMode: argument 1 (on): must be a boolean, got string"},
      {"SetAutoSync", {1}, "SetAutoSync: argument 1 (on): must be a boolean, got number"},
      {"LocalCreate",
       {"accounts", "a1", Json::array()},
       "LocalCreate: argument 3 (record): must be an object, got array"},
      {"LocalUpdate",
       {"accounts", "a1", "{}"},
       "LocalUpdate: argument 3 (record): must be an object, got string"},
      {"ResolveConflict",
       {"accounts", "a1", Json::object(), 1.5},
       "ResolveConflict: argument 4 (version): must be an integer, got number"},
      {"ResolveConflict",
       {"accounts", "a1", Json::object(), "3"},
       "ResolveConflict: argument 4 (version): must be an integer, got string"},
      {"Sync", {"accounts"}, "Sync: argument 1 (tables): must be a list, got string"},
      {"Sync", Json::array({Json::array({"accounts", 7})}),
       "Sync: argument 1 (tables): item 2: must be a string, got number"},
      {"QueueCommands", Json::array({Json::array({"POST /invoices"})}),
       "QueueCommands: argument 1 (commands): item 1: must be an object, got string"},
      {"QueueCommands",
       Json::array({Json::array({Json::object({{"method", "POST"}, {"parent_index", "0"}})})}),
       "QueueCommands: argument 1 (commands): item 1: member \"parent_index\": must be an "
       "integer, got string"},
      {"QueueCommands", Json::array({Json::array({Json::object({{"path", 5}})})}),
       "QueueCommands: argument 1 (commands): item 1: member \"path\": must be a string, got "
       "number"},
      {"SaveFile",
       {"Save", "a.txt", nullptr},
       "SaveFile: argument 3 (data): must be a string, got null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error(p.call(c.method, c.args)), c.message) << c.method << " " << dumpJson(c.args);
  // The refused SetToken stored nothing.
  EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(""));
  // Arguments that are not a list at all.
  EXPECT_EQ(error(p.call("GetToken", Json::object())),
            "GetToken: arguments must be a list, got object");
}

TEST(BridgeProtocol, MalformedRequestsAreAnsweredAndTheHarnessGoesOn) {
  EnginelessBridge b;
  BridgeProcess& p = *b.bridge;
  // A line that does not parse has no id to give back, so its answer carries a null id, and that
  // is what the next line asks for.
  p.sendLine("this is not json");
  Json bad = p.answer(nullptr);
  EXPECT_TRUE(error(bad).starts_with("invalid request: ")) << dumpJson(bad);
  // Once the line parses as an object its id is kept, even though the request is refused for
  // lacking a method.
  p.sendLine(R"({"id": "x", "args": []})");
  EXPECT_EQ(error(p.answer("x")), "invalid request: \"method\" must be a string");
  p.sendLine(R"({"id": [1, 2], "method": "GetAppVersion"})");  // args may be left out
  EXPECT_EQ(result(p.answer(Json::array({1, 2}))), Json("1.0.0"));
  // A blank line is skipped without an answer; the call after it shows that the input loop is
  // still running.
  p.sendLine("");
  EXPECT_EQ(result(p.call("GetPlatform")), Json("windows"));
  // rfind with position 0 looks only at the start of the line: it gives 0 when the line begins
  // with "{" and npos otherwise. Clients rely on this to tell answers from other output.
  for (const auto& line : p.otherLines()) EXPECT_NE(line.rfind('{', 0), 0u) << line;
}

TEST(BridgeProtocol, EndOfInputAnswersEveryCallInFlightThenExits) {
  EnginelessBridge b;
  BridgeProcess& p = *b.bridge;
  std::set<int> ids;
  // Two hundred calls are sent without reading an answer, so that some are likely still running
  // when the input ends. They may finish in any order, which is why answers are looked up by id.
  for (int i = 1000; i < 1200; ++i) {
    p.sendLine(dumpJson(Json{{"id", i}, {"method", i % 2 ? "GetSyncStatus" : "GetSyncTables"}}));
    ids.insert(i);
  }
  p.closeInput();
  // The exit is awaited before the answers are looked up, so an answer the harness failed to write
  // before leaving cannot turn up later.
  EXPECT_EQ(p.wait(), 0);
  for (int id : ids) EXPECT_NO_THROW(p.answer(id, std::chrono::seconds(1))) << id;
}

TEST(BridgeWindow, WindowMethodsDoNothingAndCloseWindowEndsTheHarness) {
  EnginelessBridge b;
  BridgeProcess& p = *b.bridge;
  for (const char* m : {"MinimiseWindow", "MaximiseWindow", "UnmaximiseWindow", "ToggleMaximise"})
    EXPECT_TRUE(result(p.call(m)).is_null()) << m;
  // Still false after the maximise calls above, because the harness context keeps no window state.
  EXPECT_EQ(result(p.call("IsMaximised")), Json(false));
  // The answer is written before the quit signal fires, so the caller gets its null result
  // although the harness is about to end.
  EXPECT_TRUE(result(p.call("CloseWindow")).is_null());
  EXPECT_EQ(p.wait(), 0);  // although its input is still open
}

TEST(BridgeDialogs, DialogsAnswerTheConfiguredPathOrAreCancelled) {
  {
    EnginelessBridge b(EnginelessBridge::Vars{{"CORBELLANE_DIALOG_PATH", "/tmp/chosen file.csv"}});
    EXPECT_EQ(result(b.bridge->call("OpenFileDialog", {"Open"})), Json("/tmp/chosen file.csv"));
    EXPECT_EQ(result(b.bridge->call("SaveFileDialog", {"Save", "report.pdf"})),
              Json("/tmp/chosen file.csv"));
    EXPECT_EQ(result(b.bridge->call("ChooseFolder", {"Folder"})), Json("/tmp/chosen file.csv"));
  }
  // The null pointer stands for a variable that is not set at all, as opposed to set but empty.
  // Its cast is needed because a braced list must have a single element type.
  for (const char* unset : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    std::map<std::string, std::string> extra;
    if (unset) extra["CORBELLANE_DIALOG_PATH"] = unset;
    EnginelessBridge b(extra);
    EXPECT_EQ(result(b.bridge->call("OpenFileDialog", {"Open"})), Json(""));
    EXPECT_EQ(result(b.bridge->call("SaveFileDialog", {"Save", "x"})), Json(""));
    EXPECT_EQ(result(b.bridge->call("ChooseFolder", {"Folder"})), Json(""));
  }
}

struct SaveFileCase {
  std::string name;
  std::string target;      // relative to the test folder; "" cancels the dialog
  // Empty means that no file is created beforehand, which also decides whether the mode of the
  // written file is checked.
  std::string before;      // existing content, when set
  std::string data;        // base64 argument
  std::string wantResult;  // "@" stands for the chosen path
  // When empty, the call must succeed with wantResult; otherwise the call must fail with this
  // message and wantResult is not looked at.
  std::string wantError;   // "@" stands for the chosen path
  // An empty string asks for a file of zero length, while nullopt means that no file may have been
  // written.
  std::optional<std::string> wantContent;
};

TEST(BridgeSaveFile, WritesDecodedBytesToTheChosenPath) {
  // In "aGVs!G8=" the bad character has offset 4 counted from 0, as the message says. "AP/+gMOp"
  // decodes to 00 ff fe 80 c3 a9; its expected string needs the explicit length 6, or it would end
  // at the leading zero byte. The cancelled case passes text that is not base64 and still expects
  // an empty result, so cancelling must win over a decoding error.
  const std::vector<SaveFileCase> cases = {
      {"new file", "out.bin", "", "aGVsbG8gd29ybGQ=", "@", "", std::string("hello world")},
      {"empty content", "empty.txt", "", "", "@", "", std::string()},
      {"replaces existing content", "old.txt", "a much longer previous content", "bmV3", "@", "",
       std::string("new")},
      {"bytes outside ASCII", "bytes.bin", "", "AP/+gMOp", "@", "",
       std::string("\x00\xff\xfe\x80\xc3\xa9", 6)},
      {"invalid base64 writes nothing", "bad.txt", "", "aGVs!G8=", "",
       "decoding file data: illegal base64 data at input byte 4", std::nullopt},
      {"cancelled dialog ignores the data", "", "", "not base64 at all", "", "", std::nullopt},
      {"missing folder", "no/such/folder/x.txt", "", "eA==", "",
       "writing @: no such file or directory", std::nullopt},
      {"a folder as target", "subdir", "", "eA==", "", "writing @: is a directory", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / "subdir");
    std::string path = c.target.empty() ? "" : dir / c.target;
    if (!c.before.empty()) writeFile(path, c.before);
    // The dialog's answer comes from the environment of the child process, so a different path
    // takes a new bridge for each case.
    EnginelessBridge b(EnginelessBridge::Vars{{"CORBELLANE_DIALOG_PATH", path}});
    Json answer = b.bridge->call("SaveFile", {"Save report", "report.pdf", c.data});
    // The temporary folder is known only once the case runs, so the table writes "@" and the first
    // one found is replaced by the real path.
    auto fill = [&](std::string s) {
      auto at = s.find('@');
      if (at != std::string::npos) s.replace(at, 1, path);
      return s;
    };
    if (c.wantError.empty()) {
      EXPECT_EQ(result(answer), Json(fill(c.wantResult)));
    } else {
      EXPECT_EQ(error(answer), fill(c.wantError));
    }
    if (c.wantContent) {
      EXPECT_EQ(readFile(path), *c.wantContent);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // umask can only be read by setting it, so it is set to 0 and put back at once. A new file
      // is expected to have 0644 less the masked bits: 0644 under a mask of 022, 0600 under 077. A
      // file that existed before is not checked for its mode.
      mode_t mask = ::umask(0);
      ::umask(mask);
      if (c.before.empty()) {
        EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
      }
    } else if (!path.empty() && c.target != "subdir") {
      // Reached only when nothing should have been written. An empty path names no file, and
      // subdir exists from the set-up, so both are left out.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(BridgeTokens, FileStoreRoundTripsAndReportsMissingKeys) {
  TempDir dir;
  // Both runs share this environment, so the second opens the same folder with the same
  // passphrase.
  auto env = isolatedEnvironment(dir.path(), {{"CORBELLANE_KEYRING_PASSPHRASE", "correct horse"},
                                              {"VITE_API_URL", "http://127.0.0.1:9/api"}});
  // Non-ASCII text, a control character and quotes have to survive both the JSON lines and the
  // store. The plain word at the front is what the file is later searched for.
  const std::string value = "marker-ÄÖü-€-𝄞.\x01\"quoted\"";
  {
    BridgeProcess p(env);
    // Reading a missing key gives an empty string, while deleting one is an error.
    EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(""));
    EXPECT_EQ(error(p.call("DeleteToken", {"access_token"})),
              "The specified item could not be found in the keyring");
    EXPECT_TRUE(result(p.call("SetToken", {"access_token", value})).is_null());
    // An empty token can be stored, but GetToken then answers the same as for a missing key.
    EXPECT_TRUE(result(p.call("SetToken", {"refresh_token", ""})).is_null());
    EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(value));
    EXPECT_EQ(result(p.call("GetToken", {"refresh_token"})), Json(""));
  }
  // Kept in the encrypted file store, owner-only, readable by the next run.
  std::string folder = dir / ".config/corbellane-app/keyring";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/access_token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The readable start of the token must not appear in the file, which would mean it was stored as
  // plain text.
  EXPECT_EQ(readFile(folder + "/access_token").find("marker"), std::string::npos);
  {
    BridgeProcess p(env);
    EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(value));
    EXPECT_TRUE(result(p.call("DeleteToken", {"access_token"})).is_null());
    EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(""));
    // GetToken's empty answer does not tell a removed key from an empty one; the failing second
    // delete does.
    EXPECT_EQ(error(p.call("DeleteToken", {"access_token"})),
              "The specified item could not be found in the keyring");
  }
}

TEST(BridgeTokens, WithoutAnyStoreTokensAreNotKeptAndNothingFails) {
  TempDir dir;  // no passphrase and no session bus: no credential store at all
  BridgeProcess p(isolatedEnvironment(dir.path(), {{"VITE_API_URL", "http://127.0.0.1:9/api"}}));
  EXPECT_TRUE(result(p.call("SetToken", {"access_token", "abc"})).is_null());
  EXPECT_EQ(result(p.call("GetToken", {"access_token"})), Json(""));
  // Unlike with the file store, deleting a key that is not there succeeds here.
  EXPECT_TRUE(result(p.call("DeleteToken", {"access_token"})).is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / ".config/corbellane-app/keyring"));
}

}  // namespace
}  // namespace corb::desktop::testing
