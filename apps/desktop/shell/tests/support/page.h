// The main window of a halvane running in this process, as a test drives it from a thread of its
// own: its page's address and values of scripts in it (read on the application's loop), keys
// pressed as a keyboard sends them, and small shell helpers.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ovist_desktop::testing {

// A command's output with its last line ends cut.
std::string trimmed_output_of(const std::string& command);

// A word for the shell: the text in single quotes.
std::string shell_word(std::string_view text);

// Runs `fn` on the application's loop and waits for it to finish, at most `limit`.
template <class T>
std::optional<T> on_loop(std::function<void(std::shared_ptr<std::promise<T>>)> fn,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  struct Job {
    std::function<void(std::shared_ptr<std::promise<T>>)> fn;
    std::shared_ptr<std::promise<T>> done = std::make_shared<std::promise<T>>();
  };
  auto* job = new Job{std::move(fn)};
  auto result = job->done->get_future();
  g_main_context_invoke(nullptr, +[](gpointer p) -> gboolean {
    std::unique_ptr<Job> j(static_cast<Job*>(p));
    j->fn(j->done);
    return G_SOURCE_REMOVE;
  }, job);
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// The address of the main window's page after its "#", or "" without a page.
std::string page_fragment();

// A script's value in the main window's page, as text; "no page" or "error: …" otherwise.
std::string in_page(const std::string& script);

// Where the main window's page starts on the screen (its top left corner, in X pixels); none
// without a shown page.
std::optional<std::pair<int, int>> page_origin();

// A key pressed on the X server, as the keyboard sends it, into the window that has the focus.
bool press(const std::string& key);

// Asks the running application to quit, from any thread.
void quit_application();

class Watcher;

// Quits as a person would, from the tray menu's last row; asks the application itself when that
// has not ended it (`ended`) within 30 s.
void quit_from_tray(Watcher& watcher, const std::atomic<bool>& ended);

// Runs halvane on this thread until it ends, within `limit` however the driver fares, then sets
// `ended` and waits for the driver's thread; the status halvane ended with.
int run_halvane_until_done(std::atomic<bool>& ended, std::thread& driver, std::chrono::seconds limit);

}  // namespace ovist_desktop::testing
