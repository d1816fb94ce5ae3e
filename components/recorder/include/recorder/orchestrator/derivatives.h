// Derivative scheduling: one derivative job at a time, clip derivatives before session
// derivatives, each queue in arrival order; a run's result is accepted only by its ticket.
// Orchestrator task only; the jobs themselves run as tasks on the media backend.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/library/clip.h"
#include "recorder/media/backend.h"
#include "recorder/orchestrator/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::derivatives {

// What a session's new derivative output asks of the upload queue.
struct FollowUps {
  struct StripSealed {
    ovist_protocol::SessionId session_id;
    ovist_protocol::SegmentSeq seq;
  };
  struct PeaksGrew {
    ovist_protocol::SessionId session_id;
    ovist_protocol::MediaTime until;
  };
};
using DerivativeFollowUp = std::variant<std::monostate, FollowUps::StripSealed, FollowUps::PeaksGrew>;

// "session {id}" or "clip {id}", for log lines.
std::string owner_text(const ovist_protocol::jobs::DerivativeOwner& owner);
// "filmstrip", "peaks", "storyboard", "poster".
std::string_view kind_name(ovist_protocol::jobs::DerivativeKind kind);

// Starts the next queued job when none runs; skips clip jobs whose file has gone.
void start_derivative(Orchestrator& state);

// Queues the clip's three derivatives from `file` (strip filmstrip, storyboard, peaks) and
// kicks the queue; none without a derivative folder two levels above the file.
void start_clip_derivatives(Orchestrator& state, const ovist_protocol::library::Clip& clip,
                            const std::filesystem::path& file);

// The clip's file moved: its queued and running work is dropped and made again from `file`.
void after_clip_change(Orchestrator& state, const ovist_protocol::library::Clip& clip,
                       const std::filesystem::path& file);

// Removes the owner's queued jobs and aborts its running one; whether it had any.
bool forget_owner(Orchestrator& state, const ovist_protocol::jobs::DerivativeOwner& owner);

// Records a successful output of the running run and publishes `derivativesUpdated`.
DerivativeFollowUp apply_outcome(Orchestrator& state, const ovist_protocol::jobs::DerivativeOwner& owner,
                                 ovist_protocol::jobs::DerivativeKind kind, const media::DerivativeOutput& output);

// The first queued job of `owner` (clip queue first); the running one is not looked at.
const DerivativeJob* find_by_key(const DerivativeQueues& queues, const ovist_protocol::jobs::DerivativeOwner& owner);

// Runs one job on the backend and sends its outcome with `ticket` to the orchestrator.
ovist_runtime::Task<void> run_task(DerivativeJob job, std::shared_ptr<media::MediaBackend> backend,
                                   ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox, std::uint64_t ticket,
                                   ovist_protocol::jobs::DerivativeKind kind);

// The derivative folder of a clip whose file is `file`: the library root two levels above the
// file, then derivatives/clips/{clip id}; none when the file has no such ancestors.
std::optional<std::filesystem::path> clip_folder(const std::filesystem::path& file, const ovist_protocol::ClipId& clip);

}  // namespace ovist_recorder::orchestrator::derivatives
