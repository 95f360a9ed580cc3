/*
 * Turns a method name and JSON arguments into a typed call on App, and the answer back into JSON.
 * bound wraps each member function in a closure, and the function's signature picks the Decode
 * specialisations and the answer overload at compile time. A request goes through call, which
 * finds the name and checks that the arguments form a list, and then through the closure, which
 * checks the count, decodes and runs the method. dispatch and dispatchText share that path and
 * differ in the form they give the answer. The table is not changed once built, so overlapping
 * calls read it without a lock.
 */
#include "bridge/dispatcher.h"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "corb/strings.h"

namespace corb::desktop {
namespace {

// ---- Decoding one argument into a parameter type. Each decoder answers the value, or a
// description of what was expected ("must be a string, got number").

std::string got(const Json& j) {
  return std::string(", got ") + j.type_name();
}

// Left undefined on purpose of the specialisations below: binding a method with a parameter type
// none of them covers fails to compile, not at run time.
template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static Result<std::string> from(const Json& j) {
    // Nothing is converted: the number 5 is refused, not turned into "5".
    if (!j.is_string()) return fail(ErrorCode::Invalid, "must be a string" + got(j));
    return j.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static Result<bool> from(const Json& j) {
    if (!j.is_boolean()) return fail(ErrorCode::Invalid, "must be a boolean" + got(j));
    return j.get<bool>();
  }
};

template <>
struct Decode<int64_t> {
  static Result<int64_t> from(const Json& j) {
    // Unsigned values come first because is_number_integer is true for them too, and reading a too
    // large one as int64_t would wrap to a negative number. So 9223372036854775807 passes and
    // 9223372036854775808 is refused.
    if (j.is_number_unsigned()) {
      if (j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return fail(ErrorCode::Invalid, "must be an integer within 64 bits");
      return int64_t(j.get<uint64_t>());
    }
    if (j.is_number_integer()) return j.get<int64_t>();
    // A number with a fraction part ends here, and so does 1.0, since it is stored as a
    // floating-point value.
    return fail(ErrorCode::Invalid, "must be an integer" + got(j));
  }
};

// A record: a JSON object.
template <>
struct Decode<Json> {
  static Result<Json> from(const Json& j) {
    // Null is refused here, unlike for a list, so an empty record has to be sent as {}.
    if (!j.is_object()) return fail(ErrorCode::Invalid, "must be an object" + got(j));
    return j;
  }
};

// A list; null stands for the empty list.
template <class T>
struct Decode<std::vector<T>> {
  static Result<std::vector<T>> from(const Json& j) {
    if (j.is_null()) return std::vector<T>{};
    if (!j.is_array()) return fail(ErrorCode::Invalid, "must be a list" + got(j));
    std::vector<T> out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      auto item = Decode<T>::from(j[i]);
      // Stops at the first bad item and counts from one. Each level puts its own prefix in front,
      // so a number as third table reads "Sync: argument 1 (tables): item 3: must be a string, got
      // number".
      if (item.err) return item.err.wrap("item " + std::to_string(i + 1) + ": ");
      out.push_back(std::move(item.value));
    }
    return out;
  }
};

// A command input: an object whose members, when present and not null, have their types.
// Unknown members are ignored; a missing "parent_index" means no parent.
template <>
struct Decode<sync::CommandInput> {
  static Result<sync::CommandInput> from(const Json& j) {
    if (!j.is_object()) return fail(ErrorCode::Invalid, "must be an object" + got(j));
    sync::CommandInput in;
    // Fills one text member. An absent or null member leaves the field at its default and is no
    // error; a value of another type fails the whole command.
    auto text = [&](const char* name, std::string& into) -> Error {
      auto it = j.find(name);
      if (it == j.end() || it->is_null()) return {};
      auto v = Decode<std::string>::from(*it);
      if (v.err) return v.err.wrap("member " + quote(name) + ": ");
      into = std::move(v.value);
      return {};
    };
    if (Error e = text("id", in.id)) return e;
    if (Error e = text("method", in.method)) return e;
    if (Error e = text("path", in.path)) return e;
    // The body is taken as it stands, whatever its JSON type, null included.
    if (auto it = j.find("body"); it != j.end()) in.body = *it;
    if (auto it = j.find("parent_index"); it != j.end() && !it->is_null()) {
      auto v = Decode<int64_t>::from(*it);
      if (v.err) return v.err.wrap("member \"parent_index\": ");
      in.parentIndex = v.value;
    }
    if (Error e = text("kind", in.kind)) return e;
    if (Error e = text("label", in.label)) return e;
    return in;
  }
};

// ---- Turning a method's answer into JSON.

// A method's answer: a JSON value, or JSON text the method wrote itself.
struct Answer {
  Json value;
  std::optional<std::string> text;
};

template <class T>
Json toJsonValue(const T& v) {
  // Parentheses matter: with braces the JSON library can take v as the single element of a new
  // list.
  return Json(v);
}

// Handles methods that return a plain value or an Error. A Result goes to the overload below,
// which is the more specialised match.
template <class R>
Result<Answer> answer(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Error>) {
    // An Error is true when it holds a failure. Success has no value of its own and is answered as
    // null.
    if (r) return r;
    return Answer{};
  } else {
    return Answer{toJsonValue(r), std::nullopt};
  }
}

// Takes the result as an rvalue so that text and JSON values can be moved out; other types, such
// as the int64_t of PendingCount, are converted.
template <class T>
Result<Answer> answer(Result<T>&& r) {
  if (r.err) return r.err;
  if constexpr (std::is_same_v<T, JsonText>)
    return Answer{nullptr, std::move(r.value.text)};
  else if constexpr (std::is_same_v<T, Json>)
    return Answer{std::move(r.value), std::nullopt};  // no copy of a large value
  else
    return Answer{toJsonValue(r.value), std::nullopt};
}

// ---- Binding a member function to a name and its parameter names.

struct Method {
  std::function<Result<Answer>(App&, const Json&, const std::string&)> call;
};

// Gives the middle of a message such as "SetToken expects 2 arguments, got 1".
std::string countText(size_t n) {
  if (n == 0) return "no arguments";
  return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

// Decodes the arguments from left to right and stops at the first bad one, so that is the one
// reported. The caller must have checked the count already, because args[k] past the end of a
// const list is undefined.
template <class Tuple, size_t... I>
Error decodeAll(const Json& args, const std::array<const char*, sizeof...(I)>& names,
                const std::string& method, Tuple& out, std::index_sequence<I...>) {
  Error err;
  auto one = [&](auto index) {
    // The index arrives as a type, not a value, which makes k a constant that tuple_element_t and
    // std::get can use.
    constexpr size_t k = decltype(index)::value;
    if (err) return;
    using T = std::tuple_element_t<k, Tuple>;
    auto v = Decode<T>::from(args[k]);
    if (v.err) {
      err = v.err.wrap(method + ": argument " + std::to_string(k + 1) + " (" + names[k] + "): ");
      return;
    }
    std::get<k>(out) = std::move(v.value);
  };
  (one(std::integral_constant<size_t, I>{}), ...);
  (void)one;  // methods without parameters
  return err;
}

// The names are matched to the parameters by position and serve error texts only. Listing more
// names than there are parameters does not compile.
template <class R, class... A>
Method bound(R (App::*fn)(A...), std::array<const char*, sizeof...(A)> names) {
  return Method{
      [fn, names](App& app, const Json& args, const std::string& method) -> Result<Answer> {
        // Too many arguments are refused as well as too few; no parameter is optional.
        if (args.size() != sizeof...(A))
          return fail(ErrorCode::Invalid, method + " expects " + countText(sizeof...(A)) +
                                              ", got " + std::to_string(args.size()));
        // The parameters are mostly const references, so the tuple holds plain values that live
        // until the method has returned. Its members start out default-constructed and are then
        // assigned by decodeAll.
        std::tuple<std::decay_t<A>...> values;
        if (Error e = decodeAll(args, names, method, values, std::index_sequence_for<A...>{}))
          return e;
        if constexpr (std::is_void_v<R>) {
          std::apply([&](auto&... v) { (app.*fn)(v...); }, values);
          return Answer{};
        } else {
          return answer(std::apply([&](auto&... v) { return (app.*fn)(v...); }, values));
        }
      }};
}

// The map sorts its keys, so names keeps the order of declaration apart. std::less<> lets find
// take a string_view without building a string.
struct Table {
  std::vector<std::string> names;
  std::map<std::string, Method, std::less<>> methods;

  void add(std::string name, Method m) {
    // The copy must come before the move on the next line. Add each name once: a second entry
    // would be listed twice, while the map keeps the first method.
    names.push_back(name);
    methods.emplace(std::move(name), std::move(m));
  }
};

// A new method needs one line here, with its parameter names in signature order; its place sets
// its place in boundMethodNames.
const Table& table() {
  static const Table t = [] {
    Table m;
    // Tokens.
    m.add("SetToken", bound(&App::SetToken, {"key", "value"}));
    m.add("GetToken", bound(&App::GetToken, {"key"}));
    m.add("DeleteToken", bound(&App::DeleteToken, {"key"}));
    m.add("RefreshSession", bound(&App::RefreshSession, {}));
    // Window and files.
    m.add("MinimiseWindow", bound(&App::MinimiseWindow, {}));
    m.add("MaximiseWindow", bound(&App::MaximiseWindow, {}));
    m.add("UnmaximiseWindow", bound(&App::UnmaximiseWindow, {}));
    m.add("ToggleMaximise", bound(&App::ToggleMaximise, {}));
    m.add("CloseWindow", bound(&App::CloseWindow, {}));
    m.add("IsMaximised", bound(&App::IsMaximised, {}));
    m.add("OpenFileDialog", bound(&App::OpenFileDialog, {"title"}));
    m.add("SaveFileDialog", bound(&App::SaveFileDialog, {"title", "suggested name"}));
    m.add("ChooseFolder", bound(&App::ChooseFolder, {"title"}));
    m.add("SaveFile", bound(&App::SaveFile, {"title", "suggested name", "data"}));
    m.add("GetPlatform", bound(&App::GetPlatform, {}));
    m.add("GetAppVersion", bound(&App::GetAppVersion, {}));
    // Local data.
    m.add("LocalCreate", bound(&App::LocalCreate, {"table", "id", "record"}));
    m.add("LocalUpdate", bound(&App::LocalUpdate, {"table", "id", "record"}));
    m.add("LocalDelete", bound(&App::LocalDelete, {"table", "id"}));
    m.add("LocalGet", bound(&App::LocalGet, {"table", "id"}));
    m.add("LocalList", bound(&App::LocalList, {"table"}));
    // Sync, status and changes.
    m.add("Sync", bound(&App::Sync, {"tables"}));
    m.add("SyncNow", bound(&App::SyncNow, {}));
    m.add("GetSyncStatus", bound(&App::GetSyncStatus, {}));
    m.add("GetSyncTables", bound(&App::GetSyncTables, {}));
    m.add("SetOfflineMode", bound(&App::SetOfflineMode, {"on"}));
    m.add("SetAutoSync", bound(&App::SetAutoSync, {"on"}));
    m.add("PendingCount", bound(&App::PendingCount, {}));
    m.add("GetPendingChanges", bound(&App::GetPendingChanges, {}));
    m.add("ConfirmChange", bound(&App::ConfirmChange, {"table", "id"}));
    m.add("RevertChange", bound(&App::RevertChange, {"table", "id"}));
    m.add("RevertAll", bound(&App::RevertAll, {}));
    m.add("ResolveConflict", bound(&App::ResolveConflict, {"table", "id", "record", "version"}));
    m.add("SyncAfterSignIn", bound(&App::SyncAfterSignIn, {}));
    // Document command queue.
    m.add("QueueCommands", bound(&App::QueueCommands, {"commands"}));
    m.add("GetQueuedCommands", bound(&App::GetQueuedCommands, {}));
    m.add("DiscardCommand", bound(&App::DiscardCommand, {"id"}));
    m.add("RetryCommand", bound(&App::RetryCommand, {"id"}));
    m.add("FlushCommands", bound(&App::FlushCommands, {}));
    // Updates.
    m.add("UpdatesConfigured", bound(&App::UpdatesConfigured, {}));
    m.add("CheckForUpdate", bound(&App::CheckForUpdate, {}));
    m.add("InstallUpdate", bound(&App::InstallUpdate, {}));
    return m;
  }();
  return t;
}

Result<Answer> call(App& app, std::string_view method, const Json& args) {
  const Table& t = table();
  auto it = t.methods.find(method);
  if (it == t.methods.end()) return fail(ErrorCode::NotFound, "unknown method " + quote(method));
  static const Json kNoArguments = Json::array();
  // Null arguments count as an empty list, so a method without parameters can be called with none.
  // Both choices are existing objects, so the reference costs no copy.
  const Json& list = args.is_null() ? kNoArguments : args;
  if (!list.is_array())
    return fail(ErrorCode::Invalid, std::string(method) + ": arguments must be a list" + got(list));
  return it->second.call(app, list, it->first);
}

}  // namespace

// Text written by the method itself, as LocalList does, has to be parsed here because the caller
// wants a value.
Result<Json> dispatch(App& app, std::string_view method, const Json& args) {
  auto r = call(app, method, args);
  if (r.err) return r.err;
  if (!r.value.text) return std::move(r.value.value);
  auto parsed = parseJson(*r.value.text);
  if (!parsed) return fail(std::string(method) + ": the answer is not JSON");
  return std::move(*parsed);
}

Result<std::string> dispatchText(App& app, std::string_view method, const Json& args) {
  auto r = call(app, method, args);
  if (r.err) return r.err;
  // Text is handed on as the method wrote it, which spares a long list a parse and a dump.
  if (r.value.text) return std::move(*r.value.text);
  return dumpJson(r.value.value);
}

const std::vector<std::string>& boundMethodNames() {
  return table().names;
}

}  // namespace corb::desktop
