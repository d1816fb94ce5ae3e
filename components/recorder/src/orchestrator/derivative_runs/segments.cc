// The derivatives of a session's segments: what a sealed segment queues, the segments a
// recording takes over from its buffer, the strips of evicted buffer segments, and the poster
// and upload settling at the end of a session.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "engine/derivatives/paths.h"
#include "engine/index.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/strip_cache.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/log_target.h"
#include "orchestrator/derivative_runs/runs.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
namespace deriv = derivatives;
namespace paths = ovist_engine::derivatives::paths;
using ovist_engine::index::SegmentIndex;
using ovist_protocol::MediaTime;

constexpr std::string_view kFoldersTarget = "ovist_recorder::derivatives";
// The automatic poster comes from the first segment this far past the first kept one.
constexpr std::int64_t kPosterAfterUs = 10'000'000;

// Leaves source_file empty, which lets the job pass the file check in start_derivative and makes
// job_request read from the index. The shared pointer keeps the index alive for as long as the job
// waits or runs.
DerivativeJob session_job(const std::shared_ptr<SegmentIndex>& index, const fs::path& folder, jobs::JobSpec spec,
                          MediaTime duration) {
  DerivativeJob job{std::move(spec), jobs::DerivativeOwner{jobs::DerivativeOwner::Session{index->session_id()}},
                    std::nullopt, folder, duration};
  job.index = index;
  return job;
}

// Queues the poster of the session when it has none yet.
void queue_poster(DerivativeState& derivative_state, const std::shared_ptr<SegmentIndex>& index, const fs::path& folder,
                  ovist_protocol::SegmentSeq seq, std::optional<MediaTime> focus) {
  const auto session = index->session_id();
  // The insert is both the test and the mark: its second value is false when the session is
  // already in the set. The mark is made when the poster is queued, not when it is finished, so
  // later segments that also qualify do not queue another.
  if (!derivative_state.poster_requested.insert(session).second) return;
  auto spec = deriv::poster_spec(session, seq, jobs::ThumbnailPick{focus, {}});
  derivative_state.derivatives.sessions.push_back(session_job(index, folder, std::move(spec), MediaTime{0}));
}

// The mode's specs of one segment, then its poster when it starts far enough past the first.
void queue_segment(DerivativeState& derivative_state, const std::shared_ptr<SegmentIndex>& index,
                   const fs::path& folder, const std::vector<pl::SegmentInfo>& kept, const pl::SegmentInfo& segment,
                   SegmentDerivativeMode mode) {
  const pl::SegmentSource source{index->session_id(), segment.seq};
  for (auto& spec : deriv::segment_specs(mode, source))
    derivative_state.derivatives.sessions.push_back(session_job(index, folder, std::move(spec), segment.duration));
  // The check for an empty list also guards the call to front below.
  if (!deriv::makes_posters(mode) || kept.empty()) return;
  // The distance is counted from the first kept segment, not from zero. With that one starting at
  // 3'000'000 the limit is 13'000'000: a segment starting at 12'000'000 gives no poster, one at
  // exactly 13'000'000 does.
  if (segment.start.value >= kept.front().start.value + kPosterAfterUs)
    queue_poster(derivative_state, index, folder, segment.seq, MediaTime{0});
}

// Deletes one file through the file seam on the blocking pool; a file that is not there is no
// failure.
ovist_runtime::Task<void> remove_strip_file(OrchestratorServices& services, fs::path path) {
  using Removed = ovist_runtime::files::IoResult<void>;
  // The lambda holds its own copies of the file seam and the path, so it can run on another
  // thread, and the path is still there for the warning below.
  auto remove = [files = services.files, path]() -> Removed { return files->remove(path); };
  Removed gone;
  if (services.blocking) {
    auto handle = services.blocking->spawn(std::move(remove));
    auto joined = co_await handle.join();
    // A job that could not be joined is turned into an error of kind other, so it reaches the same
    // warning as a failed removal.
    gone = joined ? std::move(*joined)
                  : Removed(std::unexpect, ovist_runtime::files::IoError{ovist_runtime::files::IoError::Kind::other,
                                                                         joined.error().message()});
  } else {
    // Without a blocking pool the removal runs right here and holds up the calling thread.
    gone = remove();
  }
  // A failure ends in the log and is not handed to the caller, so the next file is still tried.
  if (!gone && gone.error().kind != ovist_runtime::files::IoError::Kind::not_found)
    OVIST_LOG_WARN(kFoldersTarget, "cannot remove an evicted strip", {"path", path.string()},
                   {"err", gone.error().message});
}

}  // namespace

// Two different cases give nullopt: the lookup failed, logged as an error, or it worked but the
// session has no folder, logged as a warning. Callers treat both alike and queue nothing.
ovist_runtime::Task<std::optional<fs::path>> session_folder(OrchestratorServices& services,
                                                            ovist_protocol::SessionId session) {
  jobs::DerivativeOwner owner{jobs::DerivativeOwner::Session{session}};
  auto found = co_await deriv::folder_for(services.library, std::move(owner));
  if (!found) {
    OVIST_LOG_ERROR(kTarget, "cannot locate session derivatives", {"session_id", session.to_string()},
                    {"err", found.error().message()});
    co_return std::nullopt;
  }
  if (!*found) OVIST_LOG_WARN(kTarget, "no folder for session derivatives", {"session_id", session.to_string()});
  co_return *found;
}

// The index and the segment are taken by value because the folder lookup suspends, and the
// caller's copies may be gone by then. The services and states are references and must outlive the
// task.
ovist_runtime::Task<void> segment_sealed(OrchestratorServices& services, ClipJobState& clip_jobs,
                                         DerivativeState& derivative_state, std::shared_ptr<SegmentIndex> index,
                                         pl::SegmentInfo segment, SegmentDerivativeMode mode) {
  if (!index) co_return;
  auto folder = co_await session_folder(services, index->session_id());
  if (!folder) co_return;
  // Read after the lookup, so the distance to the first kept segment is measured on the list as it
  // stands when the jobs are queued.
  const auto kept = index->list();
  queue_segment(derivative_state, index, *folder, kept, segment, mode);
  start_derivative(services, clip_jobs, derivative_state);
}

ovist_runtime::Task<void> adopt_buffer(OrchestratorServices& services, ClipJobState& clip_jobs,
                                       DerivativeState& derivative_state, std::shared_ptr<SegmentIndex> index) {
  if (!index) co_return;
  // The list is copied before the lookup suspends, so a segment added to the index in the meantime
  // is not queued by the loop below.
  const auto kept = index->list();
  auto folder = co_await session_folder(services, index->session_id());
  if (!folder) co_return;
  // Each kept segment is weighed for the poster too, but poster_requested lets at most one
  // through. If the mode makes posters and the segments start at 0, 4'000'000, 8'000'000,
  // 12'000'000 and 16'000'000, it comes from the fourth.
  for (const auto& segment : kept)
    queue_segment(derivative_state, index, *folder, kept, segment, SegmentDerivativeMode::adopted);
  start_derivative(services, clip_jobs, derivative_state);
}

ovist_runtime::Task<void> segments_evicted(OrchestratorServices& services, ovist_protocol::SessionId session,
                                           std::vector<ovist_protocol::SegmentSeq> evicted) {
  if (evicted.empty()) co_return;
  jobs::DerivativeOwner owner{jobs::DerivativeOwner::Session{session}};
  // Asks for the folder directly and not through session_folder: here a missing folder just means
  // there are no strips to delete, so it is not logged, and a failed lookup is only a warning.
  auto found = co_await deriv::folder_for(services.library, std::move(owner));
  if (!found) {
    OVIST_LOG_WARN(kTarget, "cannot locate buffer derivatives", {"session_id", session.to_string()},
                   {"err", found.error().message()});
    co_return;
  }
  if (!*found) co_return;
  const auto folder = **found;
  std::vector<std::uint32_t> seqs;
  for (const auto seq : evicted) {
    // The image and its record are deleted one after the other, and only at the storyboard level;
    // files of other levels are left alone.
    auto image = paths::strip_jpg(folder, jobs::FilmstripLevel::storyboard, seq.value);
    co_await remove_strip_file(services, std::move(image));
    auto record = paths::strip_json(folder, jobs::FilmstripLevel::storyboard, seq.value);
    co_await remove_strip_file(services, std::move(record));
    seqs.push_back(seq.value);
  }
  // The cache entries go in one call after the files, and also when a file could not be deleted.
  services.strips->remove_segments(session, seqs);
}

// Gives a session a poster if none was asked for while it ran, for instance because no segment
// started far enough past the first one. Then it tries to settle the uploads.
ovist_runtime::Task<void> session_ended(Orchestrator& state, ovist_protocol::SessionId session,
                                        std::shared_ptr<SegmentIndex> full_index) {
  if (full_index && !state.poster_requested.contains(session)) {
    const auto kept = full_index->list();
    if (!kept.empty()) {
      auto folder = co_await session_folder(state, session);
      std::error_code ec;
      // A failed check counts as no poster.
      if (folder && !fs::exists(paths::poster(*folder), ec)) {
        // Takes the middle segment by whole division: index 2 of five, index 2 of four, index 0 of
        // one. No focus time is given, unlike the automatic poster, which passes zero.
        queue_poster(state, full_index, *folder, kept[kept.size() / 2].seq, std::nullopt);
        start_derivative(state, state, state);
      }
    }
  }
  // Comes after the poster step on purpose: a poster that was just queued or started counts as
  // work in has_work, so settling then does nothing and has to be called again once the poster is
  // done.
  co_await settle_uploads(state, state, state, session);
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
