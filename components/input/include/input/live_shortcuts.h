// The live view of the PC for the shortcut-conflict scan on Linux: running programs from /proc,
// the owners' settings that exist here (Discord, Steam's localconfig.vdf), and a trial key grab
// on the X server. Windows' own shortcuts and Xbox Game Bar's are not Linux's. The Game Bar and
// NVIDIA decoding stays behind a registry interface. No state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input/scan.h"

namespace ovist_input {

// A registry value: text, a number, or nothing usable.
using RegistryValue = std::variant<std::monostate, std::string, std::uint32_t>;
enum class RegistryRoot { current_user, local_machine };

class Registry {
 public:
  virtual ~Registry() = default;
  virtual RegistryValue read(RegistryRoot root, std::string_view subkey, std::string_view name) = 0;
  virtual bool key_exists(RegistryRoot root, std::string_view subkey) = 0;
};

// Xbox Game Bar's entry (always one) and the NVIDIA overlay's (only when installed).
OverlayShortcutSettings read_game_bar_settings(Registry& registry);
std::optional<OverlayShortcutSettings> read_nvidia_settings(Registry& registry);

// Steam's per-user configuration text, and one of its chord texts (none: unusable).
OverlayShortcutSettings read_steam_config(std::string_view text);
std::optional<Chord> parse_steam_chord(std::string_view text);

struct LivePlaces {
  std::filesystem::path proc = "/proc";
  // $XDG_CONFIG_HOME, else ~/.config.
  std::optional<std::filesystem::path> config_home;
  // The Steam folder; none: not installed.
  std::optional<std::filesystem::path> steam;
  // The X display for the trial grab; none: $DISPLAY.
  std::optional<std::string> display;
};

// The usual places of this user.
LivePlaces default_live_places();

// Why the X server refused the trial grab of a chord, by its error code: another client's grab
// (BadAccess) is "Taken by another app"; any other error names X11 and the error.
ovist_protocol::hotkeys::ConflictReason grab_refusal(std::uint8_t x_error);

class LiveShortcutSystem final : public ShortcutSystem {
 public:
  explicit LiveShortcutSystem(LivePlaces places = default_live_places()) : places_(std::move(places)) {}
  ShortcutPlatform platform() const override { return ShortcutPlatform::other; }
  std::optional<std::vector<std::string>> running_process_names() override;
  std::vector<OverlayShortcutSettings> read_overlay_shortcuts() override;
  std::optional<ovist_protocol::hotkeys::ConflictReason> probe_hotkey_free(const Chord& chord) override;

 private:
  LivePlaces places_;
};

inline constexpr std::string_view kTakenByAnotherApp = "Taken by another app";

}  // namespace ovist_input
