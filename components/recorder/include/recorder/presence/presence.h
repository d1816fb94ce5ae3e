// What the presence task reports: the user is at the PC (with the program in the foreground,
// when known) or away. Sent to the orchestrator on a bounded channel.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace ovist_recorder::presence {

struct Present {
  // The file name of the foreground program.
  std::optional<std::string> foreground;
  bool operator==(const Present&) const = default;
};

struct Away {
  bool operator==(const Away&) const = default;
};

struct Presence {
  std::variant<Present, Away> value;
  bool operator==(const Presence&) const = default;
};

}  // namespace ovist_recorder::presence
