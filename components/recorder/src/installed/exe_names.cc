/*
 * Decides whether the foreground window is a fullscreen game and derives ids and stems from exe
 * file names. The verdict separates a window that does not fill its monitor from one that does but
 * is ruled out by settings, the deny callback or the helper list.
 */
#include "recorder/installed/exe_names.h"

#include "recorder/installed/matching.h"
#include "recorder/installed/text.h"

namespace ovist_recorder::installed {

std::string exe_game_id(const std::filesystem::path& path) {
  if (!path.has_filename()) return matching::local_game_id(Launcher::fullscreen, "");
  return matching::local_game_id(Launcher::fullscreen, text::path_text(path.stem()));
}

FullscreenVerdict fullscreen_candidate(const ForegroundSnapshot& w,
                                       const ovist_protocol::settings::FullscreenGames& settings,
                                       const FullscreenDenied& denied) {
  const auto& m = w.monitor_rect;
  const auto& c = w.client_rect;
  // An empty or inverted monitor rectangle would let almost any window pass the coverage test
  // below.
  if (w.window_state != WindowState::normal || m.left >= m.right || m.top >= m.bottom) return NotFullscreen{};
  // One pixel of slack per edge: on a monitor ending at 1920, a client area ending at 1919 still
  // counts and 1918 does not.
  if (c.left > m.left + 1 || c.top > m.top + 1 || c.right < m.right - 1 || c.bottom < m.bottom - 1)
    return NotFullscreen{};
  if (!settings.enabled || !w.exe_path || !w.exe_path->has_filename()) return Rejected{};
  if (denied && denied(*w.exe_path)) return Rejected{};
  const std::string name = text::path_text(w.exe_path->filename());
  for (const auto& never : settings.never)
    if (text::iequals_ascii(text::trim(never), name)) return Rejected{};
  if (matching::is_helper_exe(name)) return Rejected{};
  return FullscreenCandidate{*w.exe_path, w.process_id};
}

std::string exe_stem(std::string_view t) {
  std::string s = text::lower(text::trim(t));
  // Lower-cased beforehand, so " Game.EXE " becomes "game".
  if (s.ends_with(".exe")) s.resize(s.size() - 4);
  return s;
}

}  // namespace ovist_recorder::installed
