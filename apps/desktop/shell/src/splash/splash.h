// The boot splash: a small static page in a window of its own that says what start-up is doing
// and fades out when the main window has drawn. Its state is one lock with a condition variable;
// the window operations go through the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.h"

namespace ovist_desktop::splash {

inline constexpr const char* kLabel = "splash";

class Splash {
 public:
  std::mutex lock;
  std::condition_variable loaded_changed;
  std::string status = "Starting Halvane…";
  std::string version;
  bool visible = true;
  bool loaded = false;
};

// "(()=>{const s=…;if(s)s.textContent={status};if(v)v.textContent={version};})()"
std::string status_script(std::string_view status, std::string_view version);

// Registers the splash state and builds its window (main thread).
std::expected<void, std::string> show(Shell& shell);
void set_status(Shell& shell, std::string text);
// When the splash is up: clears `visible` and says so; only one caller ever gets true.
bool take(Shell& shell);
// Fades the page out (160 ms) and destroys the window; from a plain thread.
void leave(Shell& shell);
void wait_loaded(Shell& shell, std::chrono::milliseconds limit);

}  // namespace ovist_desktop::splash
