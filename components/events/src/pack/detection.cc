/*
 * Decides whether a running program is a given game. The file name must be listed; window class
 * and title can then only rule the program out, and each counts only when both the probe and the
 * game supply it.
 */
#include "events/pack/detection.h"

#include <algorithm>

namespace ovist_events::pack {

// Folds A to Z only, whatever the locale; other bytes stay as they are.
std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Both separators count on every platform.
std::string_view exe_file_name(std::string_view exe) {
  const std::size_t slash = exe.find_last_of("/\\");
  return slash == std::string_view::npos ? exe : exe.substr(slash + 1);
}

bool Detection::matches_exe(const ProgramProbe& probe) const {
  const std::string name = fold_ascii(exe_file_name(probe.exe));
  const bool listed =
      std::any_of(processes.begin(), processes.end(), [&](const std::string& p) { return fold_ascii(p) == name; });
  if (!listed) return false;
  if (probe.window_class && !window_classes.empty() &&
      std::find(window_classes.begin(), window_classes.end(), *probe.window_class) == window_classes.end())
    return false;
  // A title search that reaches the engine's limits counts as no match.
  if (probe.window_title && window_title && window_title->search(*probe.window_title) != Regex::Outcome::matched)
    return false;
  return true;
}

}  // namespace ovist_events::pack
