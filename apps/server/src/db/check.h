// The one way request and task code treats a failed store call: it stops the work at once. In a
// request the router turns the failure into a 500 with the error envelope and a log line; a
// plausible empty answer built on a read that failed would be worse than no answer.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "corb/error.h"

namespace corb::server {

struct StoreFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void check(const Error& e) {
  if (e) throw StoreFailure("database: " + e.message());
}

template <class T>
T check(Result<T> r) {
  check(r.err);
  return std::move(r.value);
}

}  // namespace corb::server
