#include "orchestrator/uploads/notices.h"

#include <limits>

#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/held_segments.h"
#include "orchestrator/uploads/log_target.h"

namespace ovist_recorder::orchestrator::uploads {
namespace {

namespace st = ovist_protocol::status;
using Notice = messages::UploadNotice;
using ovist_protocol::MediaTime;

// The capture's pin moves forward to what the cloud still lacks; the new lease is taken before
// the old one goes, so nothing in the kept range is unprotected in between.
void move_pin(CaptureState& capture_state, const Notice::SegmentsAcked& acked) {
  auto* record = capture::find_capture(capture_state, acked.session_id);
  if (!record || !record->pin || !record->index) return;
  const auto from = acked.keep_from.value_or(acked.fallback_from);
  auto fresh = record->index->lease(from, MediaTime{std::numeric_limits<std::int64_t>::max()});
  record->pin = std::move(fresh);
}

}  // namespace

ovist_runtime::Task<void> on_upload_notice(Orchestrator& o, Notice notice) {
  if (auto* acked = std::get_if<Notice::SegmentsAcked>(&notice.value)) {
    move_pin(o, *acked);
    if (acked->session_changed) co_await capture::load_session(o, o, acked->session_id);
    co_return;
  }
  if (auto* ended = std::get_if<Notice::SessionUploaded>(&notice.value)) {
    const auto session = ended->session_id;
    co_await capture::load_session(o, o, session);
    co_await drop_cloud_held_segments(o);
    co_return;
  }
  // The worker stored the cloud copy with the end of the clip's queue row; clients see it now.
  const auto clip = std::get<Notice::ClipUploaded>(notice.value).clip_id;
  auto row = co_await library::clips::get_clip(o.library, clip);
  if (!row) {
    OVIST_LOG_ERROR(kTarget, "cannot load the uploaded clip", {"clip_id", clip.to_string()},
                    {"err", row.error().message()});
    co_return;
  }
  if (!*row) co_return;
  publish_event(o, st::DaemonEvent{st::DaemonEvent::ClipUpdated{(*row)->clip}});
}

}  // namespace ovist_recorder::orchestrator::uploads
