/*
 * Turns one observation into the outputs it causes: game events, clip requests and match
 * summaries. derive first runs tick at the observation's time, so an expired streak is settled
 * before the new observation is looked at, then drops weak vision kills and duplicates, and last
 * visits the observation with a Step. The Step overloads read and change the shared match, round
 * and streak state and append to one vector, so the order of their appends is the order of the
 * outputs.
 */
#include "events/derive/derive.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "derive/state.h"
#include "events/derive/auto_clip.h"

namespace ovist_events::derive {

namespace games = ovist_protocol::games;
namespace observed = engine::observed;

namespace {

// One observation that passed the filters, with what its events need.
struct Step {
  DeriveState::Impl& s;
  std::int64_t at;
  engine::GameEventSource source;
  float confidence;
  std::vector<EngineOutput>& out;

  // The returned reference points into `out` and is good only until the next append, which may
  // move the elements.
  const games::GameEvent& emit(GameEventKind kind) {
    out.push_back(make_event(s, std::move(kind), at, confidence, source));
    return std::get<engine::output::Event>(out.back()).event;
  }
  // The event, then the requests of the rules it fires.
  void emit_with_rules(GameEventKind kind) {
    // The requests are collected in full before the loop appends, while the reference from emit
    // still holds.
    auto requests = auto_clip_requests(s.rules(), emit(std::move(kind)));
    for (auto& r : requests) out.push_back(std::move(r));
  }
  void end_streak() {
    if (auto request = close_streak(s)) out.push_back(std::move(*request));
  }

  void operator()(observed::MatchStart& o) {
    if (s.match_start) {
      // With a window of 5 s, a start at 15 s repeats one at 10 s; a start just past 15 s ends the
      // old match and opens a new one.
      if (!s.dedupe_window.exceeded_by(at, *s.match_start)) return;
      close_match(s, at, std::nullopt, false, out);
    } else {
      // An implicit match is dropped without a summary.
      end_streak();
    }
    // close_match has already reset the section; the implicit branch has not, and its counts would
    // otherwise carry over into the new match.
    s.reset_match();
    s.match_start = at;
    s.first_activity = at;
    s.last_activity = at;
    s.map = o.map;
    s.mode = o.mode;
    emit(games::MatchStart{std::move(o.map), std::move(o.mode)});
  }

  void operator()(observed::MatchEnd& o) {
    // Only an end with no match and no activity since the last recorded end can be a repeat; one
    // kill in between makes it count again.
    if (!s.match_start && !s.first_activity && s.last_match_end &&
        !s.dedupe_window.exceeded_by(at, *s.last_match_end))
      return;
    // close_match would close the streak too, but only after the event is appended; closing it
    // here puts the streak's request first.
    end_streak();
    // The event, the match's summary, then the rules' requests.
    GameEventKind kind = games::MatchEnd{o.result};
    out.push_back(make_event(s, kind, at, confidence, source));
    // close_match can append and so move the elements, which is why the event is found again by
    // index.
    const std::size_t event_index = out.size() - 1;
    close_match(s, at, std::move(o.result), true, out);
    auto requests = auto_clip_requests(s.rules(), std::get<engine::output::Event>(out[event_index]).event);
    for (auto& r : requests) out.push_back(std::move(r));
  }

  void operator()(observed::RoundStart& o) {
    const std::uint32_t n = round_start_number(s, o);
    if (s.round_open) {
      if (s.current_round == n) return;
      // An unnumbered start gets the next number and so never equals the open round. With round 3
      // open it would be 4, so only its time can tell a repeat of 3 from a real round 4.
      if (!o.round && s.last_round_start && !s.dedupe_window.exceeded_by(at, *s.last_round_start)) return;
    }
    // An open round is replaced without an end.
    s.round_counter = n;
    s.round_open = true;
    s.current_round = n;
    s.last_round_start = at;
    s.note_activity(at);
    emit(games::RoundStart{n});
  }

  void operator()(observed::RoundEnd& o) {
    const std::uint32_t n = round_end_number(s, o);
    if (!s.round_open && s.round_ended && s.last_ended_round == n) return;
    s.round_open = false;
    s.round_ended = true;
    s.last_ended_round = n;
    // A late end with a lower number must not pull the counter back: at counter 5 an end of round
    // 3 leaves 5, and the next unnumbered start is 6.
    s.round_counter = std::max(s.round_counter, n);
    s.note_activity(at);
    emit_with_rules(games::RoundEnd{n, o.won});
  }

  void operator()(observed::Kill& o) {
    // The distance counts in both directions, so a kill reported slightly out of order still
    // joins. With the last kill at 20 s and a window of 10 s, one at 18 s joins and the last kill
    // stays at 20 s.
    if (s.pending_kill && !s.streak_window.exceeded_by(at, s.last_kill)) {
      ++s.streak_count;
      s.last_kill = std::max(s.last_kill, at);
      s.first_kill = std::min(s.first_kill, at);
    } else {
      end_streak();
      s.streak_count = 1;
      s.first_kill = at;
      s.last_kill = at;
    }
    GameEventKind kind = games::Kill{s.streak_count, o.headshot, std::move(o.weapon)};
    // Copied before `kind` is moved into the event; close_streak later hands this copy to the
    // streak rules.
    s.pending_kill = kind;
    ++s.kills;
    s.note_activity(at);
    // Kill-streak rules act when the streak closes.
    emit(std::move(kind));
  }

  void operator()(observed::Assist&) {
    ++s.assists;
    s.note_activity(at);
    emit(games::Assist{});
  }

  void operator()(observed::Death&) {
    // Closing first puts the streak's request ahead of the death event and makes the next kill
    // start again at 1.
    end_streak();
    ++s.deaths;
    s.note_activity(at);
    emit_with_rules(games::Death{});
  }

  void operator()(observed::Objective& o) {
    s.note_activity(at);
    emit_with_rules(games::Objective{std::move(o.name)});
  }

  void operator()(observed::Custom& o) {
    s.note_activity(at);
    emit_with_rules(games::Custom{std::move(o.name), std::move(o.detail)});
  }

  void operator()(observed::Scene& o) {
    // The scene outlives a match reset, so the same scene seen again in the next match gives no
    // event.
    if (s.scene && *s.scene == o.name) return;
    s.scene = o.name;
    emit(games::Scene{std::move(o.name)});
  }
};

}  // namespace

std::vector<EngineOutput> derive(DeriveState& state, MediaTime at_time, engine::ObservationKind kind,
                                 engine::GameEventSource source, float confidence) {
  auto& s = state.impl();
  // A time before the media start counts as 0, for tick as well as for the events.
  const std::int64_t at = std::max<std::int64_t>(at_time.value, 0);
  std::vector<EngineOutput> out = tick(state, MediaTime{at});

  // Weak vision kills are dropped before anything sees them; not a number passes.
  if (std::holds_alternative<observed::Kill>(kind) && source == engine::GameEventSource::vision &&
      s.kill_threshold && *s.kill_threshold > confidence)
    return out;

  Step step{s, at, source, confidence, out};
  // Scenes bypass the duplicate filter.
  if (!std::holds_alternative<observed::Scene>(kind) && is_duplicate(s, kind, at, source)) return out;
  // `kind` is derive's own value and is passed as an lvalue, so the overloads may move its strings
  // out. The duplicate check has to come earlier, while they are intact.
  std::visit(step, kind);
  return out;
}

}  // namespace ovist_events::derive
