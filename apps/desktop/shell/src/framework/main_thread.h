// Hand-over to the GTK main context: every GTK and WebKit call runs on the main thread, and plain
// threads and runtime tasks reach it only through these. Callable from any thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace ovist_desktop::framework {

// Marks the calling thread as the one that runs the GTK main loop (once, at start-up).
void mark_main_thread();
bool on_main_thread();

// Queues fn on the main context; it runs on the next pass of the main loop.
void post(std::function<void()> fn);

// Runs fn on the main thread and waits for its result; on the main thread it runs at once.
// Not after the main loop has ended (the wait would never end).
template <class F>
auto call(F fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto done = task->get_future();
  post([task] { (*task)(); });
  return done.get();
}

}  // namespace ovist_desktop::framework
