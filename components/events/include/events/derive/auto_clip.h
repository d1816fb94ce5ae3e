// Auto-clip rules: which of a pack's rules a derived event or a closed kill streak fires, and the
// clip request each gives (its rendered title and its range on the session's media time line).
// Logs under `ovist_events::derive`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "events/engine/output.h"
#include "events/pack/pack.h"
#include "events/pack/template.h"
#include "protocol/games/game_event.h"

namespace ovist_events::derive {

using ovist_protocol::MediaTime;
using ovist_protocol::games::GameEvent;
using ovist_protocol::games::GameEventKind;

// The rules whose trigger matches an event of this kind, in pack order. Kill-streak rules never
// match here; matchStart, roundStart, kill, assist, scene and bookmark events match nothing.
std::vector<const pack::AutoClip*> auto_clip_rules_for(const std::vector<pack::AutoClip>& rules,
                                                       const GameEventKind& kind);

// The request of one rule: the title rendered with `variables`, from `first` − pre (not below 0)
// to `last` + post. None when the title names a missing variable (logged as a warning) or the
// range is empty.
std::optional<engine::output::AutoClip> auto_clip_title(const pack::AutoClip& rule, MediaTime first, MediaTime last,
                                                        GameEventKind kind, const templates::Captures& variables);

// The request of one matching rule for one event: anchored at the event's time, no variables.
std::optional<engine::output::AutoClip> auto_clip_rule_step(const pack::AutoClip& rule, const GameEvent& event);

// Every request an event's matching rules give, in pack order.
std::vector<engine::output::AutoClip> auto_clip_requests(const std::vector<pack::AutoClip>& rules,
                                                         const GameEvent& event);

// The kill-streak rule with the largest `min` not above `count`; of equal ones the last.
const pack::AutoClip* streak_rule(const std::vector<pack::AutoClip>& rules, std::uint32_t count);

// The one request of a closed streak of `count` kills between `first` and `last`; `last_kill` is
// the streak's last kill event. Its title may use `{streak}`.
std::optional<engine::output::AutoClip> streak_request(const std::vector<pack::AutoClip>& rules, std::uint32_t count,
                                                       MediaTime first, MediaTime last, GameEventKind last_kill);

// A pack duration in whole microseconds; negative gives 0.
std::int64_t duration_micros(pack::Duration d);

}  // namespace ovist_events::derive
