/*
 * Derives the published upload status from the queue's state and the uploads in flight, without
 * touching the library. upload_state picks one state by a fixed order of reasons; its result goes
 * into upload_status, which lays live progress over the stored summary and fills in the totals.
 */
#include "recorder/cloud/upload/status.h"

#include <algorithm>

namespace ovist_recorder::cloud::upload::worker {

namespace st = ovist_protocol::status;

// The first reason that applies wins: a user's pause hides an offline wait, which in turn hides a
// plan limit. An empty queue is Idle even when signed out.
st::UploadState upload_state(const StateInputs& in) {
  if (!in.queued) return st::UploadState{st::UploadState::Idle{}};
  const auto paused = [](st::UploadPause reason) { return st::UploadState{st::UploadState::Paused{std::move(reason)}}; };
  if (!in.linked) return paused(st::UploadPause{st::UploadPause::SignedOut{}});
  if (in.paused) return paused(st::UploadPause{st::UploadPause::User{}});
  if (in.offline_until) return paused(st::UploadPause{st::UploadPause::Offline{*in.offline_until}});
  if (in.storage_limit) return paused(st::UploadPause{st::UploadPause::PlanLimit{*in.storage_limit}});
  if (in.streaming_limit) return paused(st::UploadPause{st::UploadPause::PlanLimit{*in.streaming_limit}});
  return st::UploadState{st::UploadState::Uploading{}};
}

st::UploadStatus upload_status(st::UploadState state, library::uploads::UploadQueueSummary summary,
                               const std::vector<RunningUpload>& running, std::uint64_t bytes_per_second,
                               std::optional<std::uint32_t> cap_kbps) {
  std::uint64_t in_flight = 0;
  for (const auto& r : running) {
    in_flight += r.progress;
    if (r.item.kind == UploadItem::Kind::session) {
      // Progress is added to what the session has already uploaded and capped at its size: 90 of
      // 100 bytes stored plus 20 in flight shows 100.
      for (auto& s : summary.sessions)
        if (s.session_id.to_string() == r.item.id)
          s.uploaded_bytes.value = std::min(s.bytes.value, s.uploaded_bytes.value + r.progress);
    } else if (r.item.kind == UploadItem::Kind::clip) {
      // A clip's progress replaces the stored count instead of adding to it.
      for (auto& c : summary.clips)
        if (c.clip_id.to_string() == r.item.id) c.uploaded_bytes.value = std::min(c.bytes.value, r.progress);
    }
  }
  st::UploadStatus out;
  // Must be asked before state is moved from.
  const bool uploading = state.is<st::UploadState::Uploading>();
  out.state = std::move(state);
  // The counts are unsigned, so the subtraction is guarded: 50 queued with 60 in flight gives 0
  // instead of wrapping round.
  out.queued_bytes.value = summary.queued_bytes.value > in_flight ? summary.queued_bytes.value - in_flight : 0;
  out.bytes_per_second = uploading ? bytes_per_second : 0;
  out.cap_kbps = cap_kbps;
  out.sessions = std::move(summary.sessions);
  out.clips = std::move(summary.clips);
  return out;
}

}  // namespace ovist_recorder::cloud::upload::worker
