// One hotkey binding (input, trigger, parameters) and the bindings of one action.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/hotkeys/hotkey_input.h"
#include "protocol/json.h"

namespace ovist_protocol::hotkeys {

// Models what hotkeys are set to do: an action owns a list of bindings, and a binding pairs an
// input with a trigger and optional parameters. Choices between alternatives are tagged types
// whose alternatives carry a `kTag`, while plain records list their members in `fields()`, so the
// JSON names sit beside the data. Nothing here checks values or looks for duplicates; a list of
// `ActionBindings` goes through `HotkeyBindings::validate` for that.
enum class HotkeyAction {
  save_replay,
  bookmark,
  toggle_session,
  pause_buffer,
  push_to_talk,
  mute_mic,
  command_palette,
  open_last_clip,
  copy_for_discord,
};
constexpr auto json_enum_names(HotkeyAction) {
  // Names stand in declaration order, so `toggle_session`, the third enumerator, pairs with
  // "toggleSession". A new action needs its name at the same position and the 9 raised.
  return json::EnumNames<9>{"HotkeyAction",
                            {"saveReplay", "bookmark", "toggleSession", "pauseBuffer", "pushToTalk", "muteMic",
                             "commandPalette", "openLastClip", "copyForDiscord"}};
}

// The name of an action in messages: "SaveReplay", "Bookmark", ...
std::string_view display_name(HotkeyAction action);

struct HoldTrigger {
  std::uint32_t ms = 0;
  static constexpr std::string_view kTag = "hold";
  static constexpr auto fields() { return json::fields(json::field("ms", &HoldTrigger::ms)); }
  bool operator==(const HoldTrigger&) const = default;
};

struct HotkeyTrigger : json::Tagged<json::Unit<"press">, HoldTrigger, json::Unit<"doublePress">> {
  static constexpr std::string_view kJsonName = "HotkeyTrigger";
  using Tagged::Tagged;
  using Press = json::Unit<"press">;
  using DoublePress = json::Unit<"doublePress">;
};

struct ReplaySeconds {
  std::uint32_t seconds = 0;
  static constexpr std::string_view kTag = "seconds";
  static constexpr auto fields() { return json::fields(json::field("seconds", &ReplaySeconds::seconds)); }
  bool operator==(const ReplaySeconds&) const = default;
};

struct ReplayLength : json::Tagged<ReplaySeconds, json::Unit<"wholeBuffer">> {
  static constexpr std::string_view kJsonName = "ReplayLength";
  using Tagged::Tagged;
  using WholeBuffer = json::Unit<"wholeBuffer">;
};

struct SaveReplayParams {
  ReplayLength length;
  static constexpr std::string_view kTag = "saveReplay";
  static constexpr auto fields() { return json::fields(json::field("length", &SaveReplayParams::length)); }
  bool operator==(const SaveReplayParams&) const = default;
};

// The tag member is called "action", and the sole alternative's tag, "saveReplay", is spelled like
// that action's own JSON name.
struct HotkeyParams : json::Tagged<SaveReplayParams> {
  static constexpr std::string_view kJsonName = "HotkeyParams";
  static constexpr std::string_view kTagMember = "action";
  using Tagged::Tagged;
};

struct HotkeyBinding {
  HotkeyInput input;
  HotkeyTrigger trigger;
  std::optional<HotkeyParams> params;

  static constexpr std::string_view kJsonName = "HotkeyBinding";
  static constexpr auto fields() {
    using S = HotkeyBinding;
    // Only `params` may be missing when read, and it is left out again when empty, so a binding
    // without parameters keeps its short form.
    return json::fields(json::field("input", &S::input), json::field("trigger", &S::trigger),
                        json::field("params", &S::params).defaulted().omit_if_none());
  }
  // Compares members as stored, parameters included: the same chord with its modifiers listed in
  // another order is unequal here. To ask whether two bindings share an input, compare the
  // `normalized()` inputs instead.
  bool operator==(const HotkeyBinding&) const = default;
};

struct ActionBindings {
  // A default-constructed value already names a real action, so set this explicitly; an unset one
  // can't be told from save replay.
  HotkeyAction action = HotkeyAction::save_replay;
  std::vector<HotkeyBinding> bindings;

  static constexpr std::string_view kJsonName = "ActionBindings";
  static constexpr auto fields() {
    using S = ActionBindings;
    return json::fields(json::field("action", &S::action), json::field("bindings", &S::bindings));
  }
  bool operator==(const ActionBindings&) const = default;
};

}  // namespace ovist_protocol::hotkeys

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<hotkeys::HotkeyTrigger>;
extern template struct TaggedCodec<hotkeys::ReplayLength>;
extern template struct TaggedCodec<hotkeys::HotkeyParams>;
extern template struct RecordCodec<hotkeys::HotkeyBinding>;
extern template struct RecordCodec<hotkeys::ActionBindings>;
}  // namespace ovist_protocol::json
