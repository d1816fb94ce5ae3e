// The Game Bar and NVIDIA overlay settings as their registry values hold them.
#include <algorithm>

#include "input/live_shortcuts.h"
#include "input/matcher.h"

namespace ovist_input {
namespace {

constexpr std::string_view kGameDvr = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
constexpr std::string_view kNvidiaGlobal = "SOFTWARE\\NVIDIA Corporation\\Global";
constexpr std::string_view kNvidiaCaps = "SOFTWARE\\NVIDIA Corporation\\Global\\ShadowPlay\\NVSPCAPS";

// A missing value and one of another type both give nullopt, which compares unequal to any number.
std::optional<std::uint32_t> number(const RegistryValue& v) {
  if (const auto* n = std::get_if<std::uint32_t>(&v)) return *n;
  return std::nullopt;
}

std::string cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

}  // namespace

// Only an explicit AppCaptureEnabled of 0 sets the state to off; otherwise it stays unknown, and
// owner_state then counts the owner as running if the process list is there.
OverlayShortcutSettings read_game_bar_settings(Registry& registry) {
  OverlayShortcutSettings out{ShortcutOwnerKind::XboxGameBar, Enabled::unknown, {}};
  if (number(registry.read(RegistryRoot::current_user, kGameDvr, "AppCaptureEnabled")) == 0u) {
    out.enabled = Enabled::off;
  }
  for (const auto& row : shortcut_catalogue()) {
    if (row.owner != ShortcutOwnerKind::XboxGameBar || !row.setting) continue;
    const auto vk = number(registry.read(RegistryRoot::current_user, kGameDvr, cat("VK", *row.setting)));
    // No entry is made here, so owner_shortcuts falls back to the catalogue's chord.
    if (!vk || *vk == 0) continue;
    const std::uint32_t flags =
        number(registry.read(RegistryRoot::current_user, kGameDvr, cat("VKM", *row.setting))).value_or(0);
    // From here on an entry is made even if the key can't be read. Without a chord it makes
    // owner_shortcuts leave the function out instead of assuming its default.
    ConfiguredShortcut c{std::string(*row.setting), std::nullopt};
    if (*vk <= 0xFFFF) {
      auto key = key_from_raw_keyboard(static_cast<std::uint16_t>(*vk), 0, false);
      if (key && key->kind != KeyCode::Kind::Modifier) {
        std::uint8_t mask = 0;
        // The stored bits are mapped one by one: key 71 (G) with flags 9, which is 8 + 1, gives
        // Alt+Win+G.
        if (flags & 1) mask |= modifier_bit(KeyModifier::alt);
        if (flags & 2) mask |= modifier_bit(KeyModifier::ctrl);
        if (flags & 4) mask |= modifier_bit(KeyModifier::shift);
        if (flags & 8) mask |= modifier_bit(KeyModifier::win);
        c.chord = Chord{mask, *key};
      }
    }
    out.configured.push_back(std::move(c));
  }
  return out;
}

std::optional<OverlayShortcutSettings> read_nvidia_settings(Registry& registry) {
  // Any one of the three signs is enough; without them the owner gets no entry at all.
  const bool installed =
      number(registry.read(RegistryRoot::local_machine, cat(kNvidiaGlobal, "\\NvApp"), "Installed")) == 1u ||
      registry.key_exists(RegistryRoot::local_machine, cat(kNvidiaGlobal, "\\GFExperience")) ||
      std::holds_alternative<std::string>(
          registry.read(RegistryRoot::local_machine, cat(kNvidiaGlobal, "\\Overlay"), "InstallPath"));
  if (!installed) return std::nullopt;
  OverlayShortcutSettings out{ShortcutOwnerKind::NvidiaOverlay, Enabled::unknown, {}};
  for (const auto& row : shortcut_catalogue()) {
    if (row.owner != ShortcutOwnerKind::NvidiaOverlay || !row.setting) continue;
    // The keys of a chord are stored as a count and numbered values. With a count of 3 that read
    // as Alt, Shift and F10, the mask gets two bits and F10 becomes main. At most 8 are read.
    const auto count = number(registry.read(RegistryRoot::current_user, kNvidiaCaps, cat(*row.setting, "Count")));
    if (!count) continue;
    ConfiguredShortcut c{std::string(*row.setting), std::nullopt};
    bool usable = true;
    std::uint8_t mask = 0;
    std::optional<KeyCode> main;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 8) && usable; ++i) {
      const auto code =
          number(registry.read(RegistryRoot::current_user, kNvidiaCaps, cat(*row.setting, std::to_string(i))));
      if (!code || *code > 0xFFFF) {
        usable = false;
        break;
      }
      auto key = key_from_raw_keyboard(static_cast<std::uint16_t>(*code), 0, false);
      if (!key) {
        usable = false;
      } else if (auto mod = key->as_modifier()) {
        mask |= modifier_bit(*mod);
      } else if (main) {
        // A chord has one main key, so a second plain key makes the whole entry unusable.
        usable = false;
      } else {
        main = *key;
      }
    }
    // A count of 0, or modifiers alone, leaves main empty and so the entry without a chord.
    if (usable && main) c.chord = Chord{mask, *main};
    out.configured.push_back(std::move(c));
  }
  return out;
}

}  // namespace ovist_input
