// Runs corbellane-bridge as a child process and talks its line protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corb/json.h"

namespace corb::desktop::testing {

// A fresh private environment: home, configuration folder and runtime folder under `root`, no
// session bus (so no Secret Service), plus the given extra variables.
std::vector<std::string> isolatedEnvironment(const std::string& root,
                                             const std::map<std::string, std::string>& extra);

class BridgeProcess {
 public:
  explicit BridgeProcess(const std::vector<std::string>& env);
  ~BridgeProcess();

  // Sends one raw line.
  void sendLine(const std::string& line);
  // Sends a call with a fresh id and waits for its answer (the whole answer object).
  Json call(const std::string& method, const Json& args = Json::array(),
            std::chrono::seconds timeout = std::chrono::seconds(30));
  // Waits for the answer with this id.
  Json answer(const Json& id, std::chrono::seconds timeout = std::chrono::seconds(30));
  // Waits for a stdout line that does not begin with "{" and starts with prefix.
  std::string waitForOtherLine(const std::string& prefix,
                               std::chrono::seconds timeout = std::chrono::seconds(30));
  std::vector<std::string> otherLines();

  void closeInput();
  // Waits for the process to end; its exit status, or -1 on a signal or time-out.
  int wait(std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  void readLoop();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int nextId_ = 1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> answers_;
  std::vector<std::string> other_;
  bool eof_ = false;
  int status_ = -2;
};

}  // namespace corb::desktop::testing
