// The orchestrator's capture slot: idle, paused with a reason, blocked by a problem, a capture
// whose start is under way, or a running capture. The running capture's record grows with the
// capture orchestration; the status reads it through the members below.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/index.h"
#include "protocol/library/mute_range.h"
#include "protocol/quantities.h"
#include "recorder/session_stats/summarize.h"

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/status/problem.h"
#include "protocol/status/recorder_state.h"
#include "recorder/media/backend.h"
#include "runtime/oneshot.h"
#include "orchestrator/capture/pending_start.h"
#include "orchestrator/mute/mic_track.h"

namespace ovist_recorder::orchestrator::capture {

// The live edge of a running capture: the media time it has reached, which only rises. Shared
// with whoever follows the capture; any thread.
class LiveEdge {
 public:
  // Stores `edge` when it is beyond the stored one; whether it did.
  bool raise(ovist_protocol::MediaTime edge);
  ovist_protocol::MediaTime edge() const;

 private:
  mutable std::mutex m_;
  ovist_protocol::MediaTime edge_{0};  // m_
};

using CaptureTiming = session_stats::CaptureTiming;

// One audio track of a capture, and whether it follows the microphone mute.
struct CaptureTrack {
  std::string id;
  bool follows_mic = false;
};

// A running (or a stopped, still finishing) capture.
struct CaptureRecord {
  ovist_protocol::SessionId session_id;
  // A full session rather than the replay buffer.
  bool full_session = false;
  std::optional<ovist_protocol::games::GameRef> game;
  std::vector<ovist_protocol::status::Problem> problems;
  // Stops the session's event engine when sent or dropped; none without an engine.
  std::optional<ovist_runtime::oneshot::Sender<std::monostate>> engine_stop;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::unique_ptr<media::CaptureControl> control;
  // Started by automatic recording rather than by a request.
  bool automatic = false;
  std::shared_ptr<LiveEdge> live = std::make_shared<LiveEdge>();
  CaptureTiming timing;
  std::vector<CaptureTrack> tracks;
  // Keeps the capture's evicted segment files while the cloud does not hold them yet.
  std::optional<ovist_engine::index::SegmentLease> pin;
  // The microphone tracks and the open mute range.
  mute::MuteState mute;
  // Closed ranges not stored yet (the library refused them): stored with the next ones.
  std::vector<ovist_protocol::library::MuteRange> unstored_mutes;
};

namespace slots {
struct Idle {};
struct Paused {
  ovist_protocol::status::PauseReason reason;
};
struct Blocked {
  ovist_protocol::status::Problem problem;
};
struct Starting {
  std::unique_ptr<PendingStart> start;
};
struct Running {
  std::unique_ptr<CaptureRecord> record;
};
}  // namespace slots

using CaptureSlot = std::variant<slots::Idle, slots::Paused, slots::Blocked, slots::Starting, slots::Running>;

// A capture that ended by itself (lost, failed or stopped unexpectedly): its session and index
// and when it ended, so that a replay saved soon after still cuts what it recorded.
struct EndedCapture {
  ovist_protocol::SessionId session_id;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::chrono::steady_clock::time_point ended_at;
};

}  // namespace ovist_recorder::orchestrator::capture
