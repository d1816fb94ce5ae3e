/*
 * Deletes the local segment files that the upload progress names for removal, one session at a
 * time, when the disk and cloud settings ask for it and the PC is linked. Each session passes the
 * in-use check, has its segments listed, its drop recorded and its files removed, and is then
 * loaded again. Failing to read the upload progress ends the whole pass, while failing to list or
 * record one session skips only that one.
 */
#include "orchestrator/uploads/held_segments.h"

#include <algorithm>

#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "runtime/log.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/cloud_view/cloud_view.h"
#include "orchestrator/removals/remove_file.h"
#include "orchestrator/state.h"
#include "orchestrator/uploads/log_target.h"

namespace ovist_recorder::orchestrator::uploads {
namespace {

// The session is captured, still finishing, or has its media open somewhere.
bool in_use(const CaptureState& capture_state, const ovist_protocol::SessionId& session) {
  if (const auto* record = capture::running(capture_state); record && record->session_id == session) return true;
  return capture_state.captures.contains(session) || capture_state.segment_indexes.is_open(session);
}

}  // namespace

ovist_runtime::Task<void> drop_cloud_held_segments(Orchestrator& o) {
  if (!o.pc_settings.disk.memory_only || !o.pc_settings.cloud.stream_sessions || !cloud_view::linked(o)) co_return;
  auto groups = co_await library::uploads::session_upload_progress(o.library, o.settings.capture.buffer);
  if (!groups) {
    OVIST_LOG_ERROR(kTarget, "cannot list uploaded segments", {"err", groups.error().message()});
    co_return;
  }
  // No structured bindings here: GCC 12 loses them across a suspension.
  for (const auto& group : *groups) {
    const auto id = group.first;
    const auto& seqs = group.second;
    if (in_use(o, id)) continue;
    // Read before the drop is recorded, so the paths to remove are already in hand when the
    // library changes.
    auto listed = co_await library::sessions::list_segments(o.library, id);
    if (!listed) {
      OVIST_LOG_ERROR(kTarget, "cannot list the session's segments", {"session_id", id.to_string()},
                      {"err", listed.error().message()});
      continue;
    }
    // The drop is on the disk before the first file goes.
    auto dropped = co_await library::sessions::drop_segment(o.library, id, seqs, o.clock());
    if (!dropped) {
      OVIST_LOG_ERROR(kTarget, "cannot record deleted segments", {"session_id", id.to_string()},
                      {"err", dropped.error().message()});
      continue;
    }
    for (const auto& row : *listed) {
      // A row without a path has no file to remove. With seqs 1 and 2 and rows 1, 2 and 3, the
      // file of row 3 stays.
      if (row.path.empty() || std::find(seqs.begin(), seqs.end(), row.segment.seq) == seqs.end()) continue;
      co_await removals::remove_file(o, o, row.path);
    }
    OVIST_LOG_INFO(kTarget, "deleted segments the cloud holds", {"session_id", id.to_string()});
    co_await capture::load_session(o, o, id);
  }
}

}  // namespace ovist_recorder::orchestrator::uploads
