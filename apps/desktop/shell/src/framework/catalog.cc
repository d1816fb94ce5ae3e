// The built-in permission catalog: 18 plug-ins, 198 commands, 401 permissions.
#include "framework/catalog.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

namespace ovist_desktop::framework {

namespace {

// Builds a fixed table of plug-in permissions and resolves permission identifiers against it. The
// manifest helper turns a list of command names into allow and deny permissions, build collects
// the manifests, and Catalog::builtin keeps the one shared copy. Catalog::resolve splits an
// identifier into key and name, looks up the manifest and collects the commands and URL scopes
// behind the name, calling itself for the members of the "core" default set. Command names keep
// their underscores throughout, while permission names carry dashes.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A manifest whose permissions are the allow and deny pair of each command, plus `extra`;
// `defaults` names commands (their allow permissions) or, with a leading '=', a permission.
PluginManifest manifest(std::string key, std::initializer_list<std::string_view> commands,
                        std::initializer_list<std::string_view> defaults, std::vector<Permission> extra = {}) {
  // The extra permissions go in first; the sort below places them among the generated pairs.
  PluginManifest m{std::move(key), {}, std::move(extra)};
  for (auto c : commands) {
    // For fetch_cancel the pair is allow-fetch-cancel and deny-fetch-cancel, but the lists hold
    // fetch_cancel itself, since resolve() appends that name to the plug-in prefix.
    m.permissions.push_back({"allow-" + dashed(c), {std::string(c)}, {}, {}});
    m.permissions.push_back({"deny-" + dashed(c), {}, {std::string(c)}, {}});
  }
  // Keeps the order the header promises, extras included: in "dialog", allow-ask and allow-confirm
  // end up before allow-message. resolve() searches from the front and doesn't depend on it.
  std::sort(m.permissions.begin(), m.permissions.end(), [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
  // open_url becomes allow-open-url, while =allow-default-urls only loses its sign. Names aren't
  // checked here: one without a matching permission shows up as a failure when the default set is
  // resolved. The order stays as written.
  for (auto d : defaults) m.default_set.push_back(d.starts_with('=') ? std::string(d.substr(1)) : "allow-" + dashed(d));
  return m;
}

// Nothing sorts the manifests afterwards, so a new one has to be inserted at its place by key for
// manifests() to stay ordered.
std::vector<PluginManifest> build() {
  std::vector<PluginManifest> all;
  all.push_back(manifest("autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}));
  {
    // "core" has no commands of its own, only the default sets of the other core plug-ins under
    // their full identifiers. With no permissions to find, core:default is the one name that
    // resolves under this key.
    PluginManifest core{"core", {}, {}};
    core.default_set = {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
                        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"};
    all.push_back(std::move(core));
  }
  // The default set mostly reads facts about the app. Commands such as exit, app_hide and
  // set_app_theme are left out and need a permission of their own.
  all.push_back(manifest("core:app",
                         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
                          "fetch_profile_identifiers", "framework_version", "identifier", "name", "register_listener", "remove_data_store",
                          "remove_listener", "remove_profile", "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version"},
                         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
                          "supports_multiple_windows"}));
  all.push_back(manifest("core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}));
  all.push_back(manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}));
  all.push_back(manifest("core:menu",
                         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove",
                          "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                          "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
                         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
                          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
                          "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}));
  all.push_back(manifest("core:path",
                         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
                          "resolve_external_bin"},
                         {"resolve_directory", "resolve_external_bin", "resolve", "normalize", "join", "dirname", "extname", "basename",
                          "is_absolute"}));
  all.push_back(manifest("core:resources", {"close"}, {"close"}));
  all.push_back(manifest("core:tray",
                         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
                          "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
                          "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"},
                         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                          "set_temp_dir_path", "set_icon_templated", "set_native_icon", "set_show_menu_on_left_click",
                          "set_show_menu_on_right_click", "show_menu", "set_icon_as_template", "set_icon_with_as_template"}));
  // By default a page reaches the list, position and size of webviews and the devtools toggle;
  // creating, closing, moving or printing them takes further permissions.
  all.push_back(manifest("core:webview",
                         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews", "internal_toggle_devtools",
                          "print", "reparent", "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                          "webview_position", "webview_show", "webview_size"},
                         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  // The default set is the queries plus internal_toggle_maximize. The page script also sends
  // start_dragging, which core:window:default doesn't resolve to; core:window:allow-start-dragging
  // does. The same goes for hide, show and set_focus.
  all.push_back(manifest(
      "core:window",
      {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
       "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
       "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
       "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
       "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
       "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
       "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
       "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
       "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
       "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
       "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize",
       "unmaximize", "unminimize"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_minimized",
       "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
       "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
       "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}));
  all.push_back(manifest("deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}));
  // The ask and confirm permissions have no command of their own: both stand for message. So
  // dialog:deny-ask resolves to the same denied command as dialog:deny-message.
  all.push_back(manifest("dialog", {"message", "open", "save"}, {"message", "save", "open"},
                         {{"allow-ask", {"message"}, {}, {}},
                          {"allow-confirm", {"message"}, {}, {}},
                          {"deny-ask", {}, {"message"}, {}},
                          {"deny-confirm", {}, {"message"}, {}}}));
  all.push_back(manifest("http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
                         {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}));
  // allow-default-urls carries URL patterns and no command. opener:default therefore resolves to
  // two allowed commands and four patterns, while open_path stays outside it.
  all.push_back(manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir", "=allow-default-urls"},
                         {{"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}}}));
  all.push_back(manifest("snap-layout", {"detach_snap_bounds", "update_snap_bounds"}, {"update_snap_bounds", "detach_snap_bounds"}));
  all.push_back(manifest("updater", {"check", "download", "download_and_install", "install"}, {"check", "download", "install", "download_and_install"}));
  all.push_back(manifest("websocket", {"connect", "send"}, {"connect", "send"}));
  return all;
}

}  // namespace

// The bare key "core" has no colon and comes back unchanged, as do keys such as "http".
std::string plugin_name(std::string_view key) {
  if (key.starts_with("core:")) key.remove_prefix(5);
  return std::string(key);
}

// Built on the first call; C++ makes the initialization of a local static safe when several
// threads arrive at once. The reference stays good until the program's static objects are
// destroyed.
const Catalog& Catalog::builtin() {
  static const Catalog catalog(build());
  return catalog;
}

// Matches the full key, so "window" finds nothing where "core:window" does. The pointer leads into
// this catalog and is valid only as long as the catalog is.
const PluginManifest* Catalog::manifest(std::string_view key) const {
  for (const auto& m : manifests_)
    if (m.key == key) return &m;
  return nullptr;
}

// core:window:allow-close gives the key core:window and the name allow-close, and so the allowed
// command plugin:window|close. An error ends the whole resolution; no partial result is returned.
std::expected<ResolvedPermission, std::string> Catalog::resolve(std::string_view identifier) const {
  // Searches from the end because keys may hold a colon themselves: the first colon of
  // core:window:default would give the key "core".
  auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("unknown permission {}", identifier));
  const auto* m = manifest(identifier.substr(0, colon));
  if (!m) return std::unexpected(fmt::format("unknown permission {}", identifier));
  auto name = identifier.substr(colon + 1);
  ResolvedPermission out;
  // Uses the page-facing name, because pages call plugin:window|close and not
  // plugin:core:window|close.
  const std::string prefix = "plugin:" + plugin_name(m->key) + "|";
  // Appends without looking for duplicates, so a command reached through two permissions is listed
  // twice.
  auto add = [&](const Permission& p) {
    for (const auto& c : p.allow) out.allow.push_back(prefix + c);
    for (const auto& c : p.deny) out.deny.push_back(prefix + c);
    out.scope_urls.insert(out.scope_urls.end(), p.scope_urls.begin(), p.scope_urls.end());
  };
  auto find = [&](std::string_view n) -> const Permission* {
    for (const auto& p : m->permissions)
      if (p.identifier == n) return &p;
    return nullptr;
  };
  if (name == "default") {
    for (const auto& member : m->default_set) {
      if (m->key == "core") {
        // The recursion is one level deep, as the members listed under "core" belong to other
        // keys. A member that fails to resolve fails core:default with its own message.
        auto inner = resolve(member);
        if (!inner) return inner;
        out.allow.insert(out.allow.end(), inner->allow.begin(), inner->allow.end());
        out.deny.insert(out.deny.end(), inner->deny.begin(), inner->deny.end());
        out.scope_urls.insert(out.scope_urls.end(), inner->scope_urls.begin(), inner->scope_urls.end());
        continue;
      }
      const auto* p = find(member);
      // Names the missing member instead of the requested identifier, which shows the entry of the
      // default set that has no permission.
      if (!p) return std::unexpected(fmt::format("unknown permission {}:{}", m->key, member));
      add(*p);
    }
    return out;
  }
  const auto* p = find(name);
  if (!p) return std::unexpected(fmt::format("unknown permission {}", identifier));
  add(*p);
  return out;
}

}  // namespace ovist_desktop::framework
