// The shortcut-conflict scan: which bindings collide with shortcuts of Windows, Xbox Game Bar
// (both only on a Windows PC) and four overlay programs, or cannot be listened to at all, and
// which of those owners are present. Pure logic over a ShortcutSystem view of the PC; blocking
// as the view is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/key_code.h"
#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_conflict.h"

namespace ovist_input {

enum class ShortcutOwnerKind { Windows, XboxGameBar, NvidiaOverlay, AmdAdrenalin, Discord, SteamOverlay };
inline constexpr int kShortcutOwnerCount = 6;

// A modifier mask (ctrl 1, alt 2, shift 4, win 8) and a key.
struct Chord {
  std::uint8_t modifiers = 0;
  KeyCode key;
  bool operator==(const Chord&) const = default;
};

struct ConfiguredShortcut {
  std::string setting;
  // None: the owner holds a value that makes no usable chord.
  std::optional<Chord> chord;
};

enum class Enabled { off, on, unknown };

struct OverlayShortcutSettings {
  ShortcutOwnerKind owner = ShortcutOwnerKind::Windows;
  Enabled enabled = Enabled::unknown;
  std::vector<ConfiguredShortcut> configured;
};

// The system the PC runs, Windows or another (Linux): Windows' own shortcuts and Xbox Game Bar's
// exist only on Windows.
enum class ShortcutPlatform { windows, other };

class ShortcutSystem {
 public:
  virtual ~ShortcutSystem() = default;
  virtual ShortcutPlatform platform() const = 0;
  // The file names of the running programs; none when not known.
  virtual std::optional<std::vector<std::string>> running_process_names() = 0;
  virtual std::vector<OverlayShortcutSettings> read_overlay_shortcuts() = 0;
  // None when the chord is free; else an `unavailable` reason.
  virtual std::optional<ovist_protocol::hotkeys::ConflictReason> probe_hotkey_free(const Chord& chord) = 0;
};

// Knows nothing of the PC but its system (this one's unless told).
class EmptyShortcutSystem final : public ShortcutSystem {
 public:
  explicit EmptyShortcutSystem(ShortcutPlatform platform = ShortcutPlatform::other) : platform_(platform) {}
  ShortcutPlatform platform() const override { return platform_; }
  std::optional<std::vector<std::string>> running_process_names() override { return std::nullopt; }
  std::vector<OverlayShortcutSettings> read_overlay_shortcuts() override { return {}; }
  std::optional<ovist_protocol::hotkeys::ConflictReason> probe_hotkey_free(const Chord&) override {
    return std::nullopt;
  }

 private:
  ShortcutPlatform platform_;
};

struct ScanResult {
  std::vector<ovist_protocol::hotkeys::HotkeyConflict> conflicts;
  std::vector<ovist_protocol::hotkeys::ShortcutOwner> owners;
};

ScanResult scan_hotkey_conflicts(const std::vector<ovist_protocol::hotkeys::ActionBindings>& actions,
                                 ShortcutSystem& system);

// The built-in catalogue of the owners' default shortcuts, 50 rows in owner order.
struct CatalogueShortcut {
  std::vector<KeyModifier> modifiers;
  std::string_view key;
  std::string_view function;
  std::optional<std::string_view> setting;
  ShortcutOwnerKind owner = ShortcutOwnerKind::Windows;
};
const std::vector<CatalogueShortcut>& shortcut_catalogue();

inline constexpr std::string_view kGuideShareReason = "The Guide and Share buttons can't be read through XInput";

}  // namespace ovist_input
