// The fullscreen rule, the dwell tracker, and the naming of a program taken as a game.
#include "recorder/games/fullscreen.h"

#include <algorithm>
#include <array>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"
#include "recorder/games/file_name.h"
#include "recorder/games/lower_case.h"
#include "recorder/installed/matching.h"

namespace ovist_recorder::fullscreen {
namespace {

// Decides whether the foreground window is a fullscreen program to be taken as a game, and gives
// such a program a name and an id. check judges one snapshot of the window, and
// FullscreenTracker::observe repeats it over time, releasing a Candidate once the same program has
// passed for the whole dwell. The tracker keeps the waiting candidate and its first sighting
// between calls. Naming is separate and needs only the version texts and the executable's path.
bool covers(const Rect& client, const Rect& monitor) {
  const auto le = [](std::int32_t a, std::int64_t b) { return static_cast<std::int64_t>(a) <= b; };
  const auto ge = [](std::int32_t a, std::int64_t b) { return static_cast<std::int64_t>(a) >= b; };
  // Each edge may fall one pixel short, and a larger window passes too. On a 1920 by 1080 monitor
  // at the origin, a left edge of 1 and a right edge of 1919 are accepted, while a left edge of 2
  // is not. The 64-bit sums keep the tolerance from overflowing at the limits of the coordinates.
  return le(client.left, std::int64_t{monitor.left} + 1) && le(client.top, std::int64_t{monitor.top} + 1) &&
         ge(client.right, std::int64_t{monitor.right} - 1) && ge(client.bottom, std::int64_t{monitor.bottom} - 1);
}

using ovist_protocol::text::equal_ignoring_ascii_case;

// Entries must be lower case and free of the signs that cleaned removes, since names are compared
// in that form.
constexpr std::array<std::string_view, 12> kGenericNames = {
    "unity", "unity player", "godot engine", "microsoft windows operating system", "ue4game", "ue5game",
    "unrealgame", "unreal engine", "java platform se binary", "openjdk platform binary", "electron", "nw.js"};

// Without ©, ® and ™, trimmed.
std::string cleaned(std::string_view text) {
  std::string out;
  const std::string in = ovist_protocol::text::lossy_utf8(text);
  for (std::size_t i = 0; i < in.size();) {
    const auto sc = ovist_protocol::text::scalar_at(in, i);
    // A zero length still advances by one byte, so the loop ends.
    const std::size_t n = sc.length == 0 ? 1 : sc.length;
    if (sc.value != U'\u00A9' && sc.value != U'\u00AE' && sc.value != U'\u2122') out.append(in, i, n);
    i += n;
  }
  return std::string(ovist_protocol::text::trim_white_space(out));
}

}  // namespace

FullscreenCheck check(const ForegroundWindow& window, const ovist_protocol::settings::FullscreenGames& settings,
                      const Denylist& denylist) {
  if (window.state != WindowState::shown) return NotFullscreen{};
  const auto& m = window.monitor;
  if (m.right <= m.left || m.bottom <= m.top) return NotFullscreen{};
  if (!covers(window.client, m)) return NotFullscreen{};
  // The geometry has passed by now, so a Rejected result means a window that does cover its
  // monitor.
  if (!settings.enabled) return Rejected{RejectReason::disabled};
  if (!window.exe) return Rejected{RejectReason::no_executable};
  const auto name = games::file_name_of(window.exe->native());
  if (!name) return Rejected{RejectReason::no_executable};
  if (is_denied(denylist, *window.exe)) return Rejected{RejectReason::denied};
  const std::string file = ovist_protocol::text::lossy_utf8(*name);
  // Unlike the denylist, this compares the whole file name with its extension: "game" does not
  // match "game.exe".
  for (const auto& entry : settings.never)
    if (equal_ignoring_ascii_case(file, ovist_protocol::text::trim_white_space(entry))) return Rejected{RejectReason::never_listed};
  if (installed::matching::is_helper_exe(file)) return Rejected{RejectReason::helper};
  return Candidate{*window.exe, window.pid};
}

FullscreenTracker::FullscreenTracker(std::shared_ptr<installed::SharedFullscreen> settings,
                                     std::shared_ptr<const Denylist> denylist, std::chrono::steady_clock::duration dwell)
    : settings_(std::move(settings)), denylist_(std::move(denylist)), dwell_(dwell) {}

bool FullscreenTracker::enabled() const { return settings_->get().enabled; }

// A missing window or a failed check discards the wait. With a dwell of 5 seconds, a program first
// seen at 10 is returned at 15, and a further sighting at 16 starts a new wait.
std::optional<Candidate> FullscreenTracker::observe(const std::optional<ForegroundWindow>& window,
                                                    std::chrono::steady_clock::time_point now) {
  const auto settings = settings_->get();
  if (!window) {
    pending_.reset();
    return std::nullopt;
  }
  auto verdict = check(*window, settings, *denylist_);
  auto* candidate = std::get_if<Candidate>(&verdict);
  if (!candidate) {
    pending_.reset();
    return std::nullopt;
  }
  // Both pid and path must match, so a restarted program or a reused pid begins again.
  const bool same = pending_ && pending_->pid == candidate->pid && pending_->exe == candidate->exe;
  const auto start = same ? first_seen_ : now;
  // A `now` before the first sighting counts as no time passed.
  const auto elapsed = std::max(now - start, std::chrono::steady_clock::duration::zero());
  if (elapsed >= dwell_) {
    pending_.reset();
    return std::move(*candidate);
  }
  pending_ = std::move(*candidate);
  first_seen_ = start;
  return std::nullopt;
}

// A name that starts with its only dot is kept whole, and "a.b.exe" gives "a.b".
std::string file_stem(std::string_view exe) {
  const auto name = games::file_name_of(exe);
  if (!name) return {};
  const auto dot = name->rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot);
  return ovist_protocol::text::lossy_utf8(stem);
}

// The product text is tried before the description. An empty or generic one is passed over:
// "Microsoft® Windows® Operating System" is cleaned and lower-cased into a listed name. The file
// stem is the last resort.
std::string program_display_name(const std::optional<std::string>& product, const std::optional<std::string>& description,
                                 std::string_view exe) {
  for (const auto* text : {&product, &description}) {
    if (!*text) continue;
    std::string name = cleaned(**text);
    if (name.empty()) continue;
    if (std::ranges::find(kGenericNames, games::lower_case(name)) != kGenericNames.end()) continue;
    return name;
  }
  return file_stem(exe);
}

// A run of other characters becomes one hyphen, written only when a letter or digit follows:
// prefix "exe" with "My Game (2)" gives "exe-my-game-2".
std::string text_map_chars(std::string_view prefix, std::string_view text) {
  std::string slug;
  bool gap = false;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The cut can fall right after a hyphen, so trailing hyphens are removed afterwards. The limit
  // leaves out the prefix.
  if (slug.size() > 60) slug.resize(60);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return std::string(prefix) + "-" + slug;
}

std::string fullscreen_game_id(std::string_view exe) { return text_map_chars("exe", file_stem(exe)); }

}  // namespace ovist_recorder::fullscreen
