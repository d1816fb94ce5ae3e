// The overlay: a transparent, click-through, always-on-top window that shows in-game notices
// (index.html#/overlay) in a corner of the display the player looks at. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/geometry.h"
#include "protocol/json.h"

namespace ovist_desktop::windows {
class PaintedShape;
}

namespace ovist_desktop::overlay {

namespace json = ovist_protocol::json;

inline constexpr const char* kLabel = "overlay";

enum class OverlayCorner { top_left, top_right, bottom_left, bottom_right };
constexpr auto json_enum_names(OverlayCorner) {
  return json::EnumNames<4>{"OverlayCorner", {"topLeft", "topRight", "bottomLeft", "bottomRight"}};
}

// What keeps the overlay above the game. On an X11 display an ordinary window kept above. A
// Wayland compositor neither lets a window place itself nor keeps it above on request, so there
// it is an override-redirect window on Xwayland (placed where asked and stacked above every
// managed window, fullscreen ones too), else a surface on the compositor's overlay layer where it
// offers wlr-layer-shell (anchored to the corner of an output).
enum class Surface { x11_window, xwayland_popup, layer_shell };

// xwayland_popup: the window is built on the Wayland display, where it stays hidden until it first
// has something to show; then it moves onto Xwayland's display, opened for it, and stays there,
// hidden between notices, until it is released. A run whose overlay is off keeps no connection to
// Xwayland; each later showing maps the window already realized there, whose page has painted
// into it, rather than building its surfaces again on another display (which left the card
// unpainted for up to a second and a half after the window showed). While that display is open,
// the X events that GDK would handle against the default display (an input device's properties
// changing, as they do whenever a keyboard joins or leaves the seat) are dropped before GDK sees
// them: GDK 3 looks their atoms up on the default display, the Wayland one, and crashes.
struct FirstPaint;
struct CompositingWatch;

struct Desktop {
  // Why there is none, when there is none.
  std::expected<Surface, std::string> surface = std::unexpected(std::string());
  // xwayland_popup: the name of Xwayland's display.
  std::string x_display_name;
  // xwayland_popup: Xwayland's display once the overlay has shown on it, else null.
  GdkDisplay* x_display = nullptr;
  // A showing of a window whose page has not yet painted on its surface, held until it has.
  std::shared_ptr<FirstPaint> first_paint;
  // x11_window on a screen nothing composites: the window's shape, which follows its page's
  // pictures while it shows (windows/painted_shape.h).
  std::shared_ptr<windows::PaintedShape> shape;
  // x11_window: reshapes a showing window when a compositing manager starts or stops.
  std::shared_ptr<CompositingWatch> compositing;
};

// Decides once per run, on the first call, and writes the choice to standard error. Beside a
// Wayland display it checks that `x_display_name` (none: $DISPLAY) is an X display it may open,
// with a plain connection closed at once.
Desktop& desktop(std::optional<Desktop>& slot, std::optional<std::string> x_display_name = std::nullopt);

// What the overlay setting shows: available, or unavailable with the reason.
struct OverlayStateKinds {
  using Available = json::Unit<"available">;
  struct Unavailable {
    std::string reason;
    static constexpr std::string_view kTag = "unavailable";
    static constexpr auto fields() { return json::fields(json::field("reason", &Unavailable::reason)); }
    bool operator==(const Unavailable&) const = default;
  };
};
struct OverlayState : OverlayStateKinds, json::Tagged<OverlayStateKinds::Available, OverlayStateKinds::Unavailable> {
  static constexpr std::string_view kJsonName = "OverlayState";
  using Tagged::Tagged;
};
OverlayState state(const Desktop& desktop);

framework::WindowSpec window_spec();
// Builds the window hidden; refused with the reason where the desktop allows none.
std::expected<void, std::string> build(framework::App& app, Desktop& desktop);

struct Position {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const Position&) const = default;
};
// The overlay's physical rectangle flush in a corner of the display's full rectangle.
Position corner_position(const framework::Monitor& display, OverlayCorner corner);

// null hides (the window stays on its display); a corner shows the overlay on the display of the
// foreground window (else the primary). On Xwayland a failure to open its display is the answer,
// and the overlay stays hidden.
//
// `shown` is called once what the window shows is on screen: at once where its surface already
// holds the page's picture (a hide, a later showing), else once the page has painted its first
// frame since the window mapped and the window has drawn it, or after half a second at most. An
// unpainted overlay window is fully transparent, so until then the game shows through it whole;
// on an X screen that nothing composites the window is shaped to nothing until then, and to the
// pixels its page paints from then on.
// Never called when the answer is an error.
std::expected<void, std::string> show_overlay(framework::App& app, Desktop& desktop, std::optional<OverlayCorner> corner,
                                              std::function<void()> shown = {});

// Hides the overlay, moves it back to the default display and lets go of Xwayland's (before the
// window goes, and at the end of the run). A showing still waiting for its first paint is
// answered.
void release(framework::App& app, Desktop& desktop);

}  // namespace ovist_desktop::overlay
