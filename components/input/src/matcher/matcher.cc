// The binding matcher's rules.
#include "input/matcher.h"

#include <algorithm>

namespace ovist_input {
namespace {

using ovist_protocol::hotkeys::ControllerInput;
using ovist_protocol::hotkeys::HoldTrigger;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;
using ovist_protocol::hotkeys::MouseInput;

bool same_key(const KeyToken& a, const KeyToken& b) {
  if (a.index() != b.index()) return false;
  if (const auto* m = std::get_if<KeyModifier>(&a)) return *m == std::get<KeyModifier>(b);
  return std::get<KeyCode>(a) == std::get<KeyCode>(b);
}

std::uint8_t mask_of(const std::vector<KeyModifier>& mods) {
  std::uint8_t mask = 0;
  for (auto m : mods) mask |= modifier_bit(m);
  return mask;
}

std::optional<InputIdentity> identity_of(const HotkeyBinding& binding) {
  InputIdentity id;
  if (const auto* k = binding.input.get<KeyboardInput>()) {
    auto token = parse_key_token(k->key);
    if (!token) return std::nullopt;
    id.kind = InputIdentity::Kind::keyboard;
    id.key = *token;
    id.modifiers = mask_of(k->modifiers);
    std::optional<KeyModifier> own;
    if (const auto* m = std::get_if<KeyModifier>(&*token)) own = *m;
    if (const auto* code = std::get_if<KeyCode>(&*token)) own = code->as_modifier();
    if (own) id.modifiers &= static_cast<std::uint8_t>(~modifier_bit(*own));
    return id;
  }
  if (const auto* mo = binding.input.get<MouseInput>()) {
    id.kind = InputIdentity::Kind::mouse;
    id.button = mo->button;
    id.modifiers = mask_of(mo->modifiers);
    return id;
  }
  const auto* c = binding.input.get<ControllerInput>();
  if (!c || c->buttons.empty()) return std::nullopt;
  id.kind = InputIdentity::Kind::controller;
  for (auto b : c->buttons) id.buttons |= 1u << static_cast<int>(b);
  return id;
}

bool modifier_held(const Matcher& m, KeyModifier mod) {
  return std::any_of(m.held_keys.begin(), m.held_keys.end(), [&](const KeyCode& k) { return k.as_modifier() == mod; });
}

bool modifiers_held(const Matcher& m, std::uint8_t mask) {
  for (int i = 0; i < 4; ++i) {
    if ((mask & (1u << i)) && !modifier_held(m, static_cast<KeyModifier>(i))) return false;
  }
  return true;
}

bool key_matches(const KeyToken& token, const KeyCode& key) {
  if (const auto* mod = std::get_if<KeyModifier>(&token)) return key.as_modifier() == *mod;
  return std::get<KeyCode>(token) == key;
}

bool satisfied(const Matcher& m, const InputIdentity& id) {
  switch (id.kind) {
    case InputIdentity::Kind::keyboard: {
      const bool key = std::any_of(m.held_keys.begin(), m.held_keys.end(),
                                   [&](const KeyCode& k) { return key_matches(id.key, k); });
      return key && modifiers_held(m, id.modifiers);
    }
    case InputIdentity::Kind::mouse: {
      const bool held = std::find(m.held_mouse.begin(), m.held_mouse.end(), id.button) != m.held_mouse.end();
      return held && modifiers_held(m, id.modifiers);
    }
    case InputIdentity::Kind::controller:
      return std::any_of(m.controllers.begin(), m.controllers.end(),
                         [&](const auto& slot) { return (slot.second & id.buttons) == id.buttons; });
  }
  return false;
}

bool strict_superset(std::uint32_t big, std::uint32_t small) { return big != small && (big & small) == small; }

// Whether `other` shadows `entry`: the same input with strictly more required.
bool shadows(const InputIdentity& other, const InputIdentity& entry) {
  if (other.kind != entry.kind) return false;
  switch (entry.kind) {
    case InputIdentity::Kind::keyboard:
      return same_key(other.key, entry.key) && strict_superset(other.modifiers, entry.modifiers);
    case InputIdentity::Kind::mouse:
      return other.button == entry.button && strict_superset(other.modifiers, entry.modifiers);
    case InputIdentity::Kind::controller:
      return strict_superset(other.buttons, entry.buttons);
  }
  return false;
}

void fire(std::vector<FiredHotkey>& out, const std::vector<BoundBinding>& list, FiredHotkeyKind kind, Instant t) {
  for (const auto& b : list) out.push_back(FiredHotkey{b.binding, t, kind, b.action});
}

void fire_holds(std::vector<FiredHotkey>& out, const std::vector<HoldBinding>& list, std::size_t count,
                FiredHotkeyKind kind, Instant t) {
  for (std::size_t i = 0; i < count && i < list.size(); ++i) {
    out.push_back(FiredHotkey{list[i].binding, t, kind, list[i].action});
  }
}

void release(Matcher& m, MatcherEntry& e, Instant t, std::vector<FiredHotkey>& out) {
  e.active = false;
  if (auto* d = std::get_if<Down>(&e.state)) {
    const Down down = *d;
    e.state = Idle{};
    if (down.press_begun) {
      fire(out, e.press, FiredHotkeyKind::Released, t);
    } else if (down.fired_holds > 0) {
      fire_holds(out, e.hold, down.fired_holds, FiredHotkeyKind::Released, t);
    } else if (!e.double_press.empty() && t - down.since <= m.double_press_window) {
      e.state = WaitingSecond{t + m.double_press_window};
    } else {
      fire(out, e.press, FiredHotkeyKind::Pressed, t);
      fire(out, e.press, FiredHotkeyKind::Released, t);
    }
  } else if (std::holds_alternative<SecondDown>(e.state)) {
    e.state = Idle{};
    fire(out, e.double_press, FiredHotkeyKind::Released, t);
  }
}

void press(MatcherEntry& e, Instant t, std::vector<FiredHotkey>& out) {
  e.active = true;
  if (std::holds_alternative<Idle>(e.state)) {
    const bool plain = e.hold.empty() && e.double_press.empty();
    if (plain) fire(out, e.press, FiredHotkeyKind::Pressed, t);
    e.state = Down{t, 0, plain};
    expire_binding(e, t, out);
  } else if (std::holds_alternative<WaitingSecond>(e.state)) {
    fire(out, e.double_press, FiredHotkeyKind::DoublePressed, t);
    e.state = SecondDown{};
  }
}

// Ends what the entries hold at a rebind.
void end_for_rebind(MatcherEntry& e, Instant now, std::vector<FiredHotkey>& out) {
  if (const auto* d = std::get_if<Down>(&e.state)) {
    if (d->press_begun) {
      fire(out, e.press, FiredHotkeyKind::Released, now);
    } else {
      fire_holds(out, e.hold, d->fired_holds, FiredHotkeyKind::Released, now);
    }
  } else if (std::holds_alternative<SecondDown>(e.state)) {
    fire(out, e.double_press, FiredHotkeyKind::Released, now);
  }
}

}  // namespace

bool InputIdentity::operator==(const InputIdentity& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::keyboard: return modifiers == o.modifiers && same_key(key, o.key);
    case Kind::mouse: return modifiers == o.modifiers && button == o.button;
    case Kind::controller: return buttons == o.buttons;
  }
  return false;
}

std::string_view kind_name(FiredHotkeyKind kind) {
  switch (kind) {
    case FiredHotkeyKind::Pressed: return "Pressed";
    case FiredHotkeyKind::Held: return "Held";
    case FiredHotkeyKind::DoublePressed: return "DoublePressed";
    case FiredHotkeyKind::Released: return "Released";
  }
  return "Pressed";
}

std::vector<MatcherEntry> compile_bindings(const std::vector<ActionBindings>& actions) {
  std::vector<MatcherEntry> entries;
  for (const auto& ab : actions) {
    for (const auto& binding : ab.bindings) {
      auto id = identity_of(binding);
      if (!id) continue;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const MatcherEntry& e) { return e.identity == *id; });
      if (it == entries.end()) {
        MatcherEntry fresh;
        fresh.identity = *id;
        entries.push_back(std::move(fresh));
        it = entries.end() - 1;
      }
      const auto same = [&](const HotkeyBinding& other, HotkeyAction action) {
        return action == ab.action && other.trigger == binding.trigger && other.params == binding.params;
      };
      if (const auto* h = binding.trigger.get<HoldTrigger>()) {
        if (std::none_of(it->hold.begin(), it->hold.end(),
                         [&](const HoldBinding& b) { return same(b.binding, b.action); })) {
          it->hold.push_back(HoldBinding{std::chrono::milliseconds(h->ms), binding, ab.action});
        }
        continue;
      }
      auto& list = binding.trigger.is<HotkeyTrigger::Press>() ? it->press : it->double_press;
      if (std::none_of(list.begin(), list.end(), [&](const BoundBinding& b) { return same(b.binding, b.action); })) {
        list.push_back(BoundBinding{binding, ab.action});
      }
    }
  }
  for (auto& e : entries) {
    std::stable_sort(e.hold.begin(), e.hold.end(),
                     [](const HoldBinding& a, const HoldBinding& b) { return a.duration < b.duration; });
  }
  return entries;
}

void expire_binding(MatcherEntry& e, Instant now, std::vector<FiredHotkey>& out) {
  if (auto* d = std::get_if<Down>(&e.state)) {
    while (d->fired_holds < e.hold.size()) {
      const auto& h = e.hold[d->fired_holds];
      const Instant due = d->since + h.duration;
      if (now < due) break;
      out.push_back(FiredHotkey{h.binding, due, FiredHotkeyKind::Held, h.action});
      ++d->fired_holds;
    }
  } else if (const auto* w = std::get_if<WaitingSecond>(&e.state)) {
    if (now < w->deadline) return;
    const Instant at = w->deadline;
    e.state = Idle{};
    fire(out, e.press, FiredHotkeyKind::Pressed, at);
    fire(out, e.press, FiredHotkeyKind::Released, at);
  }
}

std::vector<FiredHotkey> match_input_event(Matcher& m, const InputEvent& event) {
  std::vector<FiredHotkey> out;
  const Instant t = event.time;
  for (auto& e : m.entries) expire_binding(e, t, out);

  bool is_press = false;
  std::optional<KeyCode> pressed_key;
  std::optional<MouseButton> pressed_button;
  if (const auto* k = std::get_if<KeyEvent>(&event.value)) {
    const auto it = std::find(m.held_keys.begin(), m.held_keys.end(), k->key);
    if (k->down) {
      if (it != m.held_keys.end()) return out;
      m.held_keys.push_back(k->key);
      is_press = true;
      pressed_key = k->key;
    } else {
      if (it == m.held_keys.end()) return out;
      m.held_keys.erase(it);
    }
  } else if (const auto* b = std::get_if<MouseEvent>(&event.value)) {
    const auto it = std::find(m.held_mouse.begin(), m.held_mouse.end(), b->button);
    if (b->down) {
      if (it != m.held_mouse.end()) return out;
      m.held_mouse.push_back(b->button);
      is_press = true;
      pressed_button = b->button;
    } else {
      if (it == m.held_mouse.end()) return out;
      m.held_mouse.erase(it);
    }
  } else if (const auto* c = std::get_if<ControllerEvent>(&event.value)) {
    const auto slot = m.controllers.find(c->slot);
    const std::uint32_t old = slot == m.controllers.end() ? 0 : slot->second;
    if (old == c->buttons) return out;
    if (c->buttons == 0) {
      m.controllers.erase(c->slot);
    } else {
      m.controllers[c->slot] = c->buttons;
    }
    is_press = (c->buttons & ~old) != 0;
  } else {
    m.held_keys.clear();
    m.held_mouse.clear();
    m.controllers.clear();
  }

  for (auto& e : m.entries) {
    if (e.active && !satisfied(m, e.identity)) release(m, e, t, out);
  }
  if (!is_press) return out;

  const auto kind = pressed_key      ? InputIdentity::Kind::keyboard
                    : pressed_button ? InputIdentity::Kind::mouse
                                     : InputIdentity::Kind::controller;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const auto& e = m.entries[i];
    if (e.active || e.identity.kind != kind || !satisfied(m, e.identity)) continue;
    if (pressed_key && !key_matches(e.identity.key, *pressed_key)) continue;
    if (pressed_button && e.identity.button != *pressed_button) continue;
    candidates.push_back(i);
  }
  for (std::size_t i : candidates) {
    const bool shadowed = std::any_of(candidates.begin(), candidates.end(), [&](std::size_t j) {
      return j != i && shadows(m.entries[j].identity, m.entries[i].identity);
    });
    if (!shadowed) press(m.entries[i], t, out);
  }
  return out;
}

std::optional<Instant> next_deadline(const Matcher& m) {
  std::optional<Instant> best;
  const auto consider = [&](Instant at) {
    if (!best || at < *best) best = at;
  };
  for (const auto& e : m.entries) {
    if (const auto* d = std::get_if<Down>(&e.state)) {
      if (d->fired_holds < e.hold.size()) consider(d->since + e.hold[d->fired_holds].duration);
    } else if (const auto* w = std::get_if<WaitingSecond>(&e.state)) {
      consider(w->deadline);
    }
  }
  return best;
}

std::vector<FiredHotkey> rebuild_matcher(Matcher& m, const std::vector<ActionBindings>& actions, Instant now) {
  std::vector<FiredHotkey> out;
  for (auto& e : m.entries) end_for_rebind(e, now, out);
  m.entries = compile_bindings(actions);
  for (auto& e : m.entries) e.active = satisfied(m, e.identity);
  return out;
}

}  // namespace ovist_input
