// Whether the desktop prefers a light panel: the settings portal's color-scheme reads 2 (prefer
// light). No portal, or any other value, is dark. Main thread only.
#pragma once

#include <functional>

typedef struct _GVariant GVariant;

namespace ovist_desktop::tray {

// The colour scheme a portal value holds: a uint32 inside any number of variants (Read answers
// it boxed twice, SettingChanged once); 0 for anything else. Leaves `value`'s references as they
// were.
unsigned color_scheme(GVariant* value);

class PanelTheme {
 public:
  // `changed` runs on the main thread when the portal reports a change.
  explicit PanelTheme(std::function<void()> changed);
  ~PanelTheme();
  PanelTheme(const PanelTheme&) = delete;
  PanelTheme& operator=(const PanelTheme&) = delete;
  bool light() const { return light_; }
  void set_from_portal(unsigned value);

 private:
  std::function<void()> changed_;
  bool light_ = false;
  void* bus_ = nullptr;
  unsigned subscription_ = 0;
};

}  // namespace ovist_desktop::tray
