// "Clip any fullscreen game": the foreground window as the probe sees it, the rule that judges
// one observation, the tracker that makes a candidate wait out the dwell time, and the name and
// id of a program taken this way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/settings/fullscreen_games.h"
#include "recorder/games/denylist.h"
#include "recorder/installed/fullscreen_setting.h"

namespace ovist_recorder::fullscreen {

// Screen coordinates in physical pixels; right and bottom exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

enum class WindowState { shown, minimised, hidden, cloaked, desktop };

struct ForegroundWindow {
  std::optional<std::filesystem::path> exe;  // none when the process's image cannot be read
  Rect client;
  Rect monitor;  // the whole monitor the window lies on
  std::uint32_t pid = 0;
  WindowState state = WindowState::shown;
  bool operator==(const ForegroundWindow&) const = default;
};

enum class RejectReason { disabled, no_executable, denied, never_listed, helper };

struct NotFullscreen {
  bool operator==(const NotFullscreen&) const = default;
};
struct Rejected {
  RejectReason reason;
  bool operator==(const Rejected&) const = default;
};
struct Candidate {
  std::filesystem::path exe;
  std::uint32_t pid = 0;
  bool operator==(const Candidate&) const = default;
};
using FullscreenCheck = std::variant<NotFullscreen, Rejected, Candidate>;

// Describes the foreground window; one implementation a desktop, a twin for tests.
class ForegroundProbe {
 public:
  virtual ~ForegroundProbe() = default;
  virtual std::optional<ForegroundWindow> foreground() = 0;
};

// The rule: shown, covering its monitor within 1 pixel on each side, then the exclusions in the
// order of RejectReason; a helper is what the installed-games scan takes for one (an installer,
// a crash reporter, an updater, ...).
FullscreenCheck check(const ForegroundWindow& window, const ovist_protocol::settings::FullscreenGames& settings,
                      const Denylist& denylist);

inline constexpr std::chrono::seconds kDwell{5};

// Times one candidate at a time; owned by the games scan, one thread at a time.
class FullscreenTracker {
 public:
  FullscreenTracker(std::shared_ptr<installed::SharedFullscreen> settings, std::shared_ptr<const Denylist> denylist,
                    std::chrono::steady_clock::duration dwell = kDwell);

  bool enabled() const;
  // The candidate once it has stayed the dwell time (the count then starts afresh); any other
  // observation restarts the count.
  std::optional<Candidate> observe(const std::optional<ForegroundWindow>& window, std::chrono::steady_clock::time_point now);
  // Forgets the candidate being timed.
  void clear_pending() { pending_.reset(); }
  const std::optional<Candidate>& pending() const { return pending_; }

 private:
  std::shared_ptr<installed::SharedFullscreen> settings_;
  std::shared_ptr<const Denylist> denylist_;
  std::chrono::steady_clock::duration dwell_;
  std::optional<Candidate> pending_;
  std::chrono::steady_clock::time_point first_seen_{};
};

// The first usable version string (product name, then file description), with ©, ® and ™
// removed, trimmed, and not a generic engine name; else the file stem.
std::string program_display_name(const std::optional<std::string>& product, const std::optional<std::string>& description,
                                 std::string_view exe);

// "exe-" and the slug of the file stem: ASCII letters lower-cased, digits kept, every other run
// one hyphen (never leading), at most 60 characters, no trailing hyphen.
std::string fullscreen_game_id(std::string_view exe);

// The launcher id rule: prefix, hyphen, slug of `text`.
std::string text_map_chars(std::string_view prefix, std::string_view text);

// The file name without its last extension; empty without a file name.
std::string file_stem(std::string_view exe);

}  // namespace ovist_recorder::fullscreen
