// The derivation state behind `DeriveState` and the steps the entry points share.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "events/derive/derive.h"
#include "protocol/games/game_event.h"
#include "protocol/games/match_result.h"

namespace ovist_events::derive {

using ovist_protocol::games::GameEventKind;
using ovist_protocol::games::MatchResult;

// A window in microseconds. Pack durations are 64-bit nanoseconds, so twice one still fits.
struct Window {
  std::int64_t micros = 0;

  static Window of(pack::Duration d);
  // Twice the larger of two windows.
  static Window twice_larger(Window a, Window b);
  // The distance between two times exceeds the window.
  bool exceeded_by(std::int64_t a, std::int64_t b) const;
  // More than the window has passed from `since` to `now`.
  bool passed(std::int64_t since, std::int64_t now) const { return now > since && exceeded_by(now, since); }
};

// One recent observation, for merging the same thing reported by two sources.
struct DedupeEntry {
  std::uint8_t key_kind = 0;
  std::uint32_t number = 0;
  std::string text;
  std::int64_t at = 0;
  bool consumed = false;
  engine::GameEventSource source = engine::GameEventSource::user;
};

struct DeriveState::Impl {
  std::shared_ptr<const pack::Pack> pack;  // game id and auto-clip rules
  ovist_protocol::SessionId session;
  Window streak_window;
  Window dedupe_window;
  std::optional<float> kill_threshold;

  // The match section: reset together.
  std::optional<std::int64_t> match_start;
  std::optional<std::int64_t> first_activity;
  std::optional<std::int64_t> last_activity;
  std::optional<std::int64_t> last_round_start;
  std::optional<std::string> map;
  std::optional<std::string> mode;
  bool round_open = false;
  std::uint32_t current_round = 0;
  bool round_ended = false;
  std::uint32_t last_ended_round = 0;
  std::uint32_t round_counter = 0;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t assists = 0;

  // Kept across matches.
  std::optional<std::int64_t> last_match_end;
  std::optional<std::string> scene;
  std::deque<DedupeEntry> recent;  // oldest first

  // The pending kill streak.
  std::optional<GameEventKind> pending_kill;
  std::int64_t first_kill = 0;
  std::int64_t last_kill = 0;
  std::uint32_t streak_count = 0;

  const std::vector<pack::AutoClip>& rules() const { return pack->auto_clip; }
  void reset_match();
  void note_activity(std::int64_t at);
};

// The number of a round start: its own, else the one after the round counter.
std::uint32_t round_start_number(const DeriveState::Impl& s, const engine::observed::RoundStart& o);
// The number of a round end: its own, else the open round's, else the round counter (1 at 0).
std::uint32_t round_end_number(const DeriveState::Impl& s, const engine::observed::RoundEnd& o);

// The event output of one derived event, the confidence brought into 0..1.
EngineOutput make_event(const DeriveState::Impl& s, GameEventKind kind, std::int64_t at, float confidence,
                        engine::GameEventSource source);
// Ends the pending streak: the request of its best kill-streak rule, if any.
std::optional<EngineOutput> close_streak(DeriveState::Impl& s);
// Ends the open or implicit match at `end`: a pending streak's request, then its summary when
// the match had a start before `end`. `record` keeps `end` as the last match end.
void close_match(DeriveState::Impl& s, std::int64_t end, std::optional<MatchResult> result, bool record,
                 std::vector<EngineOutput>& out);
// Whether another source reported the same thing within the dedupe window; remembers the
// observation when not.
bool is_duplicate(DeriveState::Impl& s, const engine::ObservationKind& kind, std::int64_t at,
                  engine::GameEventSource source);

}  // namespace ovist_events::derive
