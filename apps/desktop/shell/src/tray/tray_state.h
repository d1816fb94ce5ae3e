// The tray's shared state: the stored model, the native menu built for it and the icon picture
// chosen from it, each behind its own lock, never two at once. The icon and menu live on the
// session bus. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "tray/icons.h"
#include "tray/model.h"
#include "tray/native_menu.h"
#include "tray/status_notifier.h"
#include "tray/theme.h"

namespace ovist_desktop::tray {

namespace flyout {
class FlyoutState;
}

class TrayState {
 public:
  using Reveal = std::function<void(framework::App&)>;
  // The icon with the starting model; `flyout` may be empty until the flyout is built.
  TrayState(framework::App& app, Reveal reveal, std::string main_window, std::function<flyout::FlyoutState*()> flyout);

  std::expected<void, std::string> set_model(TrayModel model);
  TrayModel model();
  std::expected<void, std::string> refresh_icon();
  void run_action(TrayAction action);
  // A native menu item was chosen: only action names count.
  void menu_chosen(const std::string& id);
  const std::string& bus_name() const { return item_->bus_name(); }

 private:
  framework::App& app_;
  Reveal reveal_;
  std::string main_window_;
  std::function<flyout::FlyoutState*()> flyout_;
  std::mutex menu_lock_;
  std::unique_ptr<NativeMenu> menu_;
  std::mutex model_lock_;
  TrayModel model_;
  std::mutex icon_lock_;
  std::optional<IconKey> icon_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<PanelTheme> theme_;
};

}  // namespace ovist_desktop::tray
