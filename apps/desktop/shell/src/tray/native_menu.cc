// Building and updating the D-Bus menu.
#include "tray/native_menu.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "tray/status_notifier.h"

namespace ovist_desktop::tray {

// Keeps a libdbusmenu item tree in step with the tray model. build makes a whole new tree from
// menu_layout and remembers which items carry model text; update rewrites just those, and is valid
// only while the shape equals that of the last build. Clicks go through on_activated to the
// chosen_ callback with the item's id. Text passes through menu_label, which turns a_b into a__b.
std::string menu_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

namespace {

// build and update both go through here, so a fresh item and a refreshed one can't end up with
// different text.
void set_line(DbusmenuMenuitem* item, const MenuLine& line) {
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item_text(line)).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, line.enabled);
}

// A greyed line runs nothing, whoever sends its click: a panel may still deliver one.
void on_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvane-id"));
  auto* menu = static_cast<std::function<void(const std::string&)>*>(self);
  if (id) (*menu)(id);
}

}  // namespace

NativeMenu::NativeMenu(std::function<void(const std::string& id)> chosen) : chosen_(std::move(chosen)) {
  server_ = dbusmenu_server_new(kMenuPath);
}

NativeMenu::~NativeMenu() {
  if (root_) g_object_unref(root_);
  if (server_) g_object_unref(server_);
}

void NativeMenu::build(const TrayModel& model) {
  const auto lines = menu_lines(model);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  std::vector<std::pair<std::string, DbusmenuMenuitem*>> kept;
  for (const auto& id : menu_layout(model)) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (id.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      // The item owns its copy of the id and frees it with itself; the string from menu_layout is
      // gone after the loop.
      g_object_set_data_full(G_OBJECT(item), "halvane-id", g_strdup(id.c_str()), g_free);
      bool is_line = false;
      for (const auto& l : lines)
        if (l.id == id) {
          set_line(item, l);
          // The kept pointers hold no reference of their own. They stay valid because the root
          // owns the items, and lines_ is replaced together with root_.
          kept.emplace_back(id, item);
          is_line = true;
        }
      if (!is_line) {
        // The fixed items are told apart here, with quit as the fallback, so another fixed id
        // needs its own branch.
        const char* text = id == "pair" ? "Pair a device" : id == "settings" ? "Settings" : "Quit Halvane";
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text);
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      }
      // Each handler gets the address of chosen_, which is why this object must stay in place
      // while its items live. Separators get neither id nor handler.
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), &chosen_);
    }
    dbusmenu_menuitem_child_append(root, item);
    // The root took its own reference when the item was appended, so ours is released.
    g_object_unref(item);
  }
  // The server moves to the new tree before our reference to the old one goes.
  dbusmenu_server_set_root(server_, root);
  if (root_) g_object_unref(root_);
  root_ = root;
  lines_ = std::move(kept);
  shape_ = menu_shape(model);
}

void NativeMenu::update(const TrayModel& model) {
  const auto lines = menu_lines(model);
  // Pairing is by position, which works because menu_lines and menu_layout list the rows in the
  // same order. A model of another shape would put text on the wrong items.
  for (std::size_t i = 0; i < lines.size() && i < lines_.size(); ++i) set_line(lines_[i].second, lines[i]);
}

}  // namespace ovist_desktop::tray
