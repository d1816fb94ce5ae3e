// The orchestrator's capture slot: idle, paused with a reason, blocked by a problem, or a
// running capture. The running capture's record grows with the capture orchestration; the
// status reads it through the members below.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/status/problem.h"
#include "protocol/status/recorder_state.h"
#include "recorder/media/backend.h"
#include "recorder/orchestrator/mute/mic_track.h"

namespace ovist_engine::index {
class SegmentIndex;
}  // namespace ovist_engine::index

namespace ovist_recorder::orchestrator {

// A running (or a stopped, still finishing) capture.
struct CaptureRecord {
  ovist_protocol::SessionId session_id;
  // A full session rather than the replay buffer.
  bool full_session = false;
  std::optional<ovist_protocol::games::GameRef> game;
  std::vector<ovist_protocol::status::Problem> problems;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::unique_ptr<media::CaptureControl> control;
  // The microphone tracks and the open mute range.
  mute::MuteState mute;
  // Closed ranges not stored yet (the library refused them): stored with the next ones.
  std::vector<ovist_protocol::library::MuteRange> unstored_mutes;
};

namespace capture_slot {
struct Idle {};
struct Paused {
  ovist_protocol::status::PauseReason reason;
};
struct Blocked {
  ovist_protocol::status::Problem problem;
};
struct Running {
  std::unique_ptr<CaptureRecord> record;
};
}  // namespace capture_slot

using CaptureSlot = std::variant<capture_slot::Idle, capture_slot::Paused, capture_slot::Blocked, capture_slot::Running>;

}  // namespace ovist_recorder::orchestrator
