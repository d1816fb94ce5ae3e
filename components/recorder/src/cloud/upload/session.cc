// Announcing and ending a streamed session, and the dispatch of the other units of work.
#include "recorder/cloud/upload/session.h"

#include <fmt/format.h>

#include "protocol/cloud/ingest.h"
#include "recorder/cloud/upload/clip.h"
#include "recorder/cloud/upload/derivative_sets.h"
#include "recorder/cloud/upload/segment.h"

namespace ovist_recorder::cloud::upload::worker {
namespace {

namespace pc = ovist_protocol::cloud;
using ovist_runtime::Task;

// Posts the session's start and marks it announced in the library only once the cloud has accepted
// it. If the mark fails, the outcome is failed, so the worker sets a retry time and the same start
// can be posted again under the same session id.
Task<UploadOutcome> announce(UploadWork::OpenSession work, UploadContext context) {
  const auto& q = work.session;
  pc::IngestSessionStart start;
  start.session_id = q.session_id;
  start.device_id = context.cloud->device_id();
  start.started_at = q.started_at.value;
  start.tracks = q.tracks;
  start.segment_duration = q.segment_duration.value;
  start.kind = q.kind;
  start.derivatives = pc::DerivativeMaker::device;
  std::string url = fmt::format("{}/v1/ingest/sessions", context.client.ingest_url);
  auto status = co_await client::post_json<pc::IngestSessionStatus>(context.client, std::move(url), start);
  if (!status) co_return outcome_of(status.error());
  auto marked = co_await library::uploads::mark_announced(context.lib(), q.session_id);
  if (!marked) co_return UploadOutcome::failed(marked.error().message());
  // An answer with neither a contiguous end nor later segments means the cloud holds nothing yet,
  // so there is nothing to acknowledge and no notice to send.
  if (!status->contiguous_until && status->received_after.empty()) co_return UploadOutcome::success();
  // The cloud's word on what it holds: those segments are not sent again (nor confirmed by it).
  const auto now = context.wall_clock();
  auto acked = co_await library::uploads::ack_segments(context.lib(), q.session_id, status->contiguous_until,
                                                       std::move(status->received_after), now);
  if (!acked) co_return UploadOutcome::failed(acked.error().message());
  // Built from what ack_segments returned, not from the cloud's answer, so the orchestrator hears
  // of the segments after the library has recorded them.
  auto notice = segments_acked(q.session_id, *acked);
  co_await notify_orchestrator(context.orchestrator, std::move(notice));
  co_return UploadOutcome::success();
}

// session_candidate offers this work only when the queue row names no further segment, which is
// why SessionUploaded can be announced once the end is marked as sent.
Task<UploadOutcome> end(UploadWork::EndSession work, UploadContext context) {
  const pc::IngestSessionEnd body{work.ended_at.value, work.duration.value};
  std::string url = fmt::format("{}/v1/ingest/sessions/{}/end", context.client.ingest_url, work.session_id.to_string());
  auto status = co_await client::post_json<pc::IngestSessionStatus>(context.client, std::move(url), body);
  if (!status) {
    const auto* answered = status.error().answered();
    // Only a 404 is read as an unknown session; an unreachable cloud or another status goes
    // through outcome_of and leaves the announced mark alone.
    if (!answered || answered->status != 404) co_return outcome_of(status.error());
    // The cloud forgot the session: it is announced again, and ended after its segments.
    auto reset = co_await library::uploads::reset_announced(context.lib(), work.session_id);
    if (!reset) co_return UploadOutcome::failed(reset.error().message());
    // Success means here that the reset was recorded, not that the session has ended: no retry
    // time is set, and SessionUploaded is not sent.
    co_return UploadOutcome::success();
  }
  auto marked = co_await library::uploads::mark_end_sent(context.lib(), work.session_id);
  if (!marked) co_return UploadOutcome::failed(marked.error().message());
  orchestrator::OrchestratorMessage notice{orchestrator::messages::UploadNotice{
      orchestrator::messages::UploadNotice::SessionUploaded{work.session_id}}};
  co_await notify_orchestrator(context.orchestrator, std::move(notice));
  co_return UploadOutcome::success();
}

}  // namespace

// Each branch moves its alternative out of work, which this coroutine's frame keeps alive until
// the awaited upload ends. Clip has no test of its own: std::get throws std::bad_variant_access
// for an alternative that no branch names, so a new kind of work needs a branch before it.
Task<UploadOutcome> ingest_session(UploadWork work, UploadContext context) {
  if (auto* open = std::get_if<UploadWork::OpenSession>(&work.value)) co_return co_await announce(std::move(*open), std::move(context));
  if (auto* segment = std::get_if<UploadWork::SessionSegment>(&work.value))
    co_return co_await upload_segment(std::move(*segment), std::move(context));
  if (auto* ending = std::get_if<UploadWork::EndSession>(&work.value)) co_return co_await end(std::move(*ending), std::move(context));
  if (auto* derivatives = std::get_if<UploadWork::Derivatives>(&work.value))
    co_return co_await send_derivatives(std::move(*derivatives), std::move(context));
  co_return co_await upload_clip(std::move(std::get<UploadWork::Clip>(work.value)), std::move(context));
}

}  // namespace ovist_recorder::cloud::upload::worker
