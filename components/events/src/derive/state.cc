/*
 * Holds the window arithmetic and the set-up, reset and event building that the derivation steps
 * share. The windows and the kill threshold are copied out of the pack once, at construction; the
 * match section is then changed through reset_match, note_activity and the steps themselves.
 */
#include "derive/state.h"

#include <algorithm>

#include "events/derive/auto_clip.h"

namespace ovist_events::derive {

namespace games = ovist_protocol::games;

Window Window::of(pack::Duration d) { return Window{duration_micros(d)}; }

Window Window::twice_larger(Window a, Window b) { return Window{std::max(a.micros, b.micros) * 2}; }

bool Window::exceeded_by(std::int64_t a, std::int64_t b) const {
  // The distance of two 64-bit values always fits unsigned 64 bits.
  const std::uint64_t distance = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                       : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  // A distance equal to the window is still inside it: with a window of 200, times 100 and 300 do
  // not exceed it, 100 and 301 do.
  return distance > static_cast<std::uint64_t>(micros);
}

DeriveState::DeriveState(ovist_protocol::SessionId session, std::shared_ptr<const pack::Pack> shared)
    : impl_(std::make_unique<Impl>()) {
  // A default pack replaces a null one, so rules() and make_event can dereference the pointer
  // without a check.
  if (!shared) shared = std::make_shared<const pack::Pack>();
  impl_->streak_window = Window::of(shared->events.streak_window);
  impl_->dedupe_window = Window::of(shared->events.dedupe_window);
  impl_->kill_threshold = shared->events.kill_threshold;
  impl_->pack = std::move(shared);
  impl_->session = session;
}

DeriveState::~DeriveState() = default;

// Leaves the pending streak alone, so a caller that wants its request has to close it itself.
void DeriveState::Impl::reset_match() {
  match_start.reset();
  first_activity.reset();
  last_activity.reset();
  last_round_start.reset();
  map.reset();
  mode.reset();
  round_open = false;
  current_round = 0;
  round_ended = false;
  last_ended_round = 0;
  round_counter = 0;
  kills = 0;
  deaths = 0;
  assists = 0;
}

// The first activity is the first one noted, not the earliest: times 50, 40 and 70 give a first of
// 50 and a last of 70.
void DeriveState::Impl::note_activity(std::int64_t at) {
  if (!first_activity) first_activity = at;
  last_activity = last_activity ? std::max(*last_activity, at) : at;
}

EngineOutput make_event(const DeriveState::Impl& s, GameEventKind kind, std::int64_t at, float confidence,
                        engine::GameEventSource source) {
  return engine::output::Event{games::GameEvent{s.session, MediaTime{at}, ovist_protocol::GameId{s.pack->id},
                                                std::move(kind), source, engine::clamp_confidence(confidence)}};
}

}  // namespace ovist_events::derive
