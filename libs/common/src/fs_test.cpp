/*
 * Runs the folder and file writers against a real file system and checks the contents, modes,
 * names and error texts they leave behind. The fixture supplies a temporary folder and small
 * helpers that read and write it without the code under test. In the tables, each case prepares
 * the folder, makes one call and compares the result. Cases of one test share that folder and run
 * in order, so a later case, or a check after the loop, can meet what an earlier one made.
 */
#include "corb/fs.h"
#include "corb/testing/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace corb::files {
namespace {

// Each test gets a fresh folder of its own; the table cases reach it through the fixture.
class Files : public ::testing::Test {
 public:
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  static void put(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk for the next call.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Uses lstat, so a symbolic link reports itself and not its target. The result still holds the
  // file type bits, and callers mask with 0777 or 077 to compare permissions.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }
  // Sorted because readdir promises no order. A folder that cannot be opened gives an empty list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    if (d) ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay above dir_, which is initialised from it; members are built in the order they are
  // declared.
  corb::testing::TempDir tmp_{"corb-fs-"};
  std::string dir_ = tmp_.path();
};

TEST_F(Files, ErrnoTextLowerCasesOnlyTheFirstLetter) {
  EXPECT_EQ(errnoText(ENOTDIR), "not a directory");
  EXPECT_EQ(errnoTextAsIs(ENOTDIR), "Not a directory");
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
}

TEST_F(Files, MakeFolders) {
  struct Case {
    const char* name;
    std::function<void(Files&)> before;
    std::string dir;     // under the test folder
    std::string failed;  // the expected error, empty when the folder must be there afterwards
  };
  auto file = [](const char* name) { return [name](Files& t) { put(t.at(name), "x"); }; };
  std::vector<Case> cases = {
      {"a new folder with its parents", nullptr, "a/b/c", ""},
      {"a folder already there", [](Files& t) { ::mkdir(t.at("here").c_str(), 0755); }, "here", ""},
      {"doubled slashes", nullptr, "d//e", ""},
      {"a file where the folder goes", file("plain"), "plain",
       "mkdir " + dir_ + "/plain: not a directory"},
      {"a file where a parent goes", file("parent"), "parent/x/y",
       "mkdir " + dir_ + "/parent: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before(*this);
    Failure f = makeFolders(at(c.dir), 0700);
    if (c.failed.empty()) {
      EXPECT_FALSE(f) << f.error().message();
      EXPECT_TRUE(S_ISDIR(modeOf(at(c.dir))));
    } else {
      ASSERT_TRUE(f);
      EXPECT_EQ(f.err, ENOTDIR);
      // The error names the path that blocked the way, not the one asked for: for "parent/x/y"
      // makeFolders climbs to "parent", finds a plain file there and reports that.
      EXPECT_EQ(f.error().message(), c.failed);
    }
  }
  // Made folders get the mode asked for; one that was there keeps its own.
  EXPECT_EQ(modeOf(at("a/b")) & 077, 0u);
  EXPECT_EQ(
      modeOf(at("here")) & 0777, 0755u & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put straight back. With
        // a umask of 022 the expected mode is 0755, with 077 it is 0700.
        mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  // An empty path skips the stat and has no parent, so mkdir itself fails with ENOENT. The empty
  // path leaves the space before the colon in the message.
  Failure none = makeFolders("", 0700);
  EXPECT_EQ(none.error().message(), "mkdir : no such file or directory");
}

TEST_F(Files, SafeWriteReplacesTheFileAsOneStep) {
  struct Case {
    const char* name;
    std::function<void(Files&)> before;
    mode_t mode;
  };
  std::vector<Case> cases = {
      {"a new file", nullptr, 0600},
      {"an older file with wider permissions",
       [](Files& t) {
         put(t.at("f"), "old");
         ::chmod(t.at("f").c_str(), 0666);
       },
       0600},
      {"narrower to wider", [](Files& t) { put(t.at("f"), "old"); }, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(at("f").c_str());
    ::unlink(at("seen-before").c_str());
    if (c.before) c.before(*this);
    // A second name for the old file shows whether it was rewritten in place.
    bool hadOld = ::link(at("f").c_str(), at("seen-before").c_str()) == 0;
    ASSERT_FALSE(writeFileSafely(at("f"), "new bytes", c.mode));
    EXPECT_EQ(read(at("f")), "new bytes");
    EXPECT_EQ(modeOf(at("f")) & 0777, c.mode);
    // The rename gives the name "f" to a new file, so the old one lives on under its second name
    // with its bytes unchanged. Writing in place would show "new bytes" here. The first case has
    // no old file, so its link call fails.
    if (hadOld) {
      EXPECT_EQ(read(at("seen-before")), "old");
    }
  }
  // Nothing is left beside it.
  EXPECT_EQ(names(), (std::vector<std::string>{"f", "seen-before"}));
}

TEST_F(Files, SafeWriteReplacesALinkInsteadOfFollowingIt) {
  put(at("target"), "kept");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  ASSERT_FALSE(writeFileSafely(at("link"), "new", 0600));
  // Rename replaces the link's own directory entry, so the name now belongs to a regular file.
  EXPECT_TRUE(S_ISREG(modeOf(at("link"))));
  EXPECT_EQ(read(at("link")), "new");
  EXPECT_EQ(read(at("target")), "kept");
}

TEST_F(Files, WritesThatCannotBeDoneLeaveNothingBehind) {
  put(at("file"), "in the way");
  struct Case {
    const char* name;
    std::function<Failure()> write;
    int err;
    std::string op;
  };
  // The folder case gets as far as the rename: its temporary file is created beside dir_, and a
  // file cannot be renamed over a folder.
  std::vector<Case> cases = {
      {"safe write into a missing folder",
       [&] { return writeFileSafely(at("missing/f"), "x", 0600); }, ENOENT, "open"},
      {"safe write through a file", [&] { return writeFileSafely(at("file/f"), "x", 0600); },
       ENOTDIR, "open"},
      {"safe write over a folder", [&] { return writeFileSafely(dir_, "x", 0600); }, EISDIR,
       "rename"},
      {"a new file that is already there",
       [&] { return writeFile(at("file"), "x", 0600, /*mustBeNew=*/true); }, EEXIST, "open"},
      {"in place into a missing folder", [&] { return writeFile(at("missing/f"), "x", 0644); },
       ENOENT, "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = c.write();
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.op, c.op);
    // The path is taken from the failure because writeFileSafely reports its temporary name, with
    // an ending the test cannot predict, when that file cannot be created.
    EXPECT_EQ(f.error().message(), f.op + " " + f.path + ": " + errnoText(c.err));
  }
  EXPECT_EQ(read(at("file")), "in the way");
  EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

TEST_F(Files, InPlaceWriteKeepsTheFileItWritesInto) {
  put(at("f"), "old and longer");
  ASSERT_EQ(::link(at("f").c_str(), at("same").c_str()), 0);
  ASSERT_FALSE(writeFile(at("f"), "new", 0644));
  // Both names share one file, so the second sees the write. Getting exactly "new" also shows that
  // the longer old contents were truncated first.
  EXPECT_EQ(read(at("same")), "new");
  ASSERT_FALSE(writeFile(at("fresh"), "x", 0600, /*mustBeNew=*/true));
  // The umask can only take bits away from 0600, so group and others have none whatever it is.
  EXPECT_EQ(modeOf(at("fresh")) & 077, 0u);
}

}  // namespace
}  // namespace corb::files
