// The tray's native menu, exported on the session bus by libdbusmenu-glib at kMenuPath. Item
// labels are the row's text ("{label}\t{detail}"), underscores doubled so none becomes a
// mnemonic. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tray/model.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace ovist_desktop::tray {

// The label a menu item shows for a text.
std::string menu_label(std::string_view text);

class NativeMenu {
 public:
  explicit NativeMenu(std::function<void(const std::string& id)> chosen);
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  // A new layout for the model: the shape changed.
  void build(const TrayModel& model);
  // The same shape: each line's item gets its text and enabled state again.
  void update(const TrayModel& model);
  const MenuShape& shape() const { return shape_; }
  bool built() const { return root_ != nullptr; }

 private:
  std::function<void(const std::string&)> chosen_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<std::pair<std::string, DbusmenuMenuitem*>> lines_;
  MenuShape shape_;
};

}  // namespace ovist_desktop::tray
