// The records of games.toml: the catalog's format number and the games it recognises. The
// detection record is also the `detection` of every pack.toml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovist_events::pack {

struct RawDetection {
  std::vector<std::string> processes;
  std::vector<std::string> window_classes;
  std::optional<std::string> window_title;
  std::optional<std::uint32_t> steam_app_id;
  bool operator==(const RawDetection&) const = default;
};

struct RawKnownGame {
  std::string id;
  std::string name;
  RawDetection detection;
  bool operator==(const RawKnownGame&) const = default;
};

struct RawGamesFile {
  std::uint32_t schema = 0;
  std::vector<RawKnownGame> game;
  bool operator==(const RawGamesFile&) const = default;
};

}  // namespace ovist_events::pack
