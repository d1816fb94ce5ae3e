// What travels on the orchestrator's request channel: client commands with their reply slot,
// and the results that the orchestrator's background work sends back. Built by the handle and
// by the tasks the orchestrator spawns; consumed by the run loop and the message handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <variant>

#include "events/engine/output.h"
#include "protocol/api/command.h"
#include "protocol/api/command_error.h"
#include "protocol/api/response_body.h"
#include "protocol/catalog/catalog_feed.h"
#include "recorder/inbox/hotkey_command.h"
#include "protocol/id.h"
#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/games/corvane_round.h"
#include "protocol/games/leaderboard_rank.h"
#include "protocol/quantities.h"
#include "protocol/status/diagnostics_report.h"
#include "recorder/media/backend.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::orchestrator {

namespace game_events {
struct LateStart;
}  // namespace game_events

// What answers a command.
using DispatchReply = std::expected<ovist_protocol::api::ResponseBody, ovist_protocol::api::CommandError>;

// The requester's side keeps the receiver; the message carries the sender. A slot dropped
// unanswered tells the requester that no answer will come.
using ReplySlot = ovist_runtime::oneshot::Sender<DispatchReply>;
using PendingReply = ovist_runtime::oneshot::Receiver<DispatchReply>;

// A completion signal: a slot that carries no value.
using DoneSignal = ovist_runtime::oneshot::Sender<std::monostate>;
using DoneReceiver = ovist_runtime::oneshot::Receiver<std::monostate>;

// What a clip job hands back when it ends: its outcome and, for a cut, the checksum of the
// output file.
struct JobCompletion {
  ovist_protocol::JobId job_id;
  media::MediaResult<media::JobOutput> outcome;
  std::optional<std::string> checksum;
  // Why the checksum could not be made, when the job itself succeeded.
  std::optional<std::string> checksum_error;
};

namespace messages {

struct Request {
  // Boxed so that the message stays small.
  std::unique_ptr<ovist_protocol::api::Command> command;
  ReplySlot reply;
};

// One report of a capture's event stream, forwarded in order.
struct CaptureEvent {
  ovist_protocol::SessionId session_id;
  media::CaptureEvent event;
};

// How a capture's session ended: when, how far its sealed media reaches, and its statistics.
struct SessionEnd {
  ovist_protocol::UnixMillis ended_at{};
  ovist_protocol::MediaTime sealed_until{};
  std::optional<ovist_protocol::status::SessionStats> stats;
};

// The capture's event stream ended; its pipeline has finished.
struct CaptureEnded {
  ovist_protocol::SessionId session_id;
  std::optional<SessionEnd> end;
};

// The backend's start of a capture ended (`ticket` names the start): the capture runs, or why
// it does not.
struct CaptureStarted {
  std::uint64_t ticket = 0;
  media::MediaResult<media::StartedCapture> started;
  // When the backend's start returned.
  std::chrono::steady_clock::time_point began;
  // The folder made for the session, removed when the capture does not run.
  std::filesystem::path session_dir;
  // The screen cast grant sent, and the one the portal's Start gave back (empty: the one sent was
  // refused); none: the grant sent still holds.
  std::string grant_sent;
  std::optional<std::string> grant;
};

// The session's event engine task ended (its last message).
struct EngineEnded {
  ovist_protocol::SessionId session_id;
};

// A capture's event sources, started after the capture itself (game_events/start.h).
struct SourcesStarted {
  std::shared_ptr<game_events::LateStart> start;
};

// One output of a session's event engine, in the engine's order.
struct EngineOutput {
  ovist_protocol::SessionId session_id;
  ovist_events::engine::EngineOutput output;
};

// The player's rank in a finished match; `match_start` identifies the match in its session.
struct MatchRank {
  ovist_protocol::games::LeaderboardRank rank;
  ovist_protocol::SessionId session_id;
  ovist_protocol::MediaTime match_start{};
};

// The rounds that the Corvane service reported for a finished match, with display names, and
// the moment of the lookup's start on the wall clock and the session's media clock.
struct RoundsFound {
  ovist_protocol::SessionId session_id;
  ovist_protocol::MediaTime match_start{};
  std::vector<ovist_protocol::games::CorvaneRound> rounds;
  std::int64_t anchor_ms = 0;
  ovist_protocol::MediaTime anchor_media{};
};
struct JobProgress {
  ovist_protocol::JobId job_id;
  float progress = 0;
};

struct JobDone {
  JobCompletion completion;
};

struct DerivativeDone {
  media::MediaResult<media::JobOutput> outcome;
  // The run this result belongs to; only the running one's is accepted.
  std::uint64_t ticket = 0;
  ovist_protocol::jobs::DerivativeOwner owner;
  ovist_protocol::jobs::DerivativeKind kind = ovist_protocol::jobs::DerivativeKind::filmstrip;
};

// Whether a derivative of `owner` waits or runs.
struct DerivativesPending {
  ovist_protocol::jobs::DerivativeOwner owner;
  ovist_runtime::oneshot::Sender<bool> reply;
};

// Runs a hotkey action as if its hotkey had been pressed, then signals `done`.
struct RunHotkeyAction {
  capture::HotkeyCommand command;
  DoneSignal done;
};

// Where a moved session's copy now stands: its new folder, and its new derivative folder when
// one was copied.
struct MovedSessionPaths {
  std::filesystem::path session_dir;
  std::optional<std::filesystem::path> derivatives_dir;
};

// A session move task's end: the copy in place, or the text of the step that failed.
struct SessionMoved {
  ovist_protocol::SessionId session_id;
  ovist_protocol::VolumeId volume_id;
  std::expected<MovedSessionPaths, std::string> result;
  // A failed move: whether what it made is gone with the removal on the disk, so its stored move
  // may be forgotten; else the next start settles it.
  bool cleared = true;
};

// One page of the account's catalog feed to apply; answered once it is applied (or with the
// first failure).
struct ApplyFeed {
  std::vector<ovist_protocol::catalog::FeedChange> changes;
  ovist_runtime::oneshot::Sender<std::expected<void, ovist_protocol::api::CommandError>> reply;
};

// What the upload worker reports: the cloud holds more segments of a session (keep its footage
// from `keep_from`, or from `fallback_from` when nothing is pending; `session_changed` when its
// upload state shows differently), it has taken a session's end, or a clip's video is in the
// cloud (its placement is stored already).
struct UploadNotice {
  struct SegmentsAcked {
    ovist_protocol::SessionId session_id;
    std::optional<ovist_protocol::MediaTime> keep_from;
    ovist_protocol::MediaTime fallback_from{};
    bool session_changed = false;
  };
  struct SessionUploaded {
    ovist_protocol::SessionId session_id;
  };
  struct ClipUploaded {
    ovist_protocol::ClipId clip_id;
    ovist_protocol::Bytes bytes{};
    std::string sha256;
  };
  std::variant<SegmentsAcked, SessionUploaded, ClipUploaded> value;
};

// The video bytes a transfer task has written so far; offered without waiting, dropped when the
// channel is full.
struct TransferProgress {
  ovist_protocol::TransferId transfer_id;
  std::uint64_t bytes_done = 0;
};

// A transfer task or peer leg ended; sent once, waiting for room.
struct TransferDone {
  ovist_protocol::TransferId transfer_id;
  transfers::TransferOutcome outcome;
};

// Stop: drain the work in flight, then signal `done`.
struct Shutdown {
  DoneSignal done;
};

// Signals `done` once every message sent before it has been handled: a command answered
// elsewhere that must see what earlier commands changed waits for it.
struct Turn {
  DoneSignal done;
};

}  // namespace messages

// One message; the kinds not listed here come with the families that send them.
struct OrchestratorMessage {
  std::variant<messages::Request, messages::EngineEnded, messages::JobProgress, messages::JobDone,
               messages::DerivativeDone, messages::DerivativesPending, messages::RunHotkeyAction,
               messages::Shutdown, messages::CaptureEvent, messages::CaptureStarted, messages::CaptureEnded,
               messages::EngineOutput, messages::SourcesStarted,
               messages::MatchRank, messages::SessionMoved, messages::RoundsFound, messages::ApplyFeed,
               messages::UploadNotice, messages::TransferProgress, messages::TransferDone, messages::Turn>
      value;
};

// Capacity of the request channel.
inline constexpr std::size_t kRequestCapacity = 1024;

}  // namespace ovist_recorder::orchestrator
