// How a running program is recognised as a game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/pack/regex.h"

namespace ovist_events::pack {

// A running or installed program: its executable (a path or a bare file name), window class and
// title. Callers that know only the executable leave both window fields absent.
struct ProgramProbe {
  std::string exe;
  std::optional<std::string> window_class;
  std::optional<std::string> window_title;
};

using DetectionProbe = ProgramProbe;  // earlier name, kept for callers

struct Detection {
  std::vector<std::string> processes;  // as written
  std::vector<std::string> window_classes;
  std::optional<Regex> window_title;
  std::optional<std::uint32_t> steam_app_id;

  // The file name of `exe` (after the last `/` or `\`) equals one of `processes` with only ASCII
  // letters folded (an empty list matches nothing); a given window class must be one of non-empty
  // `window_classes` exactly; a given title must contain a match of `window_title` when there is
  // one. A title search that reaches the engine's limits counts as no match.
  bool matches_exe(const ProgramProbe& probe) const;
};

// ASCII letters A to Z folded to lower case; every other byte unchanged.
std::string fold_ascii(std::string_view text);
// The text after the last `/` or `\`, or all of it.
std::string_view exe_file_name(std::string_view exe);

}  // namespace ovist_events::pack
