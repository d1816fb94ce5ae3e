// The main context hand-over: one idle source a posted function.
#include "framework/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace ovist_desktop::framework {

namespace {

// Remembers which thread runs the main loop and queues functions on the default main context.
// Until mark_main_thread has run, the stored id matches no running thread, so on_main_thread is
// false everywhere and call() would wait even on the main thread.
std::atomic<std::thread::id>& main_id() {
  static std::atomic<std::thread::id> id{};
  return id;
}

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_id().store(std::this_thread::get_id()); }

bool on_main_thread() { return main_id().load() == std::this_thread::get_id(); }

void post(std::function<void()> fn) {
  // The source owns the heap copy: drop deletes it when the source goes away, whether or not it
  // ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), drop);
}

}  // namespace ovist_desktop::framework
