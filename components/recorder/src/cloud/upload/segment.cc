// The segment upload: measure, hash once, plan with the segment's description and MD5, send,
// report, and store the acknowledgement.
#include "recorder/cloud/upload/segment.h"

#include <fmt/format.h>

#include "protocol/cloud/ingest.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/upload/files.h"
#include "runtime/log.h"
#include "cloud/upload/log_target.h"

namespace ovist_recorder::cloud::upload::worker {
namespace {

namespace pc = ovist_protocol::cloud;
using client::CloudError;
using ovist_runtime::Task;

constexpr std::string_view kLeft = "the segment left this PC before it was uploaded";

// The cloud turned down this segment, so upload_segment marks it as failed. A 404 is kept out of
// this group because not_known handles it for the whole session.
bool refused(const CloudError& e) {
  const auto* a = e.answered();
  return a && (a->status == 400 || a->status == 409 || a->status == 413 || a->status == 422);
}

bool not_known(const CloudError& e) {
  const auto* a = e.answered();
  return a && a->status == 404;
}

// Plan, bytes and report; the cloud's acknowledgement.
Task<client::CloudResult<pc::IngestAck>> transfer(const UploadContext& context, const std::string& url,
                                                  const std::filesystem::path& path, pc::IngestSegment meta) {
  // Each call below takes its own copy of the hash, since meta must stay whole for the final
  // report.
  std::string sha = meta.sha256;
  auto digest = co_await upload_digest(context.pool(), path, meta.size, std::move(sha));
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  // One MD5 is enough because upload_segment turns away files larger than kUploadPartSize before
  // calling this, so the first part is the whole segment.
  pc::IngestSegmentUpload body{meta, digest->part_md5.front()};
  std::string plan_url = url + "/upload";
  auto plan = co_await client::post_json<pc::UploadPlan>(context.client, std::move(plan_url), body);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  client::CounterBody progress{context.progress, context.control().meter()};
  std::string done_sha = meta.sha256;
  auto sent = co_await client::upload_parts(context.client, *plan, path, meta.size, std::move(done_sha),
                                            context.control().pacer(), std::move(progress));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  std::string report_url = url + "/complete";
  // The report repeats the description that the plan was asked for with, and goes out only after
  // all bytes were sent.
  co_return co_await client::post_json<pc::IngestAck>(context.client, std::move(report_url), meta);
}

}  // namespace

orchestrator::OrchestratorMessage segments_acked(const ovist_protocol::SessionId& session,
                                                 const library::uploads::SegmentAckOutcome& acked) {
  return orchestrator::OrchestratorMessage{orchestrator::messages::UploadNotice{
      orchestrator::messages::UploadNotice::SegmentsAcked{session, acked.first_unconfirmed_start, acked.confirmed_end,
                                                          acked.first_ack}}};
}

// As with a clip, success means the work is settled: the segment was acknowledged, moved, stored
// as failed, or its session was reset. The library write belonging to each case must work first,
// otherwise the outcome is failed.
Task<UploadOutcome> upload_segment(UploadWork::SessionSegment work, UploadContext context) {
  const auto session = work.session_id;
  const auto seq = work.segment.seq;
  const auto path = work.segment.path;
  const auto& lib = context.lib();

  auto size = co_await file_size(context.pool(), path);
  if (!size) co_return UploadOutcome::failed(std::move(size.error()));
  // Only a missing file enters here; a segment of 0 bytes has a size and goes on.
  if (!*size) {
    auto current = co_await library::uploads::get_segment_upload(lib, session, seq);
    if (!current) co_return UploadOutcome::failed(current.error().message());
    // Another path in the library means that the segment moved after this work was made. It is not
    // lost, so it must not be marked as failed.
    if (*current && **current != path) co_return UploadOutcome::success();
    OVIST_LOG_WARN(kTarget, "segment left this PC before it was uploaded", {"session_id", session.to_string()},
                   {"seq", seq.value});
    std::string reason(kLeft);
    auto failed = co_await library::uploads::fail_segment_upload(lib, session, seq, std::move(reason));
    if (!failed) co_return UploadOutcome::failed(failed.error().message());
    co_return UploadOutcome::success();
  }

  // A segment larger than one part can never go up: retrying it would hold back the rest of the
  // session for ever, so it is marked failed like a refused one, before it is hashed.
  if (**size > checksum::kUploadPartSize) {
    // No file operation failed here; the error object only supplies the text for the log and for
    // the reason stored with the segment.
    const auto e = CloudError::io(shown(path), "a segment must fit one upload");
    OVIST_LOG_WARN(kTarget, "a segment too large to upload", {"session_id", session.to_string()}, {"seq", seq.value},
                   {"err", e.display()});
    auto reason = e.display();
    auto failed = co_await library::uploads::fail_segment_upload(lib, session, seq, std::move(reason));
    if (!failed) co_return UploadOutcome::failed(failed.error().message());
    co_return UploadOutcome::success();
  }

  std::string sha256;
  if (work.segment.sha256) {
    sha256 = *work.segment.sha256;
  } else {
    auto hashed = co_await file_checksum(context.pool(), path);
    if (!hashed) co_return UploadOutcome::failed(std::move(hashed.error()));
    sha256 = std::move(*hashed);
    // Kept before the transfer starts, so that a later attempt whose work carries the hash need
    // not read the file for it again.
    auto stored = co_await library::uploads::set_segment_sha256(lib, session, seq, sha256);
    if (!stored) co_return UploadOutcome::failed(stored.error().message());
  }

  // The size is the one just measured, not one from the library, and the same description serves
  // the plan and the report.
  const pc::IngestSegment meta{seq, work.segment.start.value, work.segment.duration.value, **size, sha256};
  const std::string url = fmt::format("{}/v1/ingest/sessions/{}/segments/{}", context.client.ingest_url,
                                      session.to_string(), seq.value);
  auto ack = co_await transfer(context, url, path, meta);
  if (!ack) {
    const auto& e = ack.error();
    // Checked before the refusals, because a 404 is not held against the segment: the session's
    // announcement is reset instead, and the segment is neither acknowledged nor marked as failed.
    if (not_known(e)) {
      auto reset = co_await library::uploads::reset_announced(lib, session);
      if (!reset) co_return UploadOutcome::failed(reset.error().message());
      co_return UploadOutcome::success();
    }
    // Errors that say nothing about the segment itself, such as an unreachable cloud or a 503,
    // leave through outcome_of without a mark in the library.
    if (!refused(e)) co_return outcome_of(e);
    OVIST_LOG_WARN(kTarget, "the cloud refused a segment", {"session_id", session.to_string()}, {"seq", seq.value},
                   {"err", e.display()});
    auto reason = e.display();
    auto failed = co_await library::uploads::fail_segment_upload(lib, session, seq, std::move(reason));
    if (!failed) co_return UploadOutcome::failed(failed.error().message());
    // The refusal is now stored, so the work is done; returning a failure would report a problem
    // that has already been dealt with.
    co_return UploadOutcome::success();
  }

  std::vector<ovist_protocol::SegmentSeq> held;
  // What the cloud says it holds is taken from its answer, not assumed from the request.
  held.push_back(ack->seq);
  std::optional<ovist_protocol::SegmentSeq> confirmed;
  // The segment counts as confirmed only if the answer names it. Sending 7 and getting 7 back
  // gives held {7} and confirmed 7; getting 5 back gives held {5} and leaves confirmed empty.
  if (ack->seq == seq) confirmed = seq;
  const auto now = context.wall_clock();
  // Besides the one segment, the answer's contiguous_until is handed over, so one acknowledgement
  // can tell the library about more than the segment just sent.
  auto acked = co_await library::uploads::ack_segments(lib, session, ack->contiguous_until, std::move(held), now,
                                                       confirmed);
  if (!acked) co_return UploadOutcome::failed(acked.error().message());
  // Built from what the library made of the acknowledgement, not from the cloud's raw answer, and
  // therefore only after the write succeeded.
  auto notice = segments_acked(session, *acked);
  co_await notify_orchestrator(context.orchestrator, std::move(notice));
  co_return UploadOutcome::success();
}

}  // namespace ovist_recorder::cloud::upload::worker
