// Opening, closing, sizing and placing the flyout.
#include "tray/flyout/flyout.h"

#include <cmath>

#include <gtk/gtk.h>

#include "windows/painted_shape.h"

namespace ovist_desktop::tray::flyout {

framework::WindowSpec window_spec() {
  framework::WindowSpec w;
  w.label = kLabel;
  w.title = "Halvane";
  w.page = "index.html#/tray";
  w.width = 324;
  w.height = 364;
  // Sized by the page alone (no frame to drag): GTK honours a resizable window's new size while
  // it is shown, where a fixed one can keep an older size.
  w.resizable = true;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus_on_map = false;
  w.background = {0, 0, 0, 0};
  return w;
}

FlyoutState::FlyoutState(framework::App& app) : app_(app) {}
FlyoutState::~FlyoutState() {
  if (replace_source_ != 0) g_source_remove(replace_source_);
}

std::expected<void, std::string> FlyoutState::build() {
  auto w = app_.build_window(window_spec());
  if (!w) return std::unexpected(w.error());
  if (windows::needs_painted_shape(GTK_WIDGET((*w)->gtk()))) {
    shape_ = std::make_shared<windows::PaintedShape>(GTK_WIDGET((*w)->gtk()), (*w)->view());
    shape_->veil();
  }
  return {};
}

void FlyoutState::hide() {
  auto* w = window();
  if (!w || !w->visible()) return;
  w->hide();
  if (shape_) shape_->veil();
  std::lock_guard guard(hidden_lock_);
  hidden_at_ = std::chrono::steady_clock::now();
}

void FlyoutState::toggle(const framework::Rect& icon) {
  auto* w = window();
  if (!w) return;
  if (w->visible()) {
    hide();
    return;
  }
  {
    std::lock_guard guard(hidden_lock_);
    if (hidden_at_ && std::chrono::steady_clock::now() - *hidden_at_ < std::chrono::milliseconds(300)) return;
  }
  {
    std::lock_guard guard(anchor_lock_);
    anchor_ = icon;
  }
  if (!reposition()) return;
  // Shaped to nothing until its page's picture says otherwise, where nothing composites; else whole.
  const bool shaped = windows::needs_painted_shape(GTK_WIDGET(w->gtk()));
  if (shaped && !shape_) shape_ = std::make_shared<windows::PaintedShape>(GTK_WIDGET(w->gtk()), w->view());
  if (shape_) {
    if (shaped) shape_->veil();
    else shape_->clear();
  }
  w->show();
  if (shaped) shape_->follow();
  w->focus();
  w->emit("tray-flyout-opened", "null");
  // GTK can keep the size a window had when it was last mapped over one asked for while it was
  // hidden or mapping: once it is up, the placement is applied again.
  if (replace_source_ != 0) g_source_remove(replace_source_);
  replace_source_ = g_timeout_add(
      150,
      +[](gpointer self) {
        auto* flyout = static_cast<FlyoutState*>(self);
        flyout->replace_source_ = 0;
        if (auto* win = flyout->window(); win && win->visible()) (void)flyout->reposition();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::expected<void, std::string> FlyoutState::fit(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
  width += 24;
  height += 24;
  {
    std::lock_guard guard(size_lock_);
    if (width == width_ && height == height_) return {};
    width_ = width;
    height_ = height;
  }
  auto* w = window();
  if (w && w->visible()) return reposition();
  return {};
}

std::expected<void, std::string> FlyoutState::reposition() {
  std::optional<framework::Rect> anchor;
  {
    std::lock_guard guard(anchor_lock_);
    anchor = anchor_;
  }
  if (!anchor) return {};
  auto* w = window();
  if (!w) return {};
  const auto cx = static_cast<std::int32_t>(anchor->x + anchor->width / 2), cy = static_cast<std::int32_t>(anchor->y + anchor->height / 2);
  auto monitor = framework::monitor_at(cx, cy);
  if (!monitor) monitor = framework::primary_monitor();
  if (!monitor) return {};
  Placement p;
  {
    std::lock_guard guard(size_lock_);
    p = place(*anchor, *monitor, width_, height_);
  }
  w->resize(p.width, p.height);
  w->move(p.x, p.y);
  return {};
}

void FlyoutState::emit_model(const std::string& model_json) { app_.emit(kLabel, "tray-model", model_json); }

}  // namespace ovist_desktop::tray::flyout
