// Storing models, keeping the menu and the icon up to date, and running the chosen actions.
#include "tray/tray_state.h"

#include "framework/geometry.h"
#include "tray/flyout/flyout.h"

namespace ovist_desktop::tray {

// Ties the tray's model to what the user sees: the native menu, the tooltip, the icon and the
// flyout. `set_model` pushes a new model to each of them in turn. `refresh_icon` also runs when
// the theme flips, and redraws only when its key of size, state and theme has changed. Choices
// from the menu come back by name through `menu_chosen` into `run_action`, which hides the flyout
// and then either quits or passes the action to the main window.
TrayState::TrayState(framework::App& app, Reveal reveal, std::string main_window, std::function<flyout::FlyoutState*()> flyout)
    : app_(app), reveal_(std::move(reveal)), main_window_(std::move(main_window)), flyout_(std::move(flyout)),
      model_(TrayModel::connecting()) {
  menu_ = std::make_unique<NativeMenu>([this](const std::string& id) { menu_chosen(id); });
  menu_->build(model_);
  theme_ = std::make_unique<PanelTheme>([this] { (void)refresh_icon(); });
  item_ = std::make_unique<StatusNotifierItem>(StatusNotifierItem::Handlers{[this](int x, int y) {
    // The flyout is looked up at each activation, as it may not exist yet. The click point becomes
    // a one-by-one rectangle for it to open against.
    if (auto* f = flyout_()) f->toggle(framework::Rect{x, y, 1, 1});
  }});
  item_->set_tooltip(model_.tooltip());
  (void)refresh_icon();
}

std::expected<void, std::string> TrayState::set_model(TrayModel model) {
  {
    std::lock_guard guard(menu_lock_);
    // A menu of the same shape is updated in place; a different shape, or a menu not built yet,
    // needs a full build.
    if (menu_->built() && menu_->shape() == menu_shape(model)) menu_->update(model);
    else menu_->build(model);
  }
  item_->set_tooltip(model.tooltip());
  // The tooltip and the JSON are taken before `model` is moved into the store below.
  const std::string json = ovist_protocol::json::to_json(model);
  {
    std::lock_guard guard(model_lock_);
    model_ = std::move(model);
  }
  if (auto r = refresh_icon(); !r) return r;
  if (auto* f = flyout_()) f->emit_model(json);
  return {};
}

TrayModel TrayState::model() {
  std::lock_guard guard(model_lock_);
  return model_;
}

std::expected<void, std::string> TrayState::refresh_icon() {
  const auto monitor = framework::primary_monitor();
  const int size = monitor ? icon_size(monitor->scale) : 16;
  TrayIcon state;
  {
    std::lock_guard guard(model_lock_);
    state = model_.icon();
  }
  // `theme_` is tested because the key must also be computable without a theme, which then counts
  // as dark.
  const IconKey key{size, state, theme_ && theme_->light()};
  std::lock_guard guard(icon_lock_);
  if (icon_ && *icon_ == key) return {};
  if (item_) item_->set_icon(size, argb_network_order(icon_rgba(key)));
  icon_ = key;
  return {};
}

void TrayState::run_action(TrayAction action) {
  if (auto* f = flyout_()) f->hide();
  // Quitting returns here, so the main window gets no "tray" event for it.
  if (action == TrayAction::quit) {
    app_.exit(0);
    return;
  }
  switch (action) {
    case TrayAction::inbox:
    case TrayAction::sync:
    case TrayAction::settings:
    case TrayAction::fix:
    case TrayAction::pair:
      reveal_(app_);
      break;
    default:
      break;
  }
  app_.emit(main_window_, "tray", ovist_protocol::json::to_json(action));
}

void TrayState::menu_chosen(const std::string& id) {
  if (auto action = ovist_protocol::json::enum_from_name<TrayAction>(id)) run_action(*action);
}

}  // namespace ovist_desktop::tray
