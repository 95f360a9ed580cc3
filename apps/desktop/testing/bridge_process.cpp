/*
 * Starts the bridge binary with its stdin and stdout on pipes and lets a test talk to it line by
 * line. A reader thread sorts the output into JSON answers and other lines; callers write to the
 * input directly and then wait on cv_ for a matching line. mu_ guards both lists, the
 * end-of-output flag and the id counter. Shutdown runs in a fixed order: close the input, wait for
 * the child, join the reader, close the output.
 */
#include "bridge_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace corb::desktop::testing {

std::vector<std::string> isolatedEnvironment(const std::string& root,
                                             const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> vars = {
      {"HOME", root},
      {"XDG_CONFIG_HOME", root + "/.config"},
      {"XDG_RUNTIME_DIR", root},
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  // Extra variables win over the defaults: an extra PATH replaces "/usr/bin:/bin". Nothing is
  // taken from the test's own environment.
  for (const auto& [k, v] : extra) vars[k] = v;
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

BridgeProcess::BridgeProcess(const std::vector<std::string>& env) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 0 and
  // 1 stay open. A child that inherited toChild[1] would never see the end of its own input.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> envp;
  // The pointers borrow from env, which outlives the spawn call.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(CORB_BRIDGE_BINARY), nullptr};
  int rc = posix_spawn(&pid_, CORB_BRIDGE_BINARY, &actions, nullptr, argv, envp.data());
  // The parent then drops the child's ends. If it kept fromChild[1], read() would never report the
  // end of the output and the reader could not be joined.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (rc != 0) throw std::runtime_error("cannot start " CORB_BRIDGE_BINARY);
  in_ = toChild[1];
  out_ = fromChild[0];
  reader_ = std::thread([this] { readLoop(); });
}

BridgeProcess::~BridgeProcess() {
  closeInput();
  // -1 stands for a time-out or a death by signal. After a signal wait() has already collected the
  // child and set pid_ to -1, so only a child that still runs is killed.
  if (wait(std::chrono::seconds(10)) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

void BridgeProcess::readLoop() {
  // Keeps an unfinished line between reads, since one read may end in the middle of a line or
  // bring several.
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      std::lock_guard lock(mu_);
      if (!line.empty() && line[0] == '{') {
        auto parsed = parseJson(line);
        // An unparsable line is kept as a JSON string, which answer() passes over because it is
        // not an object.
        answers_.push_back(parsed ? *parsed : Json("unparsable: " + line));
      } else {
        other_.push_back(line);
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  // Wakes waiters at the end of the output, so they give up at once instead of sitting out their
  // time-out.
  eof_ = true;
  cv_.notify_all();
}

void BridgeProcess::sendLine(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    // A pipe may take only part of the data, so the loop goes on from the first unsent byte.
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("the bridge closed its input");
    done += size_t(n);
  }
}

Json BridgeProcess::call(const std::string& method, const Json& args,
                         std::chrono::seconds timeout) {
  int id;
  {
    std::lock_guard lock(mu_);
    id = nextId_++;
  }
  Json request = {{"id", id}, {"method", method}, {"args", args}};
  sendLine(dumpJson(request));
  return answer(id, timeout);
}

Json BridgeProcess::answer(const Json& id, std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  Json found;
  // The condition is tested before the first wait, so an answer that is already stored is found.
  // Answers stay in the list, and calls may be answered in any order.
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& a : answers_)
      if (a.is_object() && a.contains("id") && a["id"] == id) {
        found = a;
        return true;
      }
    return eof_;
  });
  if (found.is_null()) throw std::runtime_error("no answer for id " + dumpJson(id));
  return found;
}

std::string BridgeProcess::waitForOtherLine(const std::string& prefix,
                                            std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  std::string found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : other_)
      if (l.rfind(prefix, 0) == 0) {
        found = l;
        return true;
      }
    return eof_;
  });
  // Empty when the output ended or the time ran out without a match.
  return found;
}

std::vector<std::string> BridgeProcess::otherLines() {
  std::lock_guard lock(mu_);
  return other_;
}

void BridgeProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int BridgeProcess::wait(std::chrono::seconds timeout) {
  // -2 means not collected yet. A child can be collected only once, so its result is kept for
  // later calls; a time-out is not stored, and the next call tries again.
  if (status_ != -2) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corb::desktop::testing
