// The live shortcut sources of a Linux desktop.
#include <xcb/xcb.h>

#include <cstdlib>

#include "input/live_shortcuts.h"
#include "input/matcher.h"
#include "runtime/files/read_file.h"

namespace ovist_input {
namespace {

namespace fs = std::filesystem;

// A process's name (the kernel's, at most 16 bytes) or Steam's settings of the user (a link kept
// there is read through): none unless it reads as a regular file within the cap.
std::optional<std::string> read_file(const fs::path& p, const ovist_runtime::files::RegularFileRules& rules) {
  auto bytes = ovist_runtime::files::read_regular_file(p, rules);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The X error names of the core protocol.
std::string x_error_name(std::uint8_t code) {
  // The index is the error code, so the order has to stay the protocol's: 10 is BadAccess and 17
  // is the last, while 18 reads as "X error 18".
  static constexpr const char* kNames[] = {"Success", "BadRequest", "BadValue", "BadWindow", "BadPixmap",
                                           "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable",
                                           "BadAccess", "BadAlloc", "BadColor", "BadGC", "BadIDChoice",
                                           "BadName", "BadLength", "BadImplementation"};
  if (code < std::size(kNames)) return kNames[code];
  return "X error " + std::to_string(code);
}

// The keys the trial registration knows: those with a Windows virtual key, punctuation and
// modifier keys left out.
bool probeable(const KeyCode& key) {
  using Key = NamedKey;
  if (key.kind == KeyCode::Kind::Modifier) return false;
  if (key.kind != KeyCode::Kind::Named) return true;
  switch (static_cast<Key>(key.value)) {
    case Key::Minus: case Key::Equal: case Key::BracketLeft: case Key::BracketRight: case Key::Backslash:
    case Key::Semicolon: case Key::Quote: case Key::Backquote: case Key::Comma: case Key::Period: case Key::Slash:
    case Key::IntlBackslash:
      return false;
    default: return true;
  }
}

// Looks through each folder under userdata and keeps the settings file written last. A file whose
// time can't be read is passed over, a tie goes to the one visited later, and a missing userdata
// folder gives nullopt.
std::optional<fs::path> newest_localconfig(const fs::path& steam) {
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  std::error_code ec;
  for (fs::directory_iterator it(steam / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path() / "config" / "localconfig.vdf";
    std::error_code fec;
    if (!fs::is_regular_file(file, fec)) continue;
    const auto t = fs::last_write_time(file, fec);
    if (fec) continue;
    if (!best || t >= best_time) {
      best = file;
      best_time = t;
    }
  }
  return best;
}

}  // namespace

// BadAccess is the server's answer when another client already holds the same key and modifiers on
// the window, so it alone gets the wording about another app.
ovist_protocol::hotkeys::ConflictReason grab_refusal(std::uint8_t x_error) {
  namespace hk = ovist_protocol::hotkeys;
  if (x_error == XCB_ACCESS) return hk::ConflictReason{hk::UnavailableConflict{std::string(kTakenByAnotherApp)}};
  return hk::ConflictReason{hk::UnavailableConflict{"X11 refused this shortcut: " + x_error_name(x_error)}};
}

// Places that aren't found keep the defaults of LivePlaces. An empty XDG_CONFIG_HOME counts as
// unset, and the Steam folder is looked for under HOME even when XDG_CONFIG_HOME is given.
LivePlaces default_live_places() {
  LivePlaces p;
  const char* home = std::getenv("HOME");
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    p.config_home = fs::path(xdg);
  } else if (home && *home) {
    p.config_home = fs::path(home) / ".config";
  }
  if (home && *home) {
    std::error_code ec;
    for (const auto& candidate : {fs::path(home) / ".local/share/Steam", fs::path(home) / ".steam/steam"}) {
      if (fs::is_directory(candidate, ec)) {
        p.steam = candidate;
        break;
      }
    }
  }
  return p;
}

// nullopt means the process folder couldn't be opened, which owner_state turns into an unknown
// state; an empty list would read as nothing running. A process can add both its kernel name and
// its executable's file name, so the list may hold duplicates.
std::optional<std::vector<std::string>> LiveShortcutSystem::running_process_names() {
  std::error_code ec;
  fs::directory_iterator it(places_.proc, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  const auto add = [&](std::string name) {
    if (name.empty()) return;
    names.push_back(name);
    // Owners name their programs with ".exe"; a Linux program matches with or without it.
    if (!name.ends_with(".exe")) names.push_back(name + ".exe");
  };
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto comm = read_file(it->path() / "comm", {.max_bytes = 4096})) {
      while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
      add(std::move(*comm));
    }
    std::error_code lec;
    // The link gives the full file name where the kernel's short name may be cut. When it can't be
    // read, as with kernel threads, the process is known by its comm name alone.
    const fs::path exe = fs::read_symlink(it->path() / "exe", lec);
    if (!lec) add(exe.filename().string());
  }
  return names;
}

// A folder on disk shows that a program was set up but not that it is on, hence Enabled::unknown,
// which owner_state settles by the process list.
std::vector<OverlayShortcutSettings> LiveShortcutSystem::read_overlay_shortcuts() {
  std::vector<OverlayShortcutSettings> out;
  if (places_.config_home) {
    std::error_code ec;
    for (const char* dir : {"discord", "discordptb", "discordcanary"}) {
      if (fs::exists(*places_.config_home / dir, ec)) {
        out.push_back({ShortcutOwnerKind::Discord, Enabled::unknown, {}});
        // One entry stands for all three folders, since the scan uses the first entry of an owner.
        break;
      }
    }
  }
  if (places_.steam) {
    std::error_code ec;
    if (fs::is_directory(*places_.steam, ec)) {
      OverlayShortcutSettings steam{ShortcutOwnerKind::SteamOverlay, Enabled::unknown, {}};
      if (auto file = newest_localconfig(*places_.steam)) {
        // When the file can't be read within 64 MiB, the entry built above stays, so the
        // catalogue's defaults still apply to Steam.
        if (auto text = read_file(*file, {.max_bytes = std::size_t{64} << 20, .follow_link = true})) steam = read_steam_config(*text);
      }
      out.push_back(std::move(steam));
    }
  }
  return out;
}

// Tries the chord as a real grab on the root window and gives it back at once. nullopt means
// either free or not testable, so it is no proof that the chord is free.
std::optional<ovist_protocol::hotkeys::ConflictReason> LiveShortcutSystem::probe_hotkey_free(const Chord& chord) {
  namespace hk = ovist_protocol::hotkeys;
  if (!probeable(chord.key)) return std::nullopt;
  const auto code = evdev_code_of(chord.key);
  // X keycodes here are evdev codes plus 8 and must fit in one byte: evdev 30 becomes 38, 247
  // becomes 255, and 248 is too high to grab.
  if (!code || *code + 8 > 255) return std::nullopt;
  const char* name = places_.display ? places_.display->c_str() : nullptr;
  if (!name && !std::getenv("DISPLAY")) return std::nullopt;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(name, &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return std::nullopt;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  const xcb_window_t root = it.data->root;
  std::uint16_t mods = 0;
  if (chord.modifiers & modifier_bit(KeyModifier::ctrl)) mods |= XCB_MOD_MASK_CONTROL;
  if (chord.modifiers & modifier_bit(KeyModifier::alt)) mods |= XCB_MOD_MASK_1;
  if (chord.modifiers & modifier_bit(KeyModifier::shift)) mods |= XCB_MOD_MASK_SHIFT;
  if (chord.modifiers & modifier_bit(KeyModifier::win)) mods |= XCB_MOD_MASK_4;
  const auto keycode = static_cast<xcb_keycode_t>(*code + 8);
  // The checked form waits for the server's verdict; without it a refusal would arrive later, as
  // an event that nothing here reads.
  xcb_generic_error_t* err = xcb_request_check(
      c, xcb_grab_key_checked(c, 1, root, mods, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::optional<hk::ConflictReason> reason;
  if (err) {
    reason = grab_refusal(err->error_code);
    std::free(err);
  } else {
    xcb_ungrab_key(c, keycode, root, mods);
    xcb_flush(c);
  }
  xcb_disconnect(c);
  return reason;
}

}  // namespace ovist_input
