/*
 * Runs Client::Download against a server inside the test process and compares the returned path or
 * error text, and what is left in the download folder, with exact expectations. The fixture serves
 * one installer body under many addresses, and most tests hand Download an Info built directly, so
 * no feed or signature takes part until the test that begins with Check. The handlers read
 * installer_ when a request arrives, so a test can replace that text first. The tests after the
 * fixture's start child processes under a ChildReaper and finally send a full gibibyte through the
 * default size limit.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "updater/client.h"
#include "updater/launch.h"
#include "updater/test_support.h"

namespace corb::updater {
namespace {

using testing::exists;
using testing::LocalServer;
using testing::permissions;
using testing::readFile;
using testing::sha256Hex;
using testing::signedFeed;
using testing::SigningKey;
using testing::TempDir;
using testing::TestAuthority;
using testing::writeFile;

// Download gives this one text for a wrong digest and for a wrong size, so a case that wants to
// prove one check must keep the other value right.
constexpr const char* kMismatch =
    "the downloaded installer does not match its checksum and was deleted";

// A set, because readdir promises no order. Leftover ".part" files are listed too, so comparing
// with a single name also proves that no partial file stayed behind. A folder that cannot be
// opened gives an empty set, the same as an empty folder.
std::set<std::string> listFolder(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// With the default size of 0 Download skips the size comparison and the digest alone decides. The
// version matters when the address yields no usable file name and the name is built from it.
Info availableUpdate(const std::string& url, const std::string& sha256, int64_t size = 0,
                     const std::string& version = "1.2.0") {
  auto manifest = std::make_shared<Manifest>();
  manifest->version = version;
  manifest->url = url;
  manifest->sha256 = sha256;
  manifest->size = size;
  return Info{.Available = true, .Current = "1.0.0", .Latest = version, .manifest = manifest};
}

// An HTTPS update host trusted through the test's own authority.
class DownloadTest : public ::testing::Test {
 protected:
  // Passing the address of ca_ works because members are built in the order they are declared, and
  // ca_ stands before server_.
  DownloadTest() : server_(&ca_) {}

  void SetUp() override {
    // 26 bytes of script, 100000 of filler and a newline: 100027 bytes in all.
    installer_ = "#!/bin/sh\necho installing\n" + std::string(100000, '#') + "\n";
    auto& routes = server_.routes();
    // The same body answers "/", "/dl" and the paths below it, so a test can choose an address
    // purely for the file name Download derives from it.
    routes.Get(R"(/|/dl|/dl/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(installer_, "application/octet-stream");
    });
    // "/hop/N" gives N redirects before the installer: /hop/2 leads to /hop/1, which leads to
    // /dl/setup-1.2.0.exe, so N = 2 costs three requests.
    routes.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      res.set_redirect(left > 1 ? "/hop/" + std::to_string(left - 1) : "/dl/setup-1.2.0.exe");
    });
    routes.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plainUrl("/dl/setup-1.2.0.exe"));
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such installer", "text/plain");
    });
    routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
    });
    // Promises 2000 bytes, delivers 1000 and then goes quiet, so the client already has its
    // partial file open when the stall begins.
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(2000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(std::string(1000, 's').data(), 1000);
                                 // Waits at most 1000 times 10 ms, about ten seconds, which is far
                                 // beyond the one-second stall limit its test sets. Setting
                                 // released_ ends the wait early.
                                 for (int i = 0; i < 1000 && !released_; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return false;
                               });
    });
    server_.start();
    // Without this the server's certificate has no trusted issuer and the requests fail, as the
    // client without it in AnswersWithoutAnInstaller shows.
    client_.testing.caFile = ca_.caFile();
  }
  // Runs before the members are destroyed, so a handler still waiting in "/stall" can leave its
  // loop while the server exists.
  void TearDown() override { released_ = true; }

  std::string url(const std::string& path) const { return server_.url(path); }
  // An http address of a port nothing listens on: only its scheme matters.
  std::string plainUrl(const std::string& path) const { return "http://127.0.0.1:1" + path; }

  TestAuthority ca_;
  LocalServer server_;
  TempDir tmp_;
  // Only the path is set here. Download has to create the folder itself, which lets tests check
  // its permissions or that it was never made.
  std::string folder_ = tmp_ / "corbellane-update";
  std::string installer_;
  std::atomic<bool> released_{false};
  // FeedURL and Pub stay empty because Download reads neither. AllowInsecure stays false, so http
  // addresses are refused.
  Client client_{.Current = "1.0.0"};
};

TEST_F(DownloadTest, SavesTheVerifiedInstallerUnderItsOwnName) {
  Info info = availableUpdate(url("/dl/setup-1.2.0.exe"), sha256Hex(installer_),
                              static_cast<int64_t>(installer_.size()));
  // An empty Context has no deadline, so the stall limit is the only time limit Download itself
  // sets on the transfer.
  auto path = client_.Download({}, &info, folder_);
  ASSERT_TRUE(path.ok()) << path.err.message();
  EXPECT_EQ(path.value, folder_ + "/setup-1.2.0.exe");
  EXPECT_EQ(readFile(path.value), installer_);
  EXPECT_EQ(permissions(folder_), 0700);
  EXPECT_EQ(permissions(path.value), 0700);  // verified, so its owner may run it
  EXPECT_EQ(listFolder(folder_), std::set<std::string>{"setup-1.2.0.exe"});
}

TEST_F(DownloadTest, DigestAndSizeComparison) {
  const std::string digest = sha256Hex(installer_);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int64_t size = static_cast<int64_t>(installer_.size());
  std::string wrong = digest;
  // Changes one digit and keeps the text valid hex of the right length, so only its value can
  // cause the refusal.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string sha256;
    int64_t size;
    bool ok;
  };
  // Download trims and lowercases the manifest's digest before comparing. A size below 1 switches
  // the size check off, so 0 and -1 pass on the digest alone, while 100028 or 100026 against the
  // 100027 bytes received is refused although the digest matches.
  const Case cases[] = {
      {"upper case with a newline", " " + upper + "\n", size, true},
      {"size 0 is not compared", digest, 0, true},
      {"negative size is not compared", digest, -1, true},
      {"size differs", digest, size + 1, false},
      {"size differs by being smaller", digest, size - 1, false},
      {"digest differs", wrong, size, false},
      {"empty digest", "", 0, false},
  };
  for (const auto& c : cases) {
    Info info = availableUpdate(url("/dl/setup-1.2.0.exe"), c.sha256, c.size);
    auto path = client_.Download({}, &info, folder_);
    if (c.ok) {
      EXPECT_TRUE(path.ok()) << c.name << ": " << path.err.message();
      EXPECT_EQ(listFolder(folder_), std::set<std::string>{"setup-1.2.0.exe"}) << c.name;
    } else {
      EXPECT_EQ(path.err.message(), kMismatch) << c.name;
      EXPECT_TRUE(listFolder(folder_).empty()) << c.name;
    }
    // Clears the file of an accepted case, or the next refused case would not find the folder
    // empty. After a refused case there is nothing to remove and the result is ignored.
    std::remove((folder_ + "/setup-1.2.0.exe").c_str());
  }
}

TEST_F(DownloadTest, ReplacesAnEarlierInstallerOfTheSameName) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  writeFile(folder_ + "/setup-1.2.0.exe", "an older download", 0600);
  // The new download opens this same name and truncates it, then renames it to the final name, so
  // neither the old bytes nor the ".part" entry survive.
  writeFile(folder_ + "/setup-1.2.0.exe.part", "left over from a crash", 0644);
  Info info = availableUpdate(url("/dl/setup-1.2.0.exe"), sha256Hex(installer_));
  auto path = client_.Download({}, &info, folder_);
  ASSERT_TRUE(path.ok()) << path.err.message();
  EXPECT_EQ(readFile(path.value), installer_);
  EXPECT_EQ(listFolder(folder_), std::set<std::string>{"setup-1.2.0.exe"});
}

TEST_F(DownloadTest, TwoDownloadsOfTheSameNameNeverMixTheirBytes) {
  // Four MiB each, so that the two transfers have time to overlap.
  const std::string first(4 << 20, 'A');
  const std::string second(4 << 20, 'B');
  for (const auto* body : {&first, &second}) {
    // Both addresses end in "setup.exe", so both downloads want the same partial and final names.
    // The handler copies the pointer, not the text, and the strings outlive the requests.
    server_.routes().Get("/" + body->substr(0, 1) + "/setup.exe",
                         [body](const httplib::Request&, httplib::Response& res) {
                           res.set_content(*body, "application/octet-stream");
                         });
  }
  Info a = availableUpdate(url("/A/setup.exe"), sha256Hex(first));
  Info b = availableUpdate(url("/B/setup.exe"), sha256Hex(second));
  for (int round = 0; round < 3; ++round) {
    Result<std::string> gotA, gotB;
    // flock belongs to an open file description, and each Download opens the folder anew, so the
    // lock keeps out another thread of the same process too.
    std::thread other([&] { gotB = client_.Download({}, &b, folder_); });
    gotA = client_.Download({}, &a, folder_);
    other.join();
    ASSERT_TRUE(gotA.ok()) << gotA.err.message();
    ASSERT_TRUE(gotB.ok()) << gotB.err.message();
    // Both calls return this same path and the later rename wins, so either body is right as long
    // as it is whole.
    std::string saved = readFile(folder_ + "/setup.exe");
    EXPECT_TRUE(saved == first || saved == second);
    EXPECT_EQ(listFolder(folder_), std::set<std::string>{"setup.exe"});
  }
}

TEST_F(DownloadTest, RedirectsAreCountedAndEachTargetChecked) {
  std::string digest = sha256Hex(installer_);
  // Four redirects make five requests. The policy last runs after the fourth, and 4 is below its
  // limit of 5.
  Info four = availableUpdate(url("/hop/4"), digest);
  auto followed = client_.Download({}, &four, folder_);
  ASSERT_TRUE(followed.ok()) << followed.err.message();
  // The name comes from the manifest's address, not from where the redirects ended.
  EXPECT_EQ(followed.value, folder_ + "/4");

  // After the fifth request the policy sees 5 and refuses. The message names the target that was
  // not fetched, here the installer itself.
  Info five = availableUpdate(url("/hop/5"), digest);
  EXPECT_EQ(client_.Download({}, &five, folder_).err.message(),
            "could not download the update: Get \"" + url("/dl/setup-1.2.0.exe") +
                "\": too many redirects");

  // The scheme is checked before the next request is sent, so nothing contacts port 1.
  Info toHttp = availableUpdate(url("/to-http"), digest);
  EXPECT_EQ(client_.Download({}, &toHttp, folder_).err.message(),
            "could not download the update: Get \"" + plainUrl("/dl/setup-1.2.0.exe") +
                "\": update addresses must be https (got \"http\")");
  // Both refused chains ended before a 200 answer, and only such an answer creates a partial file.
  EXPECT_EQ(listFolder(folder_), std::set<std::string>{"4"});
}

TEST_F(DownloadTest, RefusesWhatIsNotAnAvailableUpdate) {
  Info notAvailable = availableUpdate(url("/dl/x"), "00");
  notAvailable.Available = false;
  Info noManifest = availableUpdate(url("/dl/x"), "00");
  noManifest.manifest.reset();
  // One Info for each part of the first guard in Download. The digest "00" is never compared.
  for (const Info* info : std::initializer_list<const Info*>{nullptr, &notAvailable, &noManifest})
    EXPECT_EQ(client_.Download({}, info, folder_).err.message(), "there is no update to download");

  Info http = availableUpdate(plainUrl("/dl/x"), "00");
  EXPECT_EQ(client_.Download({}, &http, folder_).err.message(),
            "update addresses must be https (got \"http\")");
  Info noHost = availableUpdate("https:///dl/x", "00");
  EXPECT_EQ(client_.Download({}, &noHost, folder_).err.message(),
            "\"https:///dl/x\" is not a web address");
  // The address is checked before the folder is made, so this order in Download must stay.
  EXPECT_FALSE(exists(folder_));  // nothing was created for a refused update
}

TEST_F(DownloadTest, AnswersWithoutAnInstaller) {
  // The header callback stores the 404 and stops the transfer. That stored status is reported
  // ahead of the send error that stopping may cause.
  Info missing = availableUpdate(url("/missing"), "00");
  EXPECT_EQ(client_.Download({}, &missing, folder_).err.message(),
            "the update server answered 404");
  EXPECT_TRUE(listFolder(folder_).empty());

  Info closed = availableUpdate("https://127.0.0.1:1/dl/x", "00");
  auto refused = client_.Download({}, &closed, folder_);
  // rfind with position 0 tests for a prefix. The rest of the message is the connection failure's
  // own reason and is left open.
  EXPECT_EQ(refused.err.message().rfind(
                "could not download the update: Get \"https://127.0.0.1:1/dl/x\": ", 0),
            0u)
      << refused.err.message();

  Client untrusting{.Current = "1.0.0"};
  Info good = availableUpdate(url("/dl/setup.exe"), sha256Hex(installer_));
  EXPECT_EQ(untrusting.Download({}, &good, folder_)
                .err.message()
                .rfind("could not download the update: ", 0),
            0u);
}

TEST_F(DownloadTest, FolderAndFileErrorsAreTheSystems) {
  writeFile(tmp_ / "plain-file", "x");
  Info info = availableUpdate(url("/dl/setup.exe"), sha256Hex(installer_));
  // A regular file stands where a parent folder is needed, so creating the folders fails before
  // any request.
  EXPECT_EQ(client_.Download({}, &info, tmp_ / "plain-file/corbellane-update").err.message(),
            "mkdir " + (tmp_ / "plain-file") + ": not a directory");

  // Created with its parents, owner-only; a folder left open to others is closed again.
  std::string nested = tmp_ / "a/b/corbellane-update";
  ASSERT_TRUE(client_.Download({}, &info, nested).ok());
  EXPECT_EQ(permissions(nested), 0700);
  // Any group or other permission bit makes Download set the folder back to 0700, provided this
  // user owns it.
  chmod(nested.c_str(), 0777);
  ASSERT_TRUE(client_.Download({}, &info, nested).ok());
  EXPECT_EQ(permissions(nested), 0700);

  // A link in place of the folder is not trusted.
  ASSERT_EQ(symlink(nested.c_str(), (tmp_ / "link").c_str()), 0);
  // The link leads to a folder that would pass, but lstat looks at the link itself, which is not a
  // directory.
  EXPECT_EQ(client_.Download({}, &info, tmp_ / "link").err.message(),
            (tmp_ / "link") + " is not a private folder of this user");

  // A partial file that cannot be created: its name is taken by a folder.
  ASSERT_EQ(mkdir((nested + "/setup.exe.part").c_str(), 0700), 0);
  // The error comes without the "could not download the update" prefix because createError is
  // returned before the send result is looked at.
  EXPECT_EQ(client_.Download({}, &info, nested).err.message(),
            "open " + nested + "/setup.exe.part: is a directory");
}

TEST_F(DownloadTest, DotDotAsTheLastSegmentStaysInTheFolder) {
  // The path is decoded before the last segment is taken: "..%2F.." becomes "../.." and ends in
  // "..". These four give "..", "..", "." and "/", and each falls back to the name built from the
  // version.
  for (const char* path : {"/dl/%2E%2E", "/dl/..%2F..", "/dl/.", "/"}) {
    Info info = availableUpdate(url(path), sha256Hex(installer_));
    auto saved = client_.Download({}, &info, folder_);
    ASSERT_TRUE(saved.ok()) << path << ": " << saved.err.message();
    EXPECT_EQ(saved.value, folder_ + "/corbellane-setup-1.2.0.exe") << path;
  }
  // Nothing was written beside the download folder, which is where an accepted ".." would have
  // led.
  EXPECT_EQ(listFolder(tmp_.path()), std::set<std::string>{"corbellane-update"});
  EXPECT_EQ(listFolder(folder_), std::set<std::string>{"corbellane-setup-1.2.0.exe"});
}

TEST_F(DownloadTest, SizeBoundStopsOneBytePastTheLimit) {
  client_.testing.maxInstallerBytes = 100000;
  Info exact = availableUpdate(url("/bytes/100000"), sha256Hex(std::string(100000, 'b')));
  EXPECT_TRUE(client_.Download({}, &exact, folder_).ok());

  // The digest is right for all 100001 bytes, so only the limit can refuse it. The piece that
  // crosses the limit is cut to the room left, and the transfer then stops.
  Info over = availableUpdate(url("/bytes/100001"), sha256Hex(std::string(100001, 'b')));
  EXPECT_EQ(client_.Download({}, &over, folder_).err.message(),
            "the download did not finish: the installer is larger than allowed");
  EXPECT_EQ(listFolder(folder_), std::set<std::string>{"100000"});
}

TEST_F(DownloadTest, AStalledTransferIsAbandoned) {
  client_.testing.stallLimit = std::chrono::seconds(1);
  Info info = availableUpdate(url("/stall"), "00");
  auto stalled = client_.Download({}, &info, folder_);
  released_ = true;
  // The prefix is "did not finish", not "could not download", because the partial file was open
  // when the stall came.
  EXPECT_EQ(stalled.err.message(), "the download did not finish: Get \"" + url("/stall") +
                                       "\": no data received for 1 seconds");
  EXPECT_TRUE(listFolder(folder_).empty());  // the partial file is gone
}

// The whole update path below the host: check the feed, download, start the installer.
TEST_F(DownloadTest, CheckDownloadAndStartAFakeInstaller) {
  SigningKey key;
  std::string marker = tmp_ / "installed";
  // Records its argument count and whether a descriptor of ours reached it.
  installer_ =
      "#!/bin/sh\nif [ -e /proc/$$/fd/200 ]; then fd=inherited; else fd=closed; fi\n"
      "echo \"$# $fd\" > '" +
      marker + "'\n";
  // Built after installer_ is replaced, since the signed text carries the digest of the new
  // script.
  std::string feed = signedFeed(R"({"version":"1.2.0","url":")" + url("/dl/setup-1.2.0.sh") +
                                    R"(","sha256":")" + sha256Hex(installer_) + R"("})",
                                key);
  server_.routes().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed, "text/plain");
  });
  Client client{.FeedURL = url("/feed"), .Pub = key.publicRaw, .Current = "1.0.0"};
  client.testing.caFile = ca_.caFile();

  auto checked = client.Check({});
  ASSERT_TRUE(checked.ok()) << checked.err.message();
  // Download takes a pointer to the Info inside checked, so checked must live until the call
  // returns.
  auto path = client.Download({}, &*checked.value, folder_);
  ASSERT_TRUE(path.ok()) << path.err.message();
  // dup2 leaves close-on-exec off, so descriptor 200 would reach the script unless startDetached
  // keeps it back.
  int inheritable = dup2(STDERR_FILENO, 200);  // a descriptor without close-on-exec
  ASSERT_EQ(inheritable, 200);
  ChildReaper reaper;
  Error started = startDetached(path.value, reaper);
  close(inheritable);
  ASSERT_FALSE(started) << started.message();
  // startDetached does not wait for the script, so the marker is polled for up to about five
  // seconds.
  for (int i = 0; i < 500 && readFile(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // "0" means the installer was started without arguments.
  EXPECT_EQ(readFile(marker), "0 closed\n");
}

TEST(StartDetached, ReportsWhatCannotBeStarted) {
  TempDir tmp;
  ChildReaper reaper;
  writeFile(tmp / "not-executable", "#!/bin/sh\n", 0600);
  EXPECT_EQ(startDetached(tmp / "not-executable", reaper).message(),
            "fork/exec " + (tmp / "not-executable") + ": permission denied");
  EXPECT_EQ(startDetached(tmp / "missing", reaper).message(),
            "fork/exec " + (tmp / "missing") + ": no such file or directory");
  // A start that failed leaves the reaper no child to wait for.
  EXPECT_EQ(reaper.watching(), 0u);
}

// An installer that ends while the program runs is collected, not left a zombie; one still
// running when the reaper stops is left to run.
TEST(StartDetached, TheReaperCollectsEndedChildrenAndStopsWhileOthersRun) {
  TempDir tmp;
  writeFile(tmp / "quick", "#!/bin/sh\necho $$ > '" + (tmp / "quick.pid") + "'\n", 0700);
  // exec replaces the shell with sleep under the same process id, so the id written to the file is
  // still the one to kill.
  writeFile(tmp / "slow", "#!/bin/sh\necho $$ > '" + (tmp / "slow.pid") + "'\nexec sleep 60\n",
            0700);
  // Polls for up to about ten seconds, as the script writes its id at its own pace, and gives -1
  // if nothing appears.
  auto pidIn = [](const std::string& file) -> pid_t {
    for (int i = 0; i < 1000 && readFile(file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(file).empty() ? -1 : std::stoi(readFile(file));
  };

  ChildReaper reaper;
  ASSERT_FALSE(startDetached(tmp / "quick", reaper));
  for (int i = 0; i < 1000 && reaper.watching() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reaper.watching(), 0u);
  pid_t quick = pidIn(tmp / "quick.pid");
  ASSERT_GT(quick, 0);
  // Cleared so that the ECHILD checked below can only come from this waitpid.
  errno = 0;
  EXPECT_EQ(::waitpid(quick, nullptr, WNOHANG), -1);  // already collected: no zombie left
  EXPECT_EQ(errno, ECHILD);

  ASSERT_FALSE(startDetached(tmp / "slow", reaper));
  pid_t slow = pidIn(tmp / "slow.pid");
  ASSERT_GT(slow, 0);
  reaper.stop();                                    // returns while the child still runs
  EXPECT_EQ(::waitpid(slow, nullptr, WNOHANG), 0);  // still running, still ours
  ::kill(slow, SIGKILL);
  // A blocking wait after the kill collects the child here, as the stopped reaper no longer does.
  EXPECT_EQ(::waitpid(slow, nullptr, 0), slow);
}

// The real bound: exactly 1 GiB is accepted, one byte more is not. The body is generated as it
// is sent, so only the partial file ever holds it.
TEST(DownloadBound, ExactlyOneGibibyteIsAcceptedOneByteMoreIsNot) {
  LocalServer server;
  // Static, so the handlers can use it without a capture.
  static const std::string chunk(1 << 20, '\0');
  server.routes().Get(R"(/zeros/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    size_t total = std::stoull(req.matches[1]);
    res.set_content_provider(total, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               (void)offset;
                               // Sends at most 1 MiB per call and is called again for the rest:
                               // 1073741825 bytes take at least 1024 full chunks and a last one of
                               // a single byte.
                               return sink.write(chunk.data(), std::min(length, chunk.size()));
                             });
  });
  server.start();
  TempDir tmp;
  std::string folder = tmp / "corbellane-update";
  // The server is given no authority and is reached over plain http, which AllowInsecure permits.
  // The size limit is left at its default, the one being tested.
  Client client{.Current = "1.0.0", .AllowInsecure = true};
  const int64_t gib = kMaxInstallerBytes;
  ASSERT_EQ(gib, 1073741824);
  // SHA-256 of 1 GiB of zero bytes.
  const std::string digest = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";

  Info exact = availableUpdate(server.url("/zeros/1073741824"), digest, gib);
  auto saved = client.Download({}, &exact, folder);
  ASSERT_TRUE(saved.ok()) << saved.err.message();
  struct stat st {};
  ASSERT_EQ(stat(saved.value.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, gib);
  // Frees the gibibyte before the second transfer and leaves the folder empty for the last check.
  std::remove(saved.value.c_str());

  // Cut at the limit, the received bytes would be exactly the gibibyte this digest belongs to. The
  // refusal comes first because Download looks at tooLarge before it compares digest and size.
  Info over = availableUpdate(server.url("/zeros/1073741825"), digest, gib + 1);
  EXPECT_EQ(client.Download({}, &over, folder).err.message(),
            "the download did not finish: the installer is larger than allowed");
  EXPECT_TRUE(listFolder(folder).empty());
}

}  // namespace
}  // namespace corb::updater
