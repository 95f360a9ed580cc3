// A temporary folder removed with everything in it at the end of a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corb::desktop::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corb-host-XXXXXX").string();
    // mkdtemp replaces the X's in place with a unique ending, so it needs a writable string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports failures without throwing, as a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  // Replaces earlier content; the temporary stream is closed before the function returns.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace corb::desktop::testing
