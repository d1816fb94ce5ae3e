// The shell's state, one of each per process: what start-up prepared (supervisor, install kind,
// frame), the splash, the tray and the flyout, and the runtime whose pools run the asynchronous
// commands. Built by run() on the main thread; the pointers are set before any page loads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "overlay/overlay.h"
#include "recorder/supervisor.h"
#include "runtime/runtime.h"

namespace ovist_desktop {

namespace cloud {
class Cloud;
namespace media {
class MediaListener;
}
}  // namespace cloud
namespace updater {
class Updates;
}
namespace splash {
class Splash;
}
namespace tray {
class TrayState;
namespace flyout {
class FlyoutState;
}
}  // namespace tray

enum class WindowFrame { caption, traffic_lights, adwaita, native };

// The shell's plain threads: the recorder start with the splash's statuses, the main window
// behind the splash, the splash's watchdog and its leaving, the secondary windows. They reach
// the main thread only through `on_main` and `post`. Once the main loop has ended (`stop`),
// nothing they hand over runs and their waits end; the shell's end joins them, so none outlives
// it. Any thread, but for stop and join (main thread).
class ShellThreads {
 public:
  ShellThreads() = default;
  ~ShellThreads();
  ShellThreads(const ShellThreads&) = delete;
  ShellThreads& operator=(const ShellThreads&) = delete;

  // Runs fn on a thread of its own; nothing once stopped.
  void start(std::function<void()> fn);
  // Runs fn on the main thread (at once when called there) and waits for it; false, fn not run,
  // once stopped.
  bool on_main(std::function<void()> fn);
  // Queues fn for the main thread; dropped once stopped.
  void post(std::function<void()> fn);
  // Waits `limit`; false when stopped before it passed.
  bool wait_for(std::chrono::milliseconds limit);
  bool stopped() const;

  // The main loop has ended: from here on nothing handed over runs, and waits end.
  void stop();
  // Waits until every thread started has ended; after stop().
  void join();

 private:
  struct Gate {
    mutable std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    std::vector<std::thread> threads;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

struct Shell {
  explicit Shell(framework::App& a);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  framework::App& app;
  recorder::BuildKind kind = recorder::BuildKind::release;
  std::shared_ptr<recorder::Supervisor> supervisor;  // none without a data directory
  WindowFrame frame = WindowFrame::native;
  std::filesystem::path program;  // what starts this program: {root}/current/halvane when installed; empty when unknown
  bool installed = false;         // an `uninstall` file lies beside the program
  bool minimized = false;
  std::shared_ptr<cloud::Cloud> cloud;      // none when the cloud is off
  // Cloud media on a loopback origin of this run; none when the cloud is off or it couldn't listen.
  std::unique_ptr<cloud::media::MediaListener> media_listener;
  std::shared_ptr<updater::Updates> updates;
  std::shared_ptr<splash::Splash> splash;  // none when started with --minimized
  std::unique_ptr<tray::TrayState> tray;
  std::unique_ptr<tray::flyout::FlyoutState> flyout;
  // Where the overlay can live on this desktop, decided at its first use (main thread).
  std::optional<overlay::Desktop> overlay;
  std::atomic<bool> secondary_windows{false};
  ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{1, 4}};
  // Last, so that its threads have ended before anything they use goes.
  ShellThreads threads;

  bool development() const { return kind == recorder::BuildKind::development; }
};

}  // namespace ovist_desktop
