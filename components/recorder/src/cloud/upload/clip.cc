// The clip upload: measure, hash once, push the catalog, wait for the clip's derivatives, then
// digest, plan, bytes, derivative sets and completion.
#include "recorder/cloud/upload/clip.h"

#include <fmt/format.h>

#include "recorder/cloud/sync/push.h"
#include "recorder/cloud/upload/clip_video.h"
#include "recorder/cloud/upload/files.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "cloud/upload/log_target.h"

namespace ovist_recorder::cloud::upload::worker {
namespace {

namespace pc = ovist_protocol::cloud;
namespace pl = ovist_protocol::library;
using client::CloudError;
using ovist_runtime::Task;

constexpr std::string_view kFileLeft = "the clip's file left this PC";

// These statuses turn down the clip itself, so upload_clip stores it as failed. No answer at all,
// or another status such as 401 or 503, gives false and goes to outcome_of instead.
bool refuses_for_good(const CloudError& e) {
  const auto* a = e.answered();
  return a && (a->status == 400 || a->status == 409 || a->status == 413 || a->status == 422);
}

// Asks the orchestrator whether the clip's derivatives are still being made, every 250 ms, for
// at most two minutes; the first question goes at once.
Task<void> await_derivatives(const UploadContext& context, const ovist_protocol::ClipId& clip) {
  const auto& clock = context.cloud->clock();
  // The wait ends quietly in every case: no more derivatives pending, an orchestrator that cannot
  // be reached, or the deadline. The caller then lists the folder as it stands, so a late
  // derivative delays the clip for a bounded number of questions but does not fail it.
  const auto deadline = clock->now() + kDerivativeWait;
  for (;;) {
    auto slot = ovist_runtime::oneshot::channel<bool>();
    orchestrator::OrchestratorMessage ask{orchestrator::messages::DerivativesPending{
        ovist_protocol::jobs::DerivativeOwner{ovist_protocol::jobs::DerivativeOwner::Clip{clip}}, std::move(slot.first)}};
    auto sent = co_await context.orchestrator.sender().send(std::move(ask));
    if (!sent) co_return;
    auto pending = co_await slot.second.recv();
    // An empty answer means the other end of the channel went away without replying; it counts as
    // nothing pending, as asking again would bring no more.
    if (!pending || !*pending) co_return;
    co_await clock->sleep_for(kDerivativeAsk);
    if (clock->now() >= deadline) co_return;
  }
}

}  // namespace

// Success means that this piece of work is settled, not that the clip is in the cloud: it is also
// returned when the clip moved, or once its failure is stored in the library. A failed outcome
// comes from a step that did not get through, such as a library write, the hash or the push.
Task<UploadOutcome> upload_clip(UploadWork::Clip work, UploadContext context) {
  const auto clip = work.clip.clip_id;
  const auto path = work.clip.path;
  const auto& lib = context.lib();

  auto size = co_await file_size(context.pool(), path);
  if (!size) co_return UploadOutcome::failed(std::move(size.error()));
  // This tests whether there is a size, not whether it is zero: a missing file gives an empty
  // optional, while a file of 0 bytes holds 0 and goes on.
  if (!*size) {
    auto current = co_await library::uploads::get_clip_upload(lib, clip);
    if (!current) co_return UploadOutcome::failed(current.error().message());
    // The work carries the path from when it was made. If the library now holds another one, the
    // clip has moved, so this work ends without marking the clip as failed.
    if (*current && **current != path) co_return UploadOutcome::success();
    // Logged, unlike a file that moved: the clip leaves the upload status for good.
    OVIST_LOG_WARN(kTarget, "the clip's file left this PC", {"clip_id", clip.to_string()});
    std::string reason(kFileLeft);
    auto failed = co_await library::uploads::fail_clip_upload(lib, clip, std::move(reason));
    if (!failed) co_return UploadOutcome::failed(failed.error().message());
    co_return UploadOutcome::success();
  }

  std::string sha256;
  if (work.clip.sha256) {
    sha256 = *work.clip.sha256;
  } else {
    auto hashed = co_await file_checksum(context.pool(), path);
    if (!hashed) co_return UploadOutcome::failed(std::move(hashed.error()));
    sha256 = std::move(*hashed);
    // Stored before anything goes over the network, so that the hash outlives a failed attempt;
    // work that arrives with a hash skips reading the whole file.
    auto stored = co_await library::uploads::set_clip_sha256(lib, clip, sha256);
    if (!stored) co_return UploadOutcome::failed(stored.error().message());
  }

  // A push that fails ends the attempt here, before any request for the video itself.
  auto pushed = co_await push_changes(context.cloud);
  if (!pushed) co_return UploadOutcome::failed(pushed.error().to_api_error().message);

  const auto folder = derivatives::clip_folder_of_file(path, clip);
  // Without a folder there is nothing to wait for, and clip_derivative_sets returns an empty list.
  // With one, the wait must come before the listing, or files still being written would be missed.
  if (folder) co_await await_derivatives(context, clip);
  auto sets = co_await clip_derivative_sets(context.pool(), folder, clip, sha256);

  ClipVideo video;
  video.clip = clip;
  video.file = path;
  video.size = **size;
  video.sha256 = sha256;
  video.sets = std::move(sets);
  client::CounterBody progress{context.progress, context.control().meter()};
  auto sent = co_await send_clip_video(context.client, context.pool(), context.control().pacer(), std::move(progress),
                                       std::move(video));
  if (!sent) {
    const auto& e = sent.error();
    // For example, a 503 leaves here through outcome_of and the clip is not marked, while a 413
    // goes on to be stored as the clip's failure.
    if (!refuses_for_good(e)) co_return outcome_of(e);
    OVIST_LOG_WARN(kTarget, "the cloud refused a clip", {"clip_id", clip.to_string()}, {"err", e.display()});
    auto reason = e.display();
    auto failed = co_await library::uploads::fail_clip_upload(lib, clip, std::move(reason));
    if (!failed) co_return UploadOutcome::failed(failed.error().message());
    co_return UploadOutcome::success();
  }

  // The cloud copy and the end of the queue row in one transaction, so that a stop in between
  // can neither lose the copy nor send the clip again for nothing.
  pl::MediaPlacement placement;
  placement.location = pl::PlacementLocation::cloud();
  placement.state = pl::PlacementState::present;
  // Size and checksum are the values sent with the upload, not a second measurement, so the record
  // describes the bytes the cloud was told about.
  placement.bytes = **size;
  placement.checksum = sha256;
  placement.updated_at = context.wall_clock();
  auto recorded = co_await library::clips::record_cloud_upload(lib, clip, std::move(placement));
  if (!recorded) co_return UploadOutcome::failed(recorded.error().message());
  // Sent only after the record is stored, so that whoever reacts to the notice finds the cloud
  // copy in the library.
  orchestrator::OrchestratorMessage notice{orchestrator::messages::UploadNotice{
      orchestrator::messages::UploadNotice::ClipUploaded{clip, ovist_protocol::Bytes{**size}, sha256}}};
  co_await notify_orchestrator(context.orchestrator, std::move(notice));
  co_return UploadOutcome::success();
}

}  // namespace ovist_recorder::cloud::upload::worker
