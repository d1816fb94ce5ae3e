// What the event engine hands the recorder, in the order it produced them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/games/game_event.h"
#include "protocol/games/match_summary.h"
#include "protocol/quantities.h"

namespace ovist_events::engine {

using ovist_protocol::MediaTime;

namespace output {
struct Event {
  ovist_protocol::games::GameEvent event;
  bool operator==(const Event&) const = default;
};
// A match that ended.
struct Match {
  ovist_protocol::games::MatchSummary summary;
  bool operator==(const Match&) const = default;
};
// A clip an auto-clip rule asks for.
struct AutoClip {
  std::string rule;
  std::string title;
  ovist_protocol::games::GameEventKind kind;  // the event that fired the rule
  MediaTime start;
  MediaTime end;
  bool operator==(const AutoClip&) const = default;
};
// A source stopped: its id ("unknown" when its task failed) and its error, if any.
struct SourceEnded {
  std::string source;
  std::optional<std::string> error;
  bool operator==(const SourceEnded&) const = default;
};
}  // namespace output

using EngineOutput = std::variant<output::Event, output::Match, output::AutoClip, output::SourceEnded>;

}  // namespace ovist_events::engine
