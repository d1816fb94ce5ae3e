// The tray flyout: a borderless, transparent, always-on-top window beside the icon that shows the
// tray rows as the interface draws them (index.html#/tray). Built once, hidden, so its page is
// ready before the first click. Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/geometry.h"
#include "tray/flyout/place.h"

namespace ovist_desktop::windows {
class PaintedShape;
}

namespace ovist_desktop::tray::flyout {

inline constexpr const char* kLabel = "tray-flyout";

class FlyoutState {
 public:
  explicit FlyoutState(framework::App& app);
  ~FlyoutState();

  // Builds the window; the state exists from then on.
  std::expected<void, std::string> build();
  void toggle(const framework::Rect& icon);
  void hide();
  std::expected<void, std::string> fit(double width, double height);
  std::expected<void, std::string> reposition();
  void emit_model(const std::string& model_json);

 private:
  framework::Window* window() { return app_.window(kLabel); }
  framework::App& app_;
  // On an X screen that nothing composites, the window's shape, which follows its page's pictures
  // while it shows (windows/painted_shape.h), so its transparent margin shows what lies beneath.
  std::shared_ptr<windows::PaintedShape> shape_;
  std::mutex anchor_lock_;
  std::optional<framework::Rect> anchor_;
  std::mutex size_lock_;
  double width_ = 324, height_ = 364;
  std::mutex hidden_lock_;
  std::optional<std::chrono::steady_clock::time_point> hidden_at_;
  // The placement applied again once the window is up (GTK thread); removed with the flyout.
  unsigned replace_source_ = 0;
};

framework::WindowSpec window_spec();

}  // namespace ovist_desktop::tray::flyout
