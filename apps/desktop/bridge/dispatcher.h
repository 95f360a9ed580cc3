// The one way into App's bound methods: a method name and a JSON array of positional
// arguments in, the method's JSON result or its error out. Arguments are decoded strictly
// into the method's parameter types; a wrong count or type fails the call before the method
// runs. The window's message handler and the bridge harness both call this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "corb/error.h"
#include "corb/json.h"

namespace corb::desktop {

Result<Json> dispatch(App& app, std::string_view method, const Json& args);
// The same call with its answer as JSON text. Answers that are long lists of stored records
// are joined from the store's own texts and reach the page without being parsed here.
Result<std::string> dispatchText(App& app, std::string_view method, const Json& args);

// The names of the bound methods, in declaration order.
const std::vector<std::string>& boundMethodNames();

}  // namespace corb::desktop
