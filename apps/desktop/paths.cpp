/*
 * Finds the user's folders from the environment, with the password database as a fallback for the
 * home folder alone; an empty string means not found.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corb::desktop {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

std::string homeDir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf, so the string returned is a copy made before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

std::string userConfigDir() {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (!home.empty()) return joinPath(home, ".config");
  return "";
}

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

}  // namespace corb::desktop
