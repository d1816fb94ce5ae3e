// The shell's state, one of each per process: what start-up prepared (supervisor, install kind,
// frame), the splash, the tray and the flyout, and the runtime whose pools run the asynchronous
// commands. Built by run() on the main thread; the pointers are set before any page loads.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/app.h"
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
  std::atomic<bool> secondary_windows{false};
  ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{1, 4}};

  bool development() const { return kind == recorder::BuildKind::development; }
};

}  // namespace ovist_desktop
