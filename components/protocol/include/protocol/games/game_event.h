// A recognised moment of play inside a recording session: its kind, how it was recognised and
// how sure the recognition is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/games/match_result.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::games {

// Describes one game event as a record holding the session, the media time, the game, the source,
// the confidence and a kind. The kind is one alternative of a tagged union, and each alternative
// carries the data that belongs to it alone. A payload struct names itself with kTag and pairs its
// JSON member names with its C++ members in fields(), while kinds without data are bare json::Unit
// tags. Those strings are the JSON form, so renaming a C++ member leaves stored text readable, but
// changing a string does not.
struct MatchStart {
  std::optional<std::string> map;
  std::optional<std::string> mode;
  static constexpr std::string_view kTag = "matchStart";
  static constexpr auto fields() {
    return json::fields(json::field("map", &MatchStart::map), json::field("mode", &MatchStart::mode));
  }
  bool operator==(const MatchStart&) const = default;
};

struct MatchEnd {
  // None means no result is known; a draw is a value of its own, the Draw alternative of
  // MatchResult.
  std::optional<MatchResult> result;
  static constexpr std::string_view kTag = "matchEnd";
  static constexpr auto fields() { return json::fields(json::field("result", &MatchEnd::result)); }
  bool operator==(const MatchEnd&) const = default;
};

struct RoundStart {
  std::uint32_t round = 0;
  static constexpr std::string_view kTag = "roundStart";
  static constexpr auto fields() { return json::fields(json::field("round", &RoundStart::round)); }
  bool operator==(const RoundStart&) const = default;
};

// `won`: whether the player's side won; none when the source cannot tell.
struct RoundEnd {
  std::uint32_t round = 0;
  std::optional<bool> won;
  static constexpr std::string_view kTag = "roundEnd";
  static constexpr auto fields() {
    return json::fields(json::field("round", &RoundEnd::round), json::field("won", &RoundEnd::won));
  }
  // An unknown outcome is not a loss: a `won` of none compares unequal to false.
  bool operator==(const RoundEnd&) const = default;
};

// `streak`: how many kills the current streak holds, this one included.
struct Kill {
  // The third kill of a streak carries 3, so a filled-in kill has at least 1 and 0 is only the
  // initial value.
  std::uint32_t streak = 0;
  bool headshot = false;
  std::optional<std::string> weapon;
  static constexpr std::string_view kTag = "kill";
  static constexpr auto fields() {
    return json::fields(json::field("streak", &Kill::streak), json::field("headshot", &Kill::headshot),
                        json::field("weapon", &Kill::weapon));
  }
  bool operator==(const Kill&) const = default;
};

using Assist = json::Unit<"assist">;
using Death = json::Unit<"death">;
using Bookmark = json::Unit<"bookmark">;

struct Objective {
  std::string name;
  static constexpr std::string_view kTag = "objective";
  static constexpr auto fields() { return json::fields(json::field("name", &Objective::name)); }
  bool operator==(const Objective&) const = default;
};

struct Scene {
  std::string scene;
  static constexpr std::string_view kTag = "scene";
  static constexpr auto fields() { return json::fields(json::field("scene", &Scene::scene)); }
  bool operator==(const Scene&) const = default;
};

// An event a game pack defines.
struct Custom {
  std::string name;
  std::optional<std::string> detail;
  static constexpr std::string_view kTag = "custom";
  static constexpr auto fields() {
    return json::fields(json::field("name", &Custom::name), json::field("detail", &Custom::detail));
  }
  bool operator==(const Custom&) const = default;
};

// The alternative is part of the value: an Objective and a Custom without detail may hold the same
// name and are still different kinds. A new kind needs its own kTag and a place in this list.
struct GameEventKind
    : json::Tagged<MatchStart, MatchEnd, RoundStart, RoundEnd, Kill, Assist, Death, Objective, Scene, Bookmark,
                   Custom> {
  static constexpr std::string_view kJsonName = "GameEventKind";
  using Tagged::Tagged;
};

enum class GameEventSource { official_api, log_file, vision, audio, post_match_api, user };
// The enum parameter is unnamed because it only selects the overload. The names follow the order
// of the enumerators, post_match_api standing fifth like "postMatchApi", so a new source needs its
// name at the same position and a larger count.
constexpr auto json_enum_names(GameEventSource) {
  return json::EnumNames<6>{"GameEventSource", {"officialApi", "logFile", "vision", "audio", "postMatchApi", "user"}};
}

struct GameEvent {
  SessionId session_id;
  MediaTime at;  // on the session's media clock
  GameId game;
  GameEventKind kind;
  GameEventSource source = GameEventSource::user;
  float confidence = 0;  // finite, 0..1

  static constexpr std::string_view kJsonName = "GameEvent";
  static constexpr auto fields() {
    using S = GameEvent;
    return json::fields(json::field("sessionId", &S::session_id), json::field("at", &S::at),
                        json::field("game", &S::game), json::field("kind", &S::kind),
                        json::field("source", &S::source), json::field("confidence", &S::confidence));
  }
  // Confidence is compared exactly, so two events that differ only in its last bit are unequal.
  bool operator==(const GameEvent&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// Files including this header do not instantiate the codec implicitly; linking relies on the
// library's one explicit instantiation.
extern template struct TaggedCodec<games::GameEventKind>;
extern template struct RecordCodec<games::GameEvent>;
}  // namespace ovist_protocol::json
