// The demo company: a year of realistic books for trying the product and for measurements.
#pragma once

#include <string>

#include "corb/error.h"

namespace corb::server {

class App;

// Seeds once into an empty server. Answers the lines to print (who to sign in as). The owner's
// password is `password`, or a random one when empty.
Result<std::string> seedDemo(App& app, const std::string& password);

}  // namespace corb::server
