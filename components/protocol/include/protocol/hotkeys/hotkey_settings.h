// The hotkeys of one PC: the single-key combination texts and the explicit binding set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/hotkeys/hotkey_conflict.h"
#include "protocol/hotkeys/hotkey_input.h"
#include "protocol/hotkeys/key_combo.h"
#include "protocol/json.h"

namespace ovist_protocol::hotkeys {

// The texts are kept exactly as received; what they bind is `parse_key_combo`'s business.
struct HotkeySettings {
  std::string save_replay;
  std::string bookmark;
  std::string toggle_session;
  std::string open_last_clip;
  std::optional<std::string> toggle_mute;
  std::optional<HotkeyBindings> bindings;

  static constexpr std::string_view kJsonName = "HotkeySettings";
  static constexpr auto fields() {
    using S = HotkeySettings;
    return json::fields(json::field("saveReplay", &S::save_replay), json::field("bookmark", &S::bookmark),
                        json::field("toggleSession", &S::toggle_session),
                        json::field("openLastClip", &S::open_last_clip),
                        json::field("toggleMute", &S::toggle_mute).defaulted().omit_if_none(),
                        json::field("bindings", &S::bindings).defaulted().omit_if_none());
  }
  bool operator==(const HotkeySettings&) const = default;

  // The set derived from the texts alone (saveReplay, bookmark, toggleSession, openLastClip,
  // muteMic from `toggle_mute`, pushToTalk from the audio settings' text); `bindings` is ignored.
  HotkeyBindings default_bindings(const std::optional<std::string>& push_to_talk) const;
  // The set in force: a copy of `bindings` when present, else `default_bindings`.
  HotkeyBindings effective_bindings(const std::optional<std::string>& push_to_talk) const;
};

}  // namespace ovist_protocol::hotkeys

namespace ovist_protocol::hotkeys {

// The diagnostic form of a key combination text: Hotkey("…").
inline std::string debug_hotkey(const std::string& combo) { return "Hotkey(" + json::debug_quoted(combo) + ")"; }
inline std::string debug_hotkey(const std::optional<std::string>& combo) {
  return combo ? "Some(" + debug_hotkey(*combo) + ")" : std::string("None");
}

}  // namespace ovist_protocol::hotkeys

namespace ovist_protocol::json {

// The combination texts show as Hotkey(…) in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<hotkeys::HotkeySettings> {
  using T = hotkeys::HotkeySettings;
  static void debug(std::string& out, const T& v) {
    using hotkeys::debug_hotkey;
    out += "HotkeySettings { save_replay: " + debug_hotkey(v.save_replay) + ", bookmark: " + debug_hotkey(v.bookmark) +
           ", toggle_session: " + debug_hotkey(v.toggle_session) + ", open_last_clip: " +
           debug_hotkey(v.open_last_clip) + ", toggle_mute: " + debug_hotkey(v.toggle_mute) +
           ", bindings: " + debug_form(v.bindings) + " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<hotkeys::HotkeySettings>;
}  // namespace ovist_protocol::json
