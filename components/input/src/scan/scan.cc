// The shortcut-conflict scan.
#include <algorithm>
#include <array>

#include "input/matcher.h"
#include "input/scan.h"

namespace ovist_input {
namespace {

namespace hk = ovist_protocol::hotkeys;

// Owners marked system have no programs to look for, as their state doesn't depend on the process
// names.
struct OwnerInfo {
  ShortcutOwnerKind kind;
  std::string_view name;
  bool system;
  std::vector<std::string_view> programs;
};

// The order here is the order of the owners in the result and of the reasons for a binding.
// ListedOwner keeps pointers into the table, which stay valid because it is static.
const std::array<OwnerInfo, kShortcutOwnerCount>& owners_table() {
  static const std::array<OwnerInfo, kShortcutOwnerCount> table = {{
      {ShortcutOwnerKind::Windows, "Windows", true, {}},
      {ShortcutOwnerKind::XboxGameBar, "Xbox Game Bar", true, {}},
      {ShortcutOwnerKind::NvidiaOverlay, "NVIDIA overlay", false, {"NVIDIA Overlay.exe", "NVIDIA Share.exe"}},
      {ShortcutOwnerKind::AmdAdrenalin, "AMD Adrenalin", false, {"RadeonSoftware.exe", "AMDRSServ.exe"}},
      {ShortcutOwnerKind::Discord, "Discord", false, {"Discord.exe", "DiscordPTB.exe", "DiscordCanary.exe"}},
      {ShortcutOwnerKind::SteamOverlay, "Steam overlay", false, {"steam.exe"}},
  }};
  return table;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::uint8_t mask_of(const std::vector<KeyModifier>& mods) {
  std::uint8_t m = 0;
  for (auto k : mods) m |= modifier_bit(k);
  return m;
}

// The reverse of mask_of. It takes bit i for the enumerator with value i, so it relies on
// KeyModifier's values 0 to 3 matching modifier_bit.
std::vector<KeyModifier> modifiers_of(std::uint8_t mask) {
  std::vector<KeyModifier> out;
  for (int i = 0; i < 4; ++i) {
    if (mask & (1u << i)) out.push_back(static_cast<KeyModifier>(i));
  }
  return out;
}

// The chord is what bindings are compared with; owned is the part that goes into the result.
struct ListedShortcut {
  Chord chord;
  hk::OwnedShortcut owned;
};

struct ListedOwner {
  const OwnerInfo* info;
  hk::ShortcutOwnerState state;
  std::vector<ListedShortcut> shortcuts;
};

// nullopt leaves the owner out of the scan, which happens when it has neither settings nor a
// running program. The state matters later, because reasons_for ignores owners that are merely
// installed.
std::optional<hk::ShortcutOwnerState> owner_state(const OwnerInfo& info, const OverlayShortcutSettings* settings,
                                                  const std::optional<std::vector<std::string>>& running) {
  using S = hk::ShortcutOwnerState;
  // This comes first: without a process list nothing can be said to run or not, so each owner
  // asked about is listed as unknown and its shortcuts still count.
  if (!running) return S::unknown;
  if (info.system) return settings && settings->enabled == Enabled::off ? S::installed : S::running;
  const bool runs = std::any_of(info.programs.begin(), info.programs.end(), [&](std::string_view p) {
    return std::find(running->begin(), running->end(), lower(p)) != running->end();
  });
  if (!settings) return runs ? std::optional(S::running) : std::nullopt;
  switch (settings->enabled) {
    case Enabled::off: return S::installed;
    // An overlay switched on in its settings counts as holding its shortcuts even while its
    // program isn't running.
    case Enabled::on: return runs ? S::running : S::enabled;
    case Enabled::unknown: return runs ? S::running : S::installed;
  }
  return S::unknown;
}

// Builds the chords an owner holds by laying its configured settings over the catalogue's
// defaults.
std::vector<ListedShortcut> owner_shortcuts(ShortcutOwnerKind kind, const OverlayShortcutSettings* settings) {
  std::vector<ListedShortcut> out;
  for (const auto& row : shortcut_catalogue()) {
    if (row.owner != kind) continue;
    const ConfiguredShortcut* configured = nullptr;
    if (row.setting && settings) {
      for (const auto& c : settings->configured) {
        if (c.setting == *row.setting) {
          configured = &c;
          break;
        }
      }
    }
    ListedShortcut s;
    s.owned.function = std::string(row.function);
    std::string key_text;
    if (configured) {
      // A configured entry without a chord means unassigned or unreadable, so the default isn't
      // used in its place.
      if (!configured->chord) continue;
      s.chord = *configured->chord;
      key_text = key_name(s.chord.key);
      s.owned.configured = true;
    } else {
      auto token = parse_key_token(row.key);
      if (!token || !std::holds_alternative<KeyCode>(*token)) continue;
      s.chord = Chord{mask_of(row.modifiers), std::get<KeyCode>(*token)};
      key_text = std::string(row.key);
    }
    s.owned.input = hk::HotkeyInput{hk::KeyboardInput{modifiers_of(s.chord.modifiers), std::move(key_text)}};
    out.push_back(std::move(s));
  }
  return out;
}

hk::ConflictReason unavailable(std::string detail) { return hk::ConflictReason{hk::UnavailableConflict{std::move(detail)}}; }

// `written` is the binding as the user gave it: a key the service doesn't know is named that way.
std::vector<hk::ConflictReason> reasons_for(const hk::HotkeyInput& canonical, const hk::HotkeyInput& written,
                                            const std::vector<ListedOwner>& owners, ShortcutSystem& system) {
  std::vector<hk::ConflictReason> out;
  if (const auto* c = canonical.get<hk::ControllerInput>()) {
    const bool unreadable = std::any_of(c->buttons.begin(), c->buttons.end(), [](ControllerButton b) {
      return b == ControllerButton::guide || b == ControllerButton::share;
    });
    if (unreadable) out.push_back(unavailable(std::string(kGuideShareReason)));
    return out;
  }
  const auto* k = canonical.get<hk::KeyboardInput>();
  if (!k) return out;  // mouse
  // Characters 9 to 13 are tab to carriage return. An empty key is blank too, since all_of is true
  // for an empty range; a blank binding gets no reason.
  bool blank = std::all_of(k->key.begin(), k->key.end(), [](char ch) { return ch == ' ' || (ch >= 9 && ch <= 13); });
  if (blank) return out;
  auto token = parse_key_token(k->key);
  if (!token) {
    const auto* as_written = written.get<hk::KeyboardInput>();
    out.push_back(unavailable((as_written ? as_written->key : k->key) + " is not a key Halvane can listen to"));
    return out;
  }
  const std::uint8_t mask = mask_of(k->modifiers);
  const auto* code = std::get_if<KeyCode>(&*token);
  for (const auto& owner : owners) {
    // Unknown, enabled and running owners all count. A token that isn't a key code can't equal a
    // listed chord.
    if (owner.state == hk::ShortcutOwnerState::installed || !code) continue;
    const Chord chord{mask, *code};
    const bool holds = std::any_of(owner.shortcuts.begin(), owner.shortcuts.end(),
                                   [&](const ListedShortcut& s) { return s.chord == chord; });
    if (!holds) continue;
    if (owner.info->system) {
      out.push_back(hk::ConflictReason{hk::SystemConflict{std::string(owner.info->name)}});
    } else {
      out.push_back(hk::ConflictReason{hk::AppConflict{std::string(owner.info->name)}});
    }
  }
  // The live probe is the last resort: it runs only when no listed owner explains a conflict, so a
  // chord isn't reported a second time as taken by some other app. Modifiers on their own aren't
  // probed.
  if (out.empty() && code && code->kind != KeyCode::Kind::Modifier) {
    if (auto reason = system.probe_hotkey_free(Chord{mask, *code})) out.push_back(std::move(*reason));
  }
  return out;
}

}  // namespace

// Gathers the system's state once, lists the owners with their chords, then judges each binding
// against them. A binding gets one conflict per reason, so Alt+R held by two active overlays gives
// two.
ScanResult scan_hotkey_conflicts(const std::vector<hk::ActionBindings>& actions, ShortcutSystem& system) {
  auto running = system.running_process_names();
  if (running) {
    // owner_state lowers its own program names before comparing, so these have to be lowered as
    // well.
    for (auto& n : *running) n = lower(n);
  }
  const auto settings = system.read_overlay_shortcuts();

  std::vector<ListedOwner> owners;
  const bool windows = system.platform() == ShortcutPlatform::windows;
  for (const auto& info : owners_table()) {
    // The system's own owners are Windows itself and its Game Bar.
    if (info.system && !windows) continue;
    const OverlayShortcutSettings* entry = nullptr;
    for (const auto& s : settings) {
      if (s.owner == info.kind) {
        entry = &s;
        break;
      }
    }
    auto state = owner_state(info, entry, running);
    if (!state) continue;
    owners.push_back(ListedOwner{&info, *state, owner_shortcuts(info.kind, entry)});
  }

  ScanResult result;
  // Each input is judged once; an unknown key's reason names it as each binding spells it.
  std::vector<std::pair<hk::HotkeyInput, std::vector<hk::ConflictReason>>> seen;
  for (const auto& ab : actions) {
    for (const auto& binding : ab.bindings) {
      // Normalizing first lets different spellings of one input share a verdict, which also saves
      // repeated probes.
      const hk::HotkeyInput canonical = binding.input.normalized();
      const auto* key = canonical.get<hk::KeyboardInput>();
      const bool unknown_key = key && !parse_key_token(key->key);
      const hk::HotkeyInput& judged = unknown_key ? binding.input : canonical;
      auto known = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == judged; });
      if (known == seen.end()) {
        seen.emplace_back(judged, reasons_for(canonical, binding.input, owners, system));
        // emplace_back may move the vector's storage, so the iterator found before it can't be
        // used.
        known = seen.end() - 1;
      }
      for (const auto& reason : known->second) {
        result.conflicts.push_back(hk::HotkeyConflict{ab.action, binding, reason});
      }
    }
  }
  for (auto& o : owners) {
    hk::ShortcutOwner out{std::string(o.info->name), o.info->system, o.state, {}};
    // This moves the shortcuts' contents out, so it has to come after the bindings are judged.
    for (auto& s : o.shortcuts) out.shortcuts.push_back(std::move(s.owned));
    result.owners.push_back(std::move(out));
  }
  return result;
}

}  // namespace ovist_input
