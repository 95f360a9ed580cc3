/*
 * Carries a function to the GTK thread as a heap copy, which runQueued calls once and then
 * deletes.
 */
#include "shell/main_thread.h"

namespace corb::desktop {
namespace {

gboolean runQueued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

void postToMain(std::function<void()> fn) {
  g_main_context_invoke(nullptr, runQueued, new std::function<void()>(std::move(fn)));
}

}  // namespace corb::desktop
