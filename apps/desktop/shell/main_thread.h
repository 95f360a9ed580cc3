// Running work on the GTK thread from another thread. GTK and WebKit may be touched only on the
// thread that runs the main loop, while bridge calls and dialogs are asked for from a call's own
// thread.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace corb::desktop {

// Queues fn to run once on the GTK thread and returns at once.
void postToMain(std::function<void()> fn);

// Runs fn on the GTK thread and waits for its result; on the GTK thread itself it runs at once,
// since waiting there for the main loop would never end.
template <class F>
auto onMain(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  postToMain([fn = std::move(fn), done]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      done->set_value();
    } else {
      done->set_value(fn());
    }
  });
  return result.get();
}

}  // namespace corb::desktop
