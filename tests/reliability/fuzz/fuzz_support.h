// Shared pieces of the fuzz targets: a private scratch folder (on a memory file system when the
// machine has one, so store commits cost no disk flush) and a loopback HTTP server whose every
// answer is set by the current input.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace corb::fuzz {

// A new empty folder, made once per process; removed by nobody (fuzzing runs are short-lived).
std::string scratchDir(const std::string& name);

// Answers every GET, POST, PUT and DELETE with the status and body last set.
class AnswerServer {
 public:
  AnswerServer();
  ~AnswerServer();
  void set(int status, std::string body);
  std::string base() const;  // http://127.0.0.1:PORT/api

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
};

}  // namespace corb::fuzz
