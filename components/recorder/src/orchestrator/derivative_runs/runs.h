// Derivative orchestration: which derivatives are made and when (every sealed segment, the
// segments a recording takes over from its buffer, the poster of a session, every finished
// clip), one derivative job at a time with clip work before session work, each outcome turned
// into `derivativesUpdated` and upload bookkeeping, and the removal of an owner's derivatives.
// Orchestrator task only; the jobs themselves run as tasks on the media backend.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/library/clip.h"
#include "protocol/library/segment.h"
#include "recorder/derivatives/specs.h"
#include "recorder/inbox/message.h"
#include "recorder/media/backend.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::derivative_runs {

using SegmentDerivativeMode = derivatives::SegmentDerivativeMode;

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

// The owner's and the kind's diagnostic forms, for log lines: `Clip { clip_id: ClipId(…) }`,
// `Filmstrip`.
std::string owner_text(const ovist_protocol::jobs::DerivativeOwner& owner);
std::string kind_name(ovist_protocol::jobs::DerivativeKind kind);

// Starts the next queued job when none runs and no cut is in the `jobs` table (the end of the
// last cut starts it again); skips clip jobs whose file has gone.
void start_derivative(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state);

// Queues the clip's three derivatives from `file` (strip filmstrip, storyboard, peaks) and
// kicks the queue; none without a derivative folder two levels above the file.
void start_clip_derivatives(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                            const ovist_protocol::library::Clip& clip, const std::filesystem::path& file);

// The clip's file moved: its queued and running work is dropped and made again from `file`.
void after_clip_change(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                       const ovist_protocol::library::Clip& clip, const std::filesystem::path& file);

// Removes the owner's queued jobs and drops its running one (asked to stop, its outcome ignored,
// the next run waiting for its end); whether it had any.
bool forget_owner(DerivativeState& derivative_state, const ovist_protocol::jobs::DerivativeOwner& owner);

// Hands `folder` to the blocking pool to be deleted (`removals::remove_folder_later`), once the
// dropped run that writes into it, if one does, has ended. Forget the owner's work first.
void remove_folder_once_unwritten(OrchestratorServices& services, DerivativeState& derivative_state,
                                  TransferState& transfer_state, std::filesystem::path folder,
                                  std::function<void(const std::string&)> on_failure);

// The dropped run of `ticket` has ended: the removals that waited for it are handed over and the
// next job starts. False when `ticket` is no dropped run's.
bool dropped_run_ended(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                       TransferState& transfer_state, std::uint64_t ticket);

// Purges the owner's derivatives: its queued and running work goes (a late outcome of the
// dropped run is ignored), the next job starts, a session leaves the strip cache and the poster
// set, and `folder`, when given, is handed to the blocking pool to be deleted with everything in
// it once the dropped run has ended (counted in the removals under way from then; a failure is
// logged there). Resolve the folder
// (`derivatives::folder_for`) before the owner's row or footage goes.
void remove(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
            TransferState& transfer_state, ovist_protocol::jobs::DerivativeOwner owner,
            std::optional<std::filesystem::path> folder);

// The session's derivative folder through the library; none (logged) for a session without a
// folder or on a library failure.
ovist_runtime::Task<std::optional<std::filesystem::path>> session_folder(OrchestratorServices& services,
                                                                         ovist_protocol::SessionId session);

// A capture sealed `segment`: queues the mode's specs, and the session's automatic poster once a
// segment starts 10 s or more after the first kept one (not for a buffer), then kicks the queue.
ovist_runtime::Task<void> segment_sealed(OrchestratorServices& services, ClipJobState& clip_jobs,
                                         DerivativeState& derivative_state,
                                         std::shared_ptr<ovist_engine::index::SegmentIndex> index,
                                         ovist_protocol::library::SegmentInfo segment, SegmentDerivativeMode mode);

// Segments left a replay buffer: their storyboard strips go from disk and from the strip cache.
ovist_runtime::Task<void> segments_evicted(OrchestratorServices& services, ovist_protocol::SessionId session,
                                           std::vector<ovist_protocol::SegmentSeq> evicted);

// A recording took over its buffer: every sealed segment of the index gets the adopted specs
// and the poster rule, then the queue is kicked.
ovist_runtime::Task<void> adopt_buffer(OrchestratorServices& services, ClipJobState& clip_jobs,
                                       DerivativeState& derivative_state,
                                       std::shared_ptr<ovist_engine::index::SegmentIndex> index);

// The session of a stopped capture has been ended: a full session (`full_index`) without a
// poster request or poster.jpg gets one for its middle segment; then its uploads are settled.
ovist_runtime::Task<void> session_ended(Orchestrator& state, ovist_protocol::SessionId session,
                                        std::shared_ptr<ovist_engine::index::SegmentIndex> full_index);

// Marks the session's derivative uploads settled once it is no longer captured and no
// derivative work of it is queued or running.
ovist_runtime::Task<void> settle_uploads(OrchestratorServices& services, CaptureState& capture_state,
                                         DerivativeState& derivative_state, ovist_protocol::SessionId session);

// Records a successful output of the running run and publishes `derivativesUpdated`.
DerivativeFollowUp apply_outcome(OrchestratorServices& services, const ovist_protocol::jobs::DerivativeOwner& owner,
                                 ovist_protocol::jobs::DerivativeKind kind, const media::DerivativeOutput& output);

// A finished run: ignored unless it is the running one's; logged, announced and queued for
// upload, then the next job starts and a session's uploads are settled.
ovist_runtime::Task<void> on_finished(Orchestrator& state, messages::DerivativeDone done);

// Whether a job of `owner` is queued or running.
bool has_work(const DerivativeQueues& queues, const ovist_protocol::jobs::DerivativeOwner& owner);

// The first queued job of `owner` (clip queue first); the running one is not looked at.
const DerivativeJob* find_by_key(const DerivativeQueues& queues, const ovist_protocol::jobs::DerivativeOwner& owner);

// The backend request of a job, with its work order.
media::JobRequest job_request(const DerivativeJob& job);

// Runs one job on the backend, its files through `files`, stopped early by `cancel`, and sends its
// outcome with `ticket` to the orchestrator.
ovist_runtime::Task<void> run_task(DerivativeJob job, std::shared_ptr<media::MediaBackend> backend,
                                   std::shared_ptr<ovist_runtime::files::FileOps> files,
                                   ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox, std::uint64_t ticket,
                                   ovist_protocol::jobs::DerivativeKind kind,
                                   std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace ovist_recorder::orchestrator::derivative_runs
