// What a source saw, on its way to the event engine: one observation kind per thing a game shows,
// and the sender that stamps the source's own `GameEventSource` on each.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "events/sources/errors.h"
#include "protocol/games/game_event.h"
#include "protocol/games/match_result.h"
#include "runtime/mpsc.h"

namespace ovist_events::engine {

using ovist_protocol::games::GameEventSource;
using Instant = std::chrono::steady_clock::time_point;

namespace observed {
struct MatchStart {
  std::optional<std::string> map;
  std::optional<std::string> mode;
  bool operator==(const MatchStart&) const = default;
};
struct MatchEnd {
  std::optional<ovist_protocol::games::MatchResult> result;
  bool operator==(const MatchEnd&) const = default;
};
struct RoundStart {
  std::optional<std::uint32_t> round;
  bool operator==(const RoundStart&) const = default;
};
struct RoundEnd {
  std::optional<std::uint32_t> round;
  std::optional<bool> won;
  bool operator==(const RoundEnd&) const = default;
};
struct Kill {
  bool headshot = false;
  std::optional<std::string> weapon;
  bool operator==(const Kill&) const = default;
};
struct Assist {
  bool operator==(const Assist&) const = default;
};
struct Death {
  bool operator==(const Death&) const = default;
};
struct Objective {
  std::string name;
  bool operator==(const Objective&) const = default;
};
struct Scene {
  std::string name;
  bool operator==(const Scene&) const = default;
};
struct Custom {
  std::string name;
  std::optional<std::string> detail;
  bool operator==(const Custom&) const = default;
};
}  // namespace observed

// In the order of the pack's event templates, which render them.
using ObservationKind = std::variant<observed::MatchStart, observed::MatchEnd, observed::RoundStart, observed::RoundEnd,
                                     observed::Kill, observed::Assist, observed::Death, observed::Objective,
                                     observed::Scene, observed::Custom>;

struct Observation {
  Instant at;
  ObservationKind kind;
  float confidence = 0;  // 0..1
  GameEventSource source = GameEventSource::user;
};

// A confidence in 0..1; not a number counts as 0.
float clamp_confidence(float confidence);

// The one way into the engine. Copies send into the same queue with the same source; any thread,
// never waits.
class ObservationSender {
 public:
  ObservationSender(ovist_runtime::mpsc::UnboundedSender<Observation> queue, GameEventSource source)
      : queue_(std::move(queue)), source_(source) {}

  GameEventSource source() const { return source_; }
  // Queues one observation with the confidence brought into 0..1 (not a number as 0); fails with
  // `EngineGone` once the engine no longer receives observations, dropping it.
  std::expected<void, events::Error> send(Instant at, ObservationKind kind, float confidence) const;

 private:
  ovist_runtime::mpsc::UnboundedSender<Observation> queue_;
  GameEventSource source_;
};

}  // namespace ovist_events::engine
