// An in-process reference server on loopback, set up once per fuzzing process: a company with
// its owner signed in, a customer and a draft invoice, for targets that need the books behind
// sign-in.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app.h"

namespace corb::fuzz {

struct ServerWorld {
  std::unique_ptr<corb::server::App> app;
  std::thread serving;
  int port = 0;
  std::string token, customer, invoice, ownerId;
};

// The process's one server; made on first use and kept for the whole run.
ServerWorld& serverWorld();

}  // namespace corb::fuzz
