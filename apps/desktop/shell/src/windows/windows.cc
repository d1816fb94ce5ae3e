// Building, revealing and the secondary windows.
#include "windows/windows.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "context/config.h"
#include "overlay/overlay.h"
#include "splash/splash.h"
#include "windows/portal_parent.h"
#include "tray/flyout/flyout.h"

namespace ovist_desktop::windows {

std::expected<void, std::string> build_main_window(Shell& shell) {
  auto spec = context::main_window();
  spec.decorated = shell.frame == WindowFrame::native || shell.frame == WindowFrame::traffic_lights;
  auto w = shell.app.build_window(std::move(spec));
  if (!w) return std::unexpected(w.error());
  // Naming hooks the window's map and unmap signals, so it has to happen before the window is
  // first shown. Without a supervisor there is no data directory to write the handle to.
  if (shell.supervisor) name_as_portal_parent(GTK_WIDGET((*w)->gtk()), shell.supervisor->data_dir());
  return {};
}

void focus_main_window(Shell& shell) {
  auto* w = shell.app.window("main");
  if (!w) return;
  w->unminimize();
  w->show();
  w->focus();
}

void build_secondary_windows(Shell& shell) {
  // The exchange lets exactly one caller through, whatever thread it is on. The flag is never put
  // back here, so a window that fails to build isn't tried again by a later reveal.
  if (shell.secondary_windows.exchange(true)) return;
  shell.threads.start([&shell] {
    const bool built = shell.threads.on_main([&shell] {
      if (!shell.flyout) shell.flyout = std::make_unique<tray::flyout::FlyoutState>(shell.app);
      if (auto r = shell.flyout->build(); !r) std::fprintf(stderr, "couldn't build the tray flyout: %s\n", r.error().c_str());
    });
    // `built` tells whether the main-thread step ran, not whether the flyout succeeded: a flyout
    // error is only printed, and the overlay is still tried.
    if (!built) return;
    shell.threads.on_main([&shell] {
      auto& desktop = overlay::desktop(shell.overlay);
      if (!desktop.surface) return;  // said once, when the desktop was looked at
      if (auto r = overlay::build(shell.app, desktop); !r) std::fprintf(stderr, "couldn't build the overlay: %s\n", r.error().c_str());
    });
  });
}

void reveal_main_window(Shell& shell) {
  // Only the caller that takes the splash goes through its leaving, on a thread of its own; other
  // callers bring the main window forward directly.
  if (splash::take(shell)) {
    shell.threads.start([&shell] {
      splash::leave(shell);
      const bool shown = shell.threads.on_main([&shell] {
        // The main window shows before the splash is destroyed, so the screen is never left
        // without either.
        focus_main_window(shell);
        shell.app.destroy_window(splash::kLabel);
      });
      if (shown) build_secondary_windows(shell);
    });
    return;
  }
  if (shell.threads.on_main([&shell] { focus_main_window(shell); })) build_secondary_windows(shell);
}

}  // namespace ovist_desktop::windows
