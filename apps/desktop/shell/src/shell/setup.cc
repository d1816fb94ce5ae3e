// Start-up after the loop runs.
#include "shell/setup.h"

#include <cstdio>

#include <fmt/format.h>

#include "autostart/autostart.h"
#include "cloud/cloud.h"
#include "context/config.h"
#include "migrate/migrate.h"
#include "plugins/deep_link.h"
#include "splash/splash.h"
#include "tray/flyout/flyout.h"
#include "tray/tray_state.h"
#include "windows/windows.h"

namespace ovist_desktop {

namespace {

// Returns the lines to log. A failure here becomes one of those lines and doesn't stop start-up;
// with an empty `local_data` the preferences are left alone.
std::vector<std::string> carry_over(Shell& shell, const std::filesystem::path& local_data) {
  std::vector<std::string> lines;
  if (!local_data.empty()) lines = migrate::copy_ui_preferences(local_data, context::kIdentifier, context::kEarlierIdentifier);
  const auto replaced = autostart::replace_legacy_autostart(shell.installed, autostart::Folders::from_environment(), shell.program);
  if (!replaced) {
    // `replaced` is an expected around a variant: an error and a `Replaced` each add a line, any
    // other outcome adds none.
    lines.push_back(fmt::format("couldn't replace the log-in entry Ovist: {}", replaced.error()));
  } else if (const auto* r = std::get_if<autostart::Replaced>(&*replaced)) {
    lines.push_back(fmt::format("replaced the log-in entry Ovist (now {})", r->now_on ? "on" : "off"));
  }
  return lines;
}

}  // namespace

// Needs a non-null `shell.supervisor`. If its start fails, the splash keeps the first status.
void start_recorder_thread(Shell& shell) {
  // The exit hook's stop ends the supervisor's waits, so the thread ends soon after a quit.
  shell.threads.start([&shell, supervisor = shell.supervisor] {
    splash::set_status(shell, "Starting the recorder…");
    if (!supervisor->start()) return;
    splash::set_status(shell, "Loading your library…");
  });
}

bool setup(Shell& shell, const std::filesystem::path& local_data) {
  if (shell.cloud)
    if (auto r = shell.app.access().add(cloud::grant_cloud_origin(shell.cloud->url())); !r) {
      std::fprintf(stderr, "couldn't grant the pages Halvane Cloud: %s\n", r.error().c_str());
      return false;
    }
  if (shell.development()) {
    // Links of the scheme open this build, at every start.
    if (auto r = plugins::register_scheme(plugins::Registration::from_environment(), shell.program, context::kDeepLinkScheme); !r)
      std::fprintf(stderr, "couldn't register the development build's link scheme: %s\n", r.error().c_str());
  } else {
    const auto lines = carry_over(shell, local_data);
    if (shell.supervisor) migrate::write_log(shell.supervisor->data_dir(), lines);
    else
      for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
  }

  // `splash::show` sets `shell.splash` before it builds the window, so that pointer is set even
  // after a failure; this flag tells whether the splash really came up.
  bool splash_shown = false;
  if (!shell.minimized) {
    if (auto r = splash::show(shell); !r) std::fprintf(stderr, "couldn't show the boot splash: %s\n", r.error().c_str());
    else splash_shown = true;
  }
  // After the splash, since `set_status` drops its text while `shell.splash` is null.
  if (shell.supervisor) start_recorder_thread(shell);

  if (splash_shown) {
    // Waits off the main thread, whose loop has to run for the splash page to load. After 600 ms
    // the main window is built even if the page hasn't loaded.
    shell.threads.start([&shell] {
      splash::wait_loaded(shell, std::chrono::milliseconds(600));
      shell.threads.on_main([&shell] {
        if (auto r = windows::build_main_window(shell); !r) std::fprintf(stderr, "couldn't build the main window: %s\n", r.error().c_str());
      });
    });
  } else if (auto r = windows::build_main_window(shell); !r) {
    // With no splash the build runs inside this hook, so its failure can still abort start-up;
    // behind the splash it is only printed.
    std::fprintf(stderr, "couldn't build the main window: %s\n", r.error().c_str());
    return false;
  }

  shell.tray = std::make_unique<tray::TrayState>(
      shell.app, [&shell](framework::App&) { windows::reveal_main_window(shell); }, "main", [&shell] { return shell.flyout.get(); });

  if (splash_shown) {
    shell.threads.start([&shell] {
      // A quit ends this wait early with false, and the window is left alone.
      if (!shell.threads.wait_for(std::chrono::seconds(15))) return;
      bool up = false;
      {
        // Whoever took the splash cleared `visible`: taken after 2 s, `up` is false at 15 s and
        // nothing happens here. The lock is released before the reveal, because `splash::take`
        // locks it too.
        std::lock_guard guard(shell.splash->lock);
        up = shell.splash->visible;
      }
      if (up) windows::reveal_main_window(shell);
    });
  } else if (shell.minimized) {
    windows::build_secondary_windows(shell);
  } else {
    // Reached when the splash failed to show: no watchdog runs then, so the window is revealed
    // now.
    windows::reveal_main_window(shell);
  }
  return true;
}

}  // namespace ovist_desktop
