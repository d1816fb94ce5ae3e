// The session download task.
#include "orchestrator/clips/session_download.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "protocol/library/segment.h"
#include "recorder/cloud/client/cloud_error.h"
#include "recorder/fs/remove_path.h"
#include "runtime/log.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/segment_download.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace client = cloud::client;
namespace pl = ovist_protocol::library;
namespace idx = ovist_engine::index;
namespace segment_store = ovist_engine::store;
using Outcome = media::MediaResult<media::JobOutput>;

constexpr std::string_view kNoSegments = "the session has no segments in the cloud";
// The share of the progress that the downloads take; the cut takes the rest.
constexpr float kDownloadShare = 0.9F;

media::MediaError cloud_failure(const client::CloudError& error) {
  return media::MediaError::session_media(fmt::format("Halvane Cloud: {}", error.display()));
}

// Joins the error and its causes with colons, outermost first, as in "a: b: c", because the job's
// error carries a single text.
media::MediaError index_failure(const idx::SealError& error) {
  std::string text = error.display();
  for (const auto& cause : error.causes()) text += ": " + cause;
  return media::MediaError::session_media(text);
}

// The session's segment records as the cloud lists them.
ovist_runtime::Task<client::CloudResult<std::vector<pl::SegmentInfo>>> list_segments(const client::CloudClient& cloud,
                                                                                    const ovist_protocol::SessionId& id) {
  auto url = client::api_url(cloud, fmt::format("/sessions/{}/segments", id.to_string()));
  auto request = client::api_request(cloud, "GET", std::move(url));
  auto reply = co_await client::exchange(cloud, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return client::read_body<std::vector<pl::SegmentInfo>>(*reply);
}

// Creates the session folder inside the working folder, footage's. Blocking.
std::expected<void, std::string> make_session_folder(ovist_runtime::files::FileOps& ops,
                                                     const std::filesystem::path& folder) {
  if (auto made = ovist_runtime::files::create_directories(ops, folder, ovist_runtime::files::kFootageFolderMode); !made)
    return std::unexpected(made.error().message);
  return {};
}

// The saved session is an export, the user's to share: it gets an export's mode, not the
// footage's its cut was written with. Blocking.
ovist_runtime::files::IoResult<void> share(ovist_runtime::files::FileOps& ops, const std::filesystem::path& file) {
  // The mode is set through an open descriptor, so opening the file for reading is enough. The
  // descriptor is closed whether or not that worked, and a failure to set the mode is reported
  // ahead of one to close.
  auto fd = ops.open_read(file);
  if (!fd) return std::unexpected(fd.error());
  auto set = ops.set_mode(*fd, ovist_runtime::files::kSharedFileMode);
  auto closed = ops.close(*fd);
  if (!set) return set;
  return closed;
}

// Lists, downloads and cuts; the outcome the job reports.
ovist_runtime::Task<Outcome> download_and_cut(const SessionDownload& d) {
  // Every failure returns at once and leaves the files written so far; fetch_cloud_segments
  // removes the working folder whatever the outcome. `d` is a reference into that caller's
  // coroutine frame, which outlives this task because the caller awaits it.
  auto listed = co_await list_segments(d.cloud, d.session_id);
  if (!listed) co_return std::unexpected(cloud_failure(listed.error()));
  const auto& segments = *listed;
  // The code below takes front() of the list twice, so an empty list has to end here.
  if (segments.empty()) co_return std::unexpected(media::MediaError::invalid_input(kNoSegments));

  auto& pool = *d.blocking;
  const auto folder = segment_store::session_dir(d.working, d.session_id);
  auto make = [files = d.files, folder] { return make_session_folder(*files, folder); };
  auto made_handle = pool.spawn(std::move(make));
  auto made = co_await made_handle.join();
  // The outer error means the pool's task could not be joined, the inner one that the folder could
  // not be created.
  if (!made) co_return std::unexpected(media::MediaError::io(made.error().message()));
  if (!*made) co_return std::unexpected(media::MediaError::io(made->error()));

  // The index lives in memory only and keeps every segment until the task ends. It expects the
  // cloud's first segment first, wherever the session's numbering starts.
  idx::IndexState initial;
  initial.session_id = d.session_id;
  initial.next_seq = segments.front().seq;
  // Built on the same working folder as the download paths below, so the index finds each file
  // where the download put it.
  auto local = std::make_shared<segment_store::FolderSegmentStore>(d.working, d.files);
  auto index = idx::SegmentIndex::new_shared(std::move(initial), local, std::nullopt);

  const auto n = segments.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& segment = segments[i];
    auto path = segment_store::segment_file(d.working, ovist_engine::SegmentKey{segment.session_id, segment.seq});
    auto url = client::api_url(d.cloud, fmt::format("/sessions/{}/segments/{}", d.session_id.to_string(),
                                                    segment.seq.value));
    // Segments are fetched one at a time in the listed order, each limited to its listed size.
    auto got = co_await download_segment(d.cloud, std::move(url), std::move(path), segment.size.value, d.files, pool);
    if (!got) co_return std::unexpected(cloud_failure(got.error()));
    // Sealed only after its download has succeeded, so the index never lists a segment whose file
    // is missing or incomplete.
    auto sealed = index->seal(segment);
    if (!sealed) co_return std::unexpected(index_failure(sealed.error()));
    // Counts finished segments, hence i + 1: three segments give 0.3, 0.6 and 0.9. The result of
    // try_send is dropped on purpose, as a lost progress message is made good by the next one and
    // must not hold up the download.
    const float progress = static_cast<float>(i + 1) * kDownloadShare / static_cast<float>(n);
    (void)d.inbox.try_send(OrchestratorMessage{messages::JobProgress{d.job.id, progress}});
  }

  media::JobRequest work;
  work.job_id = d.job.id;
  work.spec = d.job.spec;
  work.output = d.output;
  // Spans all that was sealed, which is why it is computed after the loop. A session need not
  // begin at 0: with a first segment at 120 s and a sealed end at 300 s, the duration is 180 s.
  const pl::MediaRange range{segments.front().start, index->sealed_until()};
  work.duration = ovist_protocol::MediaTime{range.end.value - range.start.value};
  // A shared reference to the index, so it stays alive for as long as the request does.
  work.hold = index;
  work.files = d.files;
  // The cut job needs a clip id, so a fresh one is made; it is dropped when the result is turned
  // into an export below.
  work.job = media::MediaJob(media::MediaJobs::CutFromSegments{d.output, index, range, ovist_protocol::ClipId::generate(),
                                                               ovist_protocol::jobs::CutPrecision::keyframe});
  // The cut's progress p is shown as 0.9 + 0.1 × p; from the backend's threads, never blocking.
  media::ProgressReporter report = [inbox = d.inbox, id = d.job.id](float p) {
    (void)inbox.try_send(OrchestratorMessage{messages::JobProgress{id, kDownloadShare + (1.0F - kDownloadShare) * p}});
  };
  auto outcome = co_await d.backend->run_job(std::move(work), std::move(report));
  if (outcome) {
    // Failures and other kinds of output skip this block and are returned unchanged.
    if (auto* cut = std::get_if<media::JobOutputs::Cut>(&*outcome)) {
      // The path is copied into the lambda because the original is still needed, and moved, when
      // the export is built.
      auto mode = [files = d.files, path = cut->path] { return share(*files, path); };
      auto mode_handle = pool.spawn(std::move(mode));
      auto shared = co_await mode_handle.join();
      // If the mode cannot be set, the whole job fails, even though the cut file has been written.
      if (!shared) co_return std::unexpected(media::MediaError::io(shared.error().message()));
      if (!*shared) co_return std::unexpected(media::MediaError::io(shared->error().message));
      // The job was run as a cut but is reported as an export, with just the file's path and size.
      media::JobOutputs::Export exported{std::move(cut->path), cut->size};
      co_return media::JobOutput(std::move(exported));
    }
  }
  co_return outcome;
}

}  // namespace

// Takes the download by value, so that it lives in this coroutine's frame across every suspension.
// Nothing is reported or fetched until a permit is granted; the first progress of 0 therefore
// marks the real start, not the time spent waiting.
ovist_runtime::Task<void> fetch_cloud_segments(SessionDownload d) {
  auto permit = co_await d.permits->acquire(ClipJobKind::export_);
  const auto id = d.job.id;
  (void)d.inbox.try_send(OrchestratorMessage{messages::JobProgress{id, 0.0F}});
  auto outcome = co_await download_and_cut(d);
  // Runs after success and failure alike, and before completion is reported, so the segments are
  // gone by the time the job counts as done. The output must lie outside this folder. A failed
  // removal is logged and does not change the outcome.
  if (auto removed = co_await fs::remove_path(*d.blocking, d.files, d.working); !removed)
    OVIST_LOG_WARN(kTarget, "cannot remove a session download's working folder", {"job_id", id.to_string()},
                   {"err", removed.error()});
  JobCompletion completion{id, std::move(outcome), std::nullopt, std::nullopt};
  // Sent with an awaited send, unlike progress: a full inbox delays this message instead of
  // dropping it, since without it the job would not be seen to finish.
  OrchestratorMessage done{messages::JobDone{std::move(completion)}};
  (void)co_await d.inbox.send(std::move(done));
  // Given back last, so the download keeps its place among the export jobs until its files are
  // cleared and its result is handed over.
  permit.release();
}

}  // namespace ovist_recorder::orchestrator::clips
