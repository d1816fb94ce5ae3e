// Export, export sequence and session download job creation.
#include "orchestrator/clips/export_creation.h"

#include <fmt/format.h>

#include <system_error>

#include "engine/index.h"
#include "recorder/cloud/handle.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "orchestrator/clips/download_folders.h"
#include "orchestrator/clips/job_creation.h"
#include "orchestrator/clips/job_task.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/clips/session_download.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/copy_local.h"
#include "orchestrator/transfers/file_gate.h"
#include "orchestrator/volume_upkeep/record_volume.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Each folder made has its name on the disk before anything is written in it, so that an export
// told done keeps its folder through a power cut.
std::expected<std::filesystem::path, CommandError> make_folder(ovist_runtime::files::FileOps& ops,
                                                               std::filesystem::path folder, mode_t mode) {
  // The folder comes back as the result, so callers build the output path from the very path that
  // was made. A failure reaches them as an internal error that names the folder.
  if (auto made = transfers::make_folder(ops, folder, mode); !made)
    return std::unexpected(CommandError::internal(fmt::format("cannot create {}: {}", folder.string(), made.error())));
  return folder;
}

// The record volume is looked up on each call, so the answer can differ between two calls. A job
// therefore asks once and builds all its paths from that one answer.
std::filesystem::path exports_folder(const OrchestratorServices& services, const SettingsState& settings_state,
                                     const VolumeState& volume_state) {
  return volume_upkeep::record_volume_root(services, settings_state, volume_state) / "exports";
}

// Stores and announces the job; the caller starts it.
ovist_runtime::Task<std::expected<void, CommandError>> store(OrchestratorServices& services, const jobs::Job& job) {
  // The insert comes before the event: listeners hear of a job only once the library holds it, and
  // a failed insert announces nothing.
  auto inserted = co_await library::jobs::insert_job(services.library, job);
  if (!inserted) co_return std::unexpected(commands::errors::from_library(inserted.error()));
  publish_event(services, DaemonEvent(DaemonEventKinds::JobUpdated{job}));
  co_return std::expected<void, CommandError>{};
}

// Fills the fields that both media exports share; what only one of them needs, such as `inputs`
// and `duration`, is set by the caller afterwards. The output also stands inside `work`, and both
// must name the same path.
media::JobRequest request_of(const jobs::Job& job, std::filesystem::path output, media::MediaJob work) {
  media::JobRequest r;
  r.job_id = job.id;
  r.spec = job.spec;
  r.output = std::move(output);
  r.job = std::move(work);
  return r;
}

// What the pieces of a sequence resolve to, in the order of the spec. Only session pieces add a
// lease, so the two vectors don't line up by index: clip, session, clip gives three pieces and one
// lease.
struct ResolvedPieces {
  std::vector<media::ResolvedPiece> pieces;
  std::vector<ovist_engine::index::SegmentLease> leases;
};

// Appends to `out` only after every check has passed, so a refused piece adds nothing. The piece
// is taken by value because its audio is moved from and it must outlive the awaits.
ovist_runtime::Task<std::expected<void, CommandError>> resolve_session_piece(OrchestratorServices& services,
                                                                             CaptureState& capture_state,
                                                                             jobs::ExportPieceKinds::Session piece,
                                                                             ResolvedPieces& out) {
  auto window = co_await session_segments(services, capture_state, piece.session_id);
  if (!window) co_return std::unexpected(std::move(window.error()));
  // From here on the checked range is used, not the one in the piece: the mixes, the lease and the
  // resolved piece must all speak of the same stretch of footage.
  auto checked = check_range_in_session(piece.range, *window);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto index = co_await open_segment_store(services, capture_state, piece.session_id);
  if (!index) co_return std::unexpected(std::move(index.error()));
  auto mixes =
      co_await mute::session_export_mixes(services, capture_state, piece.session_id, *checked, std::move(piece.audio));
  if (!mixes) co_return std::unexpected(std::move(mixes.error()));
  // The lease covers the checked range and travels in `out` until the job takes it over. It is
  // pushed together with the piece, with no await between them.
  out.leases.push_back((*index)->lease(checked->start, checked->end));
  out.pieces.push_back(media::ResolvedPiece{media::ResolvedPiece::Session{
      *index, checked->start, checked->end, std::move(mixes->second), std::move(mixes->first)}});
  co_return std::expected<void, CommandError>{};
}

// Resolves a piece cut from a finished clip file. It reads that file and not the session's
// segments, so it adds no lease.
ovist_runtime::Task<std::expected<void, CommandError>> resolve_clip_piece(OrchestratorServices& services,
                                                                          jobs::ExportPieceKinds::Clip piece,
                                                                          ResolvedPieces& out) {
  auto row = co_await library::clips::get_clip(services.library, piece.clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row)
    co_return std::unexpected(CommandError::not_found(fmt::format("clip {} does not exist", piece.clip_id.to_string())));
  const auto& clip = (*row)->clip;
  // Both are needed: the row must name a file, and the clip's state must be ready.
  if (!(*row)->file || !clip.state.is<pl::ClipReady>())
    co_return std::unexpected(
        CommandError::conflict(fmt::format("clip {} has no finished file on this PC", piece.clip_id.to_string())));
  // Piece ranges count from the clip's own start, not from the session's. A clip at
  // 5000000..12000000 µs lasts 7000000 µs, so a piece may span 0..7000000.
  const auto duration = clip.range.end.value - clip.range.start.value;
  // An end equal to the duration passes, while an empty or reversed range is refused. A piece
  // without a range skips the check and is handed on without one.
  if (piece.range && (piece.range->start.value < 0 || piece.range->end.value > duration ||
                      piece.range->start.value >= piece.range->end.value))
    co_return std::unexpected(CommandError::bad_request(
        fmt::format("range {}..{} µs is outside clip {} (0..{} µs); use a session piece", piece.range->start.value,
                    piece.range->end.value, piece.clip_id.to_string(), duration)));
  auto mixes = co_await mute::export_mixes(services, clip.id, clip.range, std::move(piece.audio));
  if (!mixes) co_return std::unexpected(std::move(mixes.error()));
  out.pieces.push_back(media::ResolvedPiece{media::ResolvedPiece::File{
      *(*row)->file, clip.id, piece.range, std::move(mixes->second), std::move(mixes->first)}});
  co_return std::expected<void, CommandError>{};
}

}  // namespace

// Goes from refusals that cost nothing to steps that leave traces: clip, ranges and mixes are
// checked first, then the folder is made, then the job is stored, and only then is the work
// started.
ovist_runtime::Task<JobAnswer> create_export(Orchestrator& state, jobs::JobSpecKinds::Export spec) {
  auto row = co_await library::clips::get_clip(state.library, spec.clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row)
    co_return std::unexpected(CommandError::not_found(fmt::format("clip {} does not exist", spec.clip_id.to_string())));
  const auto clip = (*row)->clip;
  if (!(*row)->file || !clip.state.is<pl::ClipReady>())
    co_return std::unexpected(CommandError::conflict("the clip has no finished file yet"));
  const auto source = *(*row)->file;
  const auto duration = clip.range.end.value - clip.range.start.value;
  // Every range is checked before anything is made, and one bad range refuses the whole export.
  // For a clip of 7000000 µs, 0..7000000 passes and 3000000..3000000 doesn't. An empty list
  // passes.
  for (const auto& r : spec.ranges) {
    if (r.start.value < 0 || r.end.value > duration || r.start.value >= r.end.value)
      co_return std::unexpected(CommandError::bad_request(fmt::format(
          "export range {}..{} µs is outside the clip (0..{} µs)", r.start.value, r.end.value, duration)));
  }
  // A copy is given away because `spec` must stay whole: the stored job gets its own copy below,
  // and the media work takes the original after that.
  auto given = spec.audio;
  auto mixes = co_await mute::export_mixes(state, clip.id, clip.range, std::move(given));
  if (!mixes) co_return std::unexpected(std::move(mixes.error()));
  auto job = new_job(jobs::JobSpec(spec));
  auto folder = make_folder(*state.files, exports_folder(state, state, state), ovist_runtime::files::kSharedFolderMode);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto stored = co_await store(state, job);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The name carries no extension. `names_export` rebuilds this same "{clip}-{job}" text to
  // recognise a leftover file, so the two must change together.
  auto output = *folder / fmt::format("{}-{}", clip.id.to_string(), job.id.to_string());
  media::MediaJobs::MakeExport work{source, output, std::move(spec), std::move(mixes->second), std::move(mixes->first)};
  auto request = request_of(job, output, media::MediaJob(std::move(work)));
  request.inputs = {source};
  request.duration = ovist_protocol::MediaTime{duration};
  // The empty last argument is the leases: this export reads a finished clip file, so it holds no
  // session segments.
  spawn_job(state, state, job, std::move(request), ClipJobKind::export_, JobTarget(clip.id), {});
  co_return job;
}

ovist_runtime::Task<JobAnswer> create_export_sequence(Orchestrator& state, jobs::JobSpecKinds::ExportSequence spec) {
  if (spec.pieces.empty()) co_return std::unexpected(CommandError::bad_request("an export needs at least one piece"));
  // A failure drops what was resolved so far, its leases with it.
  ResolvedPieces resolved;
  // Pieces are resolved one after another, which keeps the order of the spec in `resolved`. The
  // first refusal ends the loop, and no job has been stored by then.
  for (const auto& piece : spec.pieces) {
    std::expected<void, CommandError> step;
    if (const auto* session = piece.get<jobs::ExportPieceKinds::Session>()) {
      auto one = *session;
      step = co_await resolve_session_piece(state, state, std::move(one), resolved);
    } else {
      // A piece that isn't a session is taken to be a clip without a further test, so a new kind
      // of piece needs its own branch before this one.
      auto one = *piece.get<jobs::ExportPieceKinds::Clip>();
      step = co_await resolve_clip_piece(state, std::move(one), resolved);
    }
    if (!step) co_return std::unexpected(std::move(step.error()));
  }
  auto job = new_job(jobs::JobSpec(spec));
  auto folder = make_folder(*state.files, exports_folder(state, state, state), ovist_runtime::files::kSharedFolderMode);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  auto stored = co_await store(state, job);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // A sequence may draw on several clips and sessions, so its name holds the job alone.
  // `export_job_named_by` and `names_export` both rely on the "sequence-" prefix.
  auto output = *folder / fmt::format("sequence-{}", job.id.to_string());
  media::MediaJobs::MakeExportSequence work{std::move(resolved.pieces), output, spec.preset};
  auto request = request_of(job, output, media::MediaJob(std::move(work)));
  // No single clip or session is the target of a sequence, hence `nullopt`. The leases move into
  // the job here and so outlast this call.
  spawn_job(state, state, job, std::move(request), ClipJobKind::export_, std::nullopt, std::move(resolved.leases));
  co_return job;
}

// Unlike the other two, this job doesn't go through `spawn_job`: it starts its own fetching task
// and builds the entry in `state.jobs` by hand.
ovist_runtime::Task<JobAnswer> create_session_download(Orchestrator& state, jobs::JobSpecKinds::SaveSession spec) {
  auto link = state.cloud_link ? cloud::cloud_client(*state.cloud_link) : std::nullopt;
  if (!link) co_return std::unexpected(CommandError::conflict("this PC is not linked to Halvane Cloud"));
  // Read before `spec` is moved into the job on the next line; the download and the job's target
  // both need it afterwards.
  const auto session = spec.session_id;
  auto job = new_job(jobs::JobSpec(std::move(spec)));
  // Kept for the whole call, so that the working folder and the final output share one exports
  // folder even if the record volume changes during the awaits below.
  const auto exports = exports_folder(state, state, state);
  // The export lands in the exports folder; the footage it is cut from stays this user's.
  if (auto shared = make_folder(*state.files, exports, ovist_runtime::files::kSharedFolderMode); !shared)
    co_return std::unexpected(std::move(shared.error()));
  // Stored, synced, before its working folder is made: whatever a stop leaves of the folder is
  // named by a stored job, and the next start removes it.
  auto stored = co_await store(state, job);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto working = make_folder(*state.files, download_folder(exports, job.id), ovist_runtime::files::kFootageFolderMode);
  // The job is already stored and announced here, so returning the error alone would leave it
  // looking unfinished. It is persisted as failed first; the caller still gets the error, whose
  // text is copied before the error is moved out.
  if (!working) {
    jobs::JobState failed(jobs::JobStateKinds::Failed{working.error().text});
    co_await persist_job_state(state, job, std::move(failed));
    co_return std::unexpected(std::move(working.error()));
  }
  // One gate, two holders: the task gets a copy for its file calls, and the entry keeps the other
  // so that `remove_cancelled_download` can shut it and wait before it deletes the folder.
  auto gate = std::make_shared<transfers::FileGate>(state.files);
  SessionDownload download{std::move(*link), *working, exports / fmt::format("session-{}", job.id.to_string()),
                           state.job_permits, state.inbox, state.backend, state.blocking, gate, job, session};
  auto task = ovist_runtime::spawn(state.executor, fetch_cloud_segments(std::move(download)));
  // Without the working folder in the entry, `remove_cancelled_download` would return at once and
  // leave the folder on the disk.
  ClipJobEntry entry{job, std::move(task), MonoClock::now(), std::nullopt, ClipJobKind::export_,
                     JobTarget(session), nullptr, std::nullopt, *working, std::move(gate)};
  // No await stands between the spawn and this insert, so this coroutine is never suspended while
  // the task runs without an entry that a cancel could find.
  state.jobs.insert_or_assign(job.id, std::move(entry));
  co_return job;
}

}  // namespace ovist_recorder::orchestrator::clips
