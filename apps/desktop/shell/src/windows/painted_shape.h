// A transparent window shaped to what its page paints, for an X screen that no compositing manager
// composites: there the server shows a transparent window's clear pixels as black (the overlay
// would cover a box of its whole size, the tray flyout sit in a black frame). Veiled, the window shows nothing at all; following, its
// shape is the pixels of the page's latest picture that are more than half opaque, taken again
// after each frame the window draws. Main thread only.
#pragma once

#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace ovist_desktop::windows {

// Whether the window's screen is an X screen that nothing composites (asked at each showing: a
// compositing manager may start or stop during the run).
bool needs_painted_shape(GtkWidget* window);

class PaintedShape {
 public:
  PaintedShape(GtkWidget* window, WebKitWebView* view);
  ~PaintedShape();
  PaintedShape(const PaintedShape&) = delete;
  PaintedShape& operator=(const PaintedShape&) = delete;

  // An empty shape, and nothing followed: before the window maps, and once it has hidden.
  void veil();
  // Follows the page's pictures from now on (once the window holds the page's first one).
  void follow();
  // No shape at all: the whole window shows, as a compositing manager blends it.
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ovist_desktop::windows
