// Which sound cue an event calls for, and the gates a cue passes before it plays.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/library/clip_origin.h"
#include "protocol/settings/sound_settings.h"

namespace ovist_protocol::settings {

// Every built-in pack holds one sound a cue, in this order.
enum class SoundCue {
  clip_saved,
  bookmark,
  session_started,
  session_stopped,
  buffer_paused,
  buffer_resumed,
  problem,
  export_done,
};

// "ClipSaved", "Bookmark", ...: the cue's name in log lines.
std::string_view cue_name(SoundCue cue);
// The group switch of `events` that governs `cue`.
bool cue_switch(const SoundEvents& events, SoundCue cue);

// What a recorder status tells the cue choice.
struct CueStatus {
  enum class State { waiting_for_game, buffering, recording, paused, blocked, storage_box };
  enum class PauseReason { user, problem, other };
  // One listed problem: its kind ("diskFull") and its whole value as a comparable text.
  struct Problem {
    std::string kind;
    std::string value;
    bool operator==(const Problem&) const = default;
  };

  State state = State::waiting_for_game;
  // The session being recorded, while `recording`.
  std::optional<SessionId> session;
  // Why the recorder is paused, while `paused`.
  PauseReason pause_reason = PauseReason::other;
  // While blocked or paused by a problem: that problem as a comparable text.
  std::string problem_state;
  std::vector<Problem> problems;

  bool in_problem_state() const {
    return state == State::blocked || (state == State::paused && pause_reason == PauseReason::problem);
  }
};

// Works out the cues of each event against what it saw before, whatever the settings say.
class CueChooser {
 public:
  // The first status only sets the baseline.
  std::vector<SoundCue> on_status(const CueStatus& status);
  // `hotkey`, `quickCut` and `auto` clips call for ClipSaved, timeline cuts for nothing; the cue
  // comes once the clip is saved, with its first update that shows it ready, for it is told
  // ready only once its record is on the disk. One that fails or goes first gives none.
  void on_clip_created(const ClipId& clip, const library::ClipOrigin& origin);
  std::optional<SoundCue> on_clip_updated(const ClipId& clip, bool ready, bool failed);
  void on_clips_deleted(const std::vector<ClipId>& clips);
  // A bookmark the user set.
  std::optional<SoundCue> on_game_event(const games::GameEventKind& kind, games::GameEventSource source);
  // A finished export or export sequence, once a job.
  std::optional<SoundCue> on_job_updated(const JobId& job, bool is_export, bool done);

 private:
  std::optional<CueStatus> last_status_;
  std::set<JobId> exports_done_;
  std::set<ClipId> saving_;  // created, calling for ClipSaved, not yet ready
};

// Lets a cue through when cues are on, its group is wanted, and it is not the cue that last
// passed less than 300 ms before.
class CueGate {
 public:
  bool admit(SoundCue cue, const SoundSettings& settings, std::int64_t now_ms);

 private:
  std::optional<SoundCue> last_;
  std::int64_t last_at_ms_ = 0;
};

}  // namespace ovist_protocol::settings
