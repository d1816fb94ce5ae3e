// Findings of the shortcut-conflict scan: bindings another owner holds, and those owners.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_input.h"
#include "protocol/json.h"

namespace ovist_protocol::hotkeys {

// Describes what a shortcut scan found, in two separate shapes. A `HotkeyConflict` ties one of the
// user's bindings to the reason it clashes, the reason being one of three tagged alternatives with
// a single text each. A `ShortcutOwner` instead lists the shortcuts a program or the system holds,
// whether or not a binding clashes with them. `HotkeyBindings` carries both lists next to the
// actions, and no link between an owner and a conflict is stored.
struct SystemConflict {
  std::string owner;
  static constexpr std::string_view kTag = "system";
  static constexpr auto fields() { return json::fields(json::field("owner", &SystemConflict::owner)); }
  bool operator==(const SystemConflict&) const = default;
};

struct AppConflict {
  std::string name;
  static constexpr std::string_view kTag = "app";
  static constexpr auto fields() { return json::fields(json::field("name", &AppConflict::name)); }
  bool operator==(const AppConflict&) const = default;
};

struct UnavailableConflict {
  std::string detail;
  static constexpr std::string_view kTag = "unavailable";
  static constexpr auto fields() { return json::fields(json::field("detail", &UnavailableConflict::detail)); }
  bool operator==(const UnavailableConflict&) const = default;
};

// The alternatives have different member names for their text ("owner", "name", "detail"), so a
// reader must pick the alternative by its tag before reaching for the text.
struct ConflictReason : json::Tagged<SystemConflict, AppConflict, UnavailableConflict> {
  static constexpr std::string_view kJsonName = "ConflictReason";
  using Tagged::Tagged;
};

struct HotkeyConflict {
  HotkeyAction action = HotkeyAction::save_replay;
  // A full copy of the binding rather than an index into the action's list, so the finding stays
  // readable after that list is edited, but it doesn't follow the edit.
  HotkeyBinding binding;
  ConflictReason reason;

  static constexpr std::string_view kJsonName = "HotkeyConflict";
  static constexpr auto fields() {
    using S = HotkeyConflict;
    return json::fields(json::field("action", &S::action), json::field("binding", &S::binding),
                        json::field("reason", &S::reason));
  }
  bool operator==(const HotkeyConflict&) const = default;
};

enum class ShortcutOwnerState { installed, enabled, running, unknown };
constexpr auto json_enum_names(ShortcutOwnerState) {
  // Names pair with the enumerators by position: `running` is third, as is "running". Reordering
  // one list without the other would change the meaning of stored or sent states.
  return json::EnumNames<4>{"ShortcutOwnerState", {"installed", "enabled", "running", "unknown"}};
}

struct OwnedShortcut {
  HotkeyInput input;
  std::string function;
  bool configured = false;

  static constexpr std::string_view kJsonName = "OwnedShortcut";
  static constexpr auto fields() {
    using S = OwnedShortcut;
    return json::fields(json::field("input", &S::input), json::field("function", &S::function),
                        json::field("configured", &S::configured));
  }
  bool operator==(const OwnedShortcut&) const = default;
};

struct ShortcutOwner {
  std::string name;
  bool system = false;
  // Starts as `unknown`, so an owner whose state was never determined claims nothing about being
  // installed or running.
  ShortcutOwnerState state = ShortcutOwnerState::unknown;
  std::vector<OwnedShortcut> shortcuts;

  static constexpr std::string_view kJsonName = "ShortcutOwner";
  static constexpr auto fields() {
    using S = ShortcutOwner;
    return json::fields(json::field("name", &S::name), json::field("system", &S::system),
                        json::field("state", &S::state), json::field("shortcuts", &S::shortcuts));
  }
  bool operator==(const ShortcutOwner&) const = default;
};

}  // namespace ovist_protocol::hotkeys

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// These declarations stop each including source from instantiating the codecs itself. Each needs
// its matching explicit instantiation in one source, or users of the codec fail to link.
extern template struct TaggedCodec<hotkeys::ConflictReason>;
extern template struct RecordCodec<hotkeys::HotkeyConflict>;
extern template struct RecordCodec<hotkeys::OwnedShortcut>;
extern template struct RecordCodec<hotkeys::ShortcutOwner>;
}  // namespace ovist_protocol::json
