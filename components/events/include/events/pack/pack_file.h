// The records of pack.toml: the root, the game, event windows, sources, auto-clip rules with
// their triggers, and enrichment. Defaults stand in the member initialisers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/pack/defaults.h"
#include "events/pack/event_template.h"
#include "events/pack/games_file.h"
#include "events/pack/vision.h"

namespace ovist_events::pack {

struct RawGame {
  std::string id;
  std::string name;
  bool operator==(const RawGame&) const = default;
};

// Whole milliseconds here, 10 s and 2 s by default; EventSettings holds the same windows as
// Duration.
struct RawEventSettings {
  std::uint64_t streak_window_ms = 10000;
  std::uint64_t dedupe_window_ms = 2000;
  bool operator==(const RawEventSettings&) const = default;
};

using NameTable = std::map<std::string, std::string>;

struct RawCs2Gsi {
  std::uint16_t port = 47101;
  NameTable map_names;
  bool operator==(const RawCs2Gsi&) const = default;
};

struct RawLolLiveClient {
  std::string base_url = defaults::lol_base_url();
  std::uint64_t poll_interval_ms = 1000;
  NameTable map_names;
  NameTable mode_names;
  bool operator==(const RawLolLiveClient&) const = default;
};

// `end` comes first, so a value-initialised LogStart agrees with the default of both log source
// records.
enum class LogStart : std::uint8_t { end, start };

struct RawLogRule {
  std::string id;
  // Still plain text, so a record can hold a pattern that does not compile; LogRule holds the
  // compiled form.
  std::string pattern;
  std::vector<EventTemplate> emit;
  bool operator==(const RawLogRule&) const = default;
};

struct RawLogSource {
  std::string id;
  std::string path;
  std::optional<std::string> file_regex;
  LogStart from = LogStart::end;
  std::uint64_t poll_interval_ms = 250;
  std::vector<RawLogRule> rules;
  bool operator==(const RawLogSource&) const = default;
};

struct RawSources {
  // An empty optional is not the same as a RawCs2Gsi left at its defaults, which already has port
  // 47101.
  std::optional<RawCs2Gsi> cs2_gsi;
  std::optional<RawLolLiveClient> lol_live_client;
  std::vector<RawLogSource> log;
  bool operator==(const RawSources&) const = default;
};

// Holds exactly one alternative. A default-constructed trigger is a KillStreak with `min` 0,
// because the variant value-initialises its first alternative; putting another type first would
// change that.
struct AutoClipTrigger {
  struct KillStreak {
    std::uint32_t min;
    bool operator==(const KillStreak&) const = default;
  };
  struct Death {
    bool operator==(const Death&) const = default;
  };
  struct RoundEnd {
    // Three states: no value, true and false. Equality keeps no value and false apart.
    std::optional<bool> won;
    bool operator==(const RoundEnd&) const = default;
  };
  struct MatchEnd {
    bool operator==(const MatchEnd&) const = default;
  };
  struct Objective {
    std::string name;
    bool operator==(const Objective&) const = default;
  };
  struct Custom {
    std::string name;
    bool operator==(const Custom&) const = default;
  };
  std::variant<KillStreak, Death, RoundEnd, MatchEnd, Objective, Custom> value;
  bool operator==(const AutoClipTrigger&) const = default;
};

struct RawAutoClip {
  std::string id;
  TextTemplate title;
  AutoClipTrigger trigger;
  // With both defaults the two spans add up to 11 s; AutoClip carries them as Durations.
  std::uint64_t pre_ms = 8000;
  std::uint64_t post_ms = 3000;
  bool operator==(const RawAutoClip&) const = default;
};

struct RawNameRule {
  std::string contains;
  std::string name;
  bool operator==(const RawNameRule&) const = default;
};

struct RawCorvaneRounds {
  // A list keeps the rules in order and allows repeats, unlike NameTable, which sorts its keys and
  // holds each once.
  std::vector<RawNameRule> maps;
  std::vector<RawNameRule> modes;
  bool operator==(const RawCorvaneRounds&) const = default;
};

struct RawZenthraLeaderboard {
  std::string base_url = defaults::leaderboard_base_url();
  // Has no default, unlike its two neighbours, so it stays empty until a value is set.
  std::string leaderboard;
  std::string platform = defaults::leaderboard_platform();
  bool operator==(const RawZenthraLeaderboard&) const = default;
};

struct RawEnrichment {
  std::optional<RawZenthraLeaderboard> zenthra_leaderboard;
  std::optional<RawCorvaneRounds> corvane_rounds;
  bool operator==(const RawEnrichment&) const = default;
};

struct RawPack {
  // Pack has no such field, so the format number can only be checked on this record; 0 means it
  // was never set.
  std::uint32_t schema = 0;
  RawGame game;
  RawDetection detection;
  RawEventSettings events;
  RawSources sources;
  std::optional<RawVision> vision;
  std::vector<RawAutoClip> auto_clip;
  RawEnrichment enrichment;
  // Compares every member in depth, including the floats under `vision`, so a record with a NaN
  // there is not equal even to itself.
  bool operator==(const RawPack&) const = default;
};

}  // namespace ovist_events::pack
