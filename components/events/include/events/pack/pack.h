// A validated game pack: every pattern compiled, every URL parsed, every count a duration.
// Immutable once built and shared by reference counting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/url.hpp>

#include "events/pack/detection.h"
#include "events/pack/pack_file.h"
#include "events/pack/vision_settings.h"

namespace ovist_events::pack {

using Duration = std::chrono::nanoseconds;

// The 0 is just the unset value; the default port, 47101, stands in RawCs2Gsi.
struct Cs2Gsi {
  std::uint16_t port = 0;
  NameTable map_names;
};

struct LolLiveClient {
  boost::urls::url base_url;
  Duration poll_interval{};
  NameTable map_names;
  NameTable mode_names;
};

// Regex has no default constructor, so a LogRule can exist only once its pattern has compiled;
// validate_log_rule returns an optional to cover a refused one.
struct LogRule {
  std::string id;
  Regex pattern;
  std::vector<EventTemplate> emit;
};

struct LogSource {
  std::string id;
  std::string path;
  LogStart from = LogStart::end;
  Duration poll_interval{};
  std::optional<Regex> file_regex;
  std::vector<LogRule> rules;
};

struct Sources {
  std::optional<Cs2Gsi> cs2_gsi;
  std::vector<LogSource> log;
  std::optional<LolLiveClient> lol_live_client;
};

struct AutoClip {
  std::string id;
  TextTemplate title;
  AutoClipTrigger trigger;
  Duration pre{};
  Duration post{};
};

struct ZenthraLeaderboard {
  boost::urls::url base_url;
  std::string leaderboard;
  std::string platform;
};

struct Enrichment {
  std::optional<ZenthraLeaderboard> zenthra_leaderboard;
  // Kept as the raw record: its rules are plain text, with nothing to compile, parse or convert.
  std::optional<RawCorvaneRounds> corvane_rounds;
};

struct EventSettings {
  // RawEventSettings has no counterpart, so this value does not come from the pack's `events`
  // record.
  std::optional<float> kill_threshold;
  Duration streak_window{};
  Duration dedupe_window{};
};

// Vision rules refer to regions and templates by position, so neither list may be reordered or
// shortened once built.
struct Pack {
  Sources sources;
  std::filesystem::path dir;
  std::string id;
  std::string name;
  Detection detection;
  std::vector<AutoClip> auto_clip;
  Enrichment enrichment;
  EventSettings events;
  std::optional<VisionSettings> vision;
};

// n / 1000 seconds and (n mod 1000) × 1,000,000 nanoseconds.
inline Duration from_millis(std::uint64_t ms) {
  // 10250 ms gives 10 s plus 250,000,000 ns. The sum is a signed 64-bit nanosecond count, so `ms`
  // must stay below about 9.2 × 10^12.
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

}  // namespace ovist_events::pack
