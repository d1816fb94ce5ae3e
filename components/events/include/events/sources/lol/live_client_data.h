// The League live client's `allgamedata` reply, as far as the recorder reads it. Member names
// are the game's own; every member not listed here is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/record.h"

namespace ovist_events::sources::lol {

namespace json = ovist_protocol::json;

struct ActivePlayer {
  std::optional<std::string> riot_id;
  std::optional<std::string> riot_id_game_name;
  std::optional<std::string> summoner_name;

  // Whether a name taken from an event denotes this player: equal to one of the three names,
  // or equal up to the first "#" (the tag line). Byte for byte, case-sensitive.
  bool matches(std::string_view name) const;
  static constexpr std::string_view kJsonName = "ActivePlayer";
  static constexpr auto fields() {
    using S = ActivePlayer;
    return json::fields(json::field("riotId", &S::riot_id), json::field("riotIdGameName", &S::riot_id_game_name),
                        json::field("summonerName", &S::summoner_name));
  }
  bool operator==(const ActivePlayer&) const = default;
};

struct LiveEvent {
  std::uint64_t event_id = 0;
  std::string event_name;
  double event_time = 0;  // game seconds
  std::optional<std::string> killer_name;
  std::optional<std::string> victim_name;
  std::vector<std::string> assisters;
  std::optional<std::string> recipient;
  std::optional<std::string> acer;
  std::optional<std::string> result;
  std::optional<std::string> dragon_type;
  static constexpr std::string_view kJsonName = "LiveEvent";
  static constexpr auto fields() {
    using S = LiveEvent;
    return json::fields(json::field("EventID", &S::event_id), json::field("EventName", &S::event_name),
                        json::field("EventTime", &S::event_time), json::field("KillerName", &S::killer_name),
                        json::field("VictimName", &S::victim_name), json::field("Assisters", &S::assisters).defaulted(),
                        json::field("Recipient", &S::recipient), json::field("Acer", &S::acer),
                        json::field("Result", &S::result), json::field("DragonType", &S::dragon_type));
  }
  bool operator==(const LiveEvent&) const = default;
};

struct EventList {
  std::vector<LiveEvent> events;
  static constexpr std::string_view kJsonName = "EventList";
  static constexpr auto fields() {
    using S = EventList;
    return json::fields(json::field("Events", &S::events).defaulted());
  }
  bool operator==(const EventList&) const = default;
};

struct GameData {
  std::optional<std::string> game_mode;
  double game_time = 0;  // game seconds
  std::optional<std::string> map_name;
  static constexpr std::string_view kJsonName = "GameData";
  static constexpr auto fields() {
    using S = GameData;
    return json::fields(json::field("gameMode", &S::game_mode), json::field("gameTime", &S::game_time),
                        json::field("mapName", &S::map_name));
  }
  bool operator==(const GameData&) const = default;
};

struct AllGameData {
  ActivePlayer active_player;
  EventList events;
  GameData game_data;
  static constexpr std::string_view kJsonName = "AllGameData";
  static constexpr auto fields() {
    using S = AllGameData;
    return json::fields(json::field("activePlayer", &S::active_player), json::field("events", &S::events),
                        json::field("gameData", &S::game_data));
  }
  bool operator==(const AllGameData&) const = default;
};

// One whole reply body; the failure is the reader's message with its line and column.
std::expected<AllGameData, std::string> read_all_game_data(std::string_view body);

}  // namespace ovist_events::sources::lol
