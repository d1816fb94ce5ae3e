/*
 * Checks hotkey bindings for problems, words those problems for display, and builds bindings from
 * combination texts. Validation collects problems instead of stopping at the first, and compares
 * inputs in normalized form so that different spellings of one chord count as equal.
 */
#include "protocol/hotkeys/hotkey_bindings.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/hotkeys/key_combo.h"

namespace ovist_protocol::hotkeys {
namespace {

// Expects the normalized input, where a key of only white space has already been trimmed to an
// empty one. A hold of 0 ms or a replay length of 0 seconds also counts as incomplete.
bool incomplete(const HotkeyInput& normal, const HotkeyBinding& b) {
  if (auto* k = normal.get<KeyboardInput>(); k && k->key.empty()) return true;
  if (auto* c = normal.get<ControllerInput>(); c && c->buttons.empty()) return true;
  if (auto* h = b.trigger.get<HoldTrigger>(); h && h->ms == 0) return true;
  if (b.params) {
    const auto* save = b.params->get<SaveReplayParams>();
    if (const auto* s = save ? save->length.get<ReplaySeconds>() : nullptr; s && s->seconds == 0) return true;
  }
  return false;
}

struct SeenInput {
  HotkeyInput input;
  HotkeyTrigger trigger;
  HotkeyAction action;
};

}  // namespace

std::string BindingProblem::text() const {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, DuplicateInput>) {
          return fmt::format("the same input is bound to both {} and {}", display_name(p.first),
                             display_name(p.second));
        } else if constexpr (std::is_same_v<P, ListedTwice>) {
          return fmt::format("{} is listed twice", display_name(p.action));
        } else if constexpr (std::is_same_v<P, UnexpectedParams>) {
          return fmt::format("{} can't take parameters of {}", display_name(p.action),
                             display_name(HotkeyAction::save_replay));
        } else {
          // This branch takes the remaining alternative; a new problem type with an action member
          // would silently get this wording unless it has its own branch.
          return fmt::format("a binding of {} is incomplete", display_name(p.action));
        }
      },
      value);
}

std::vector<BindingProblem> HotkeyBindings::validate(const std::vector<ActionBindings>& actions) {
  std::vector<BindingProblem> problems;
  std::vector<HotkeyAction> actions_seen;
  std::vector<SeenInput> inputs_seen;
  for (const ActionBindings& entry : actions) {
    const HotkeyAction a = entry.action;
    // Each repeat is reported, so an action listed three times gives two problems. Its bindings
    // are still checked below.
    if (std::find(actions_seen.begin(), actions_seen.end(), a) != actions_seen.end())
      problems.push_back({BindingProblem::ListedTwice{a}});
    actions_seen.push_back(a);
    for (const HotkeyBinding& b : entry.bindings) {
      HotkeyInput normal = b.input.normalized();
      if (incomplete(normal, b)) problems.push_back({BindingProblem::Incomplete{a}});
      if (b.params && a != HotkeyAction::save_replay) problems.push_back({BindingProblem::UnexpectedParams{a}});
      for (const SeenInput& seen : inputs_seen) {
        // The same input under one action isn't a conflict, nor is the same input with a different
        // trigger.
        if (seen.action != a && seen.input == normal && seen.trigger == b.trigger) {
          problems.push_back({BindingProblem::DuplicateInput{b, seen.action, a}});
          // One report per binding is enough: if three actions share an input, the second and
          // third are each reported against the first.
          break;
        }
      }
      // Added after the comparison, so a binding never meets itself, and normal can be moved from.
      inputs_seen.push_back({std::move(normal), b.trigger, a});
    }
  }
  return problems;
}

std::vector<ActionBindings> bindings_from_texts(
    const std::vector<std::pair<HotkeyAction, std::optional<std::string>>>& texts) {
  std::vector<ActionBindings> out;
  for (const auto& [action, text] : texts) {
    // Unset texts and texts that don't parse are skipped without a report, so the result may hold
    // fewer entries than were given.
    if (!text) continue;
    auto input = parse_key_combo(*text);
    if (!input) continue;
    out.push_back({action, {HotkeyBinding{std::move(*input), HotkeyTrigger::Press{}, std::nullopt}}});
  }
  return out;
}

}  // namespace ovist_protocol::hotkeys
