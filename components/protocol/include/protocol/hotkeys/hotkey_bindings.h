// The explicit binding set of the hotkey settings, its check and its derivation from texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_conflict.h"
#include "protocol/json.h"

namespace ovist_protocol::hotkeys {

// A fault of a binding list found by `HotkeyBindings::validate`.
struct BindingProblem {
  // `binding` is a copy of the later binding; `first` and `second` the earlier and later actions.
  struct DuplicateInput {
    HotkeyBinding binding;
    HotkeyAction first = HotkeyAction::save_replay;
    HotkeyAction second = HotkeyAction::save_replay;
    bool operator==(const DuplicateInput&) const = default;
  };
  struct ListedTwice {
    HotkeyAction action = HotkeyAction::save_replay;
    bool operator==(const ListedTwice&) const = default;
  };
  struct UnexpectedParams {
    HotkeyAction action = HotkeyAction::save_replay;
    bool operator==(const UnexpectedParams&) const = default;
  };
  struct Incomplete {
    HotkeyAction action = HotkeyAction::save_replay;
    bool operator==(const Incomplete&) const = default;
  };

  std::variant<DuplicateInput, ListedTwice, UnexpectedParams, Incomplete> value;

  std::string text() const;
  bool operator==(const BindingProblem&) const = default;
};

struct HotkeyBindings {
  std::vector<ActionBindings> actions;
  std::vector<HotkeyConflict> conflicts;
  std::vector<ShortcutOwner> owners;

  static constexpr std::string_view kJsonName = "HotkeyBindings";
  static constexpr auto fields() {
    using S = HotkeyBindings;
    return json::fields(json::field("actions", &S::actions), json::field("conflicts", &S::conflicts).defaulted(),
                        json::field("owners", &S::owners).defaulted().omit_if_empty());
  }
  bool operator==(const HotkeyBindings&) const = default;

  // Every problem of the list, in the order found; empty when the list is sound.
  static std::vector<BindingProblem> validate(const std::vector<ActionBindings>& actions);
};

// One press binding a parsed text, in the given order; texts absent or not parsing give nothing.
std::vector<ActionBindings> bindings_from_texts(
    const std::vector<std::pair<HotkeyAction, std::optional<std::string>>>& texts);

}  // namespace ovist_protocol::hotkeys

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<hotkeys::HotkeyBindings>;
}  // namespace ovist_protocol::json
