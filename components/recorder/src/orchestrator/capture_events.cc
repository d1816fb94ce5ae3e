// Capture reports: statistics, sealed segments and the end of a capture's session.
#include "recorder/orchestrator/capture_events.h"

#include "protocol/json.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace lib = ::ovist_recorder::library;
constexpr std::string_view kCaptureTarget = "ovist_recorder::orchestrator::capture";
constexpr std::string_view kUploadsTarget = "ovist_recorder::orchestrator::uploads";

// The new segment is recorded first, then the ones it pushed out are dropped by sequence number.
// `session` is a reference into the caller's report, which stays alive because the caller awaits
// this task.
ovist_runtime::Task<void> store_sealed(Orchestrator& state, const ovist_protocol::SessionId& session,
                                       media::CaptureEvent::SegmentSealed sealed) {
  auto stored = co_await lib::sessions::insert_segment(state.library, sealed.segment, sealed.path);
  if (!stored) {
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", session.to_string()},
                    {"err", stored.error().message()});
    // Without a stored row for the new segment the evictions are not written either.
    co_return;
  }
  std::vector<ovist_protocol::SegmentSeq> evicted;
  for (const auto& segment : sealed.evicted) evicted.push_back(segment.seq);
  auto dropped = co_await lib::sessions::drop_segment(state.library, session, std::move(evicted),
                                                      ovist_protocol::now_ms());
  if (!dropped)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", session.to_string()},
                    {"err", dropped.error().message()});
}

}  // namespace

// The report is taken by value so that it lives in the coroutine's own frame: `event` refers into
// it and must remain valid while store_sealed is awaited.
ovist_runtime::Task<void> on_capture_event(Orchestrator& state, messages::CaptureEvent report) {
  auto& event = report.event.value;
  if (auto* stats = std::get_if<media::CaptureEvent::Stats>(&event)) {
    // A report without statistics leaves the last known ones in place.
    if (stats->stats) state.capture_stats = *stats->stats;
  } else if (auto* sealed = std::get_if<media::CaptureEvent::SegmentSealed>(&event)) {
    co_await store_sealed(state, report.session_id, std::move(*sealed));
  } else if (auto* failed = std::get_if<media::CaptureEvent::Failed>(&event)) {
    // A failure is only logged at this point; neither the slot nor `captures` changes here.
    OVIST_LOG_WARN(kCaptureTarget, "capture failed", {"session_id", report.session_id.to_string()},
                   {"problem", ovist_protocol::json::debug_form(failed->problem)});
  }
  // Reached after every kind of report, including one whose segment could not be stored.
  publish_status_if_due(state);
}

ovist_runtime::Task<void> on_capture_ended(Orchestrator& state, messages::CaptureEnded ended) {
  // The record that stop_capture put into `captures` is destroyed here, before the first await, so
  // a lookup made while the library is working no longer finds it there. Erasing a session that is
  // not in the map does nothing.
  state.captures.erase(ended.session_id);
  if (ended.end) {
    if (ended.end->stats) {
      auto text = ovist_protocol::json::to_json(*ended.end->stats);
      // The key carries no session id, so it names one shared value rather than one for each
      // session. A failed write gives a warning and the upload's end is still recorded.
      auto kept = co_await state.library.set_meta("last_session_stats", std::move(text));
      if (!kept)
        OVIST_LOG_WARN(kCaptureTarget, "cannot store the session's statistics",
                       {"session_id", ended.session_id.to_string()}, {"err", kept.error().message()});
    }
    // Closing the upload needs the end time and the sealed end, so it happens only when the
    // capture delivered an end. Without one, just the map and the published status change.
    auto closed = co_await lib::uploads::end_session_upload(state.library, ended.session_id, ended.end->ended_at,
                                                            ended.end->sealed_until);
    if (!closed)
      OVIST_LOG_ERROR(kUploadsTarget, "cannot record the end of the session's upload",
                      {"session_id", ended.session_id.to_string()}, {"err", closed.error().message()});
  }
  publish_status(state);
}

}  // namespace ovist_recorder::orchestrator
